#!/usr/bin/env bash
# Smoke test of the real launcher under Xvfb: the window titled "Orlek | Version 1.1.2" appears, the
# page served from the embedded table paints it (a screenshot of the window is not blank), and once the
# splash screen has given way to the main view, pressing the page's close button (a call of the page to
# the host) ends the process with status 0.
#
#   launcher_smoke.sh LAUNCHER WORK_DIR
set -euo pipefail

launcher=$1
work=$2
title="Orlek | Version 1.1.2"

rm -rf "$work"
mkdir -p "$work/home"

xvfb_pid=""
launcher_pid=""
cleanup() {
  [[ -n "$launcher_pid" ]] && kill "$launcher_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "smoke: FAILED: $*" >&2
  echo "--- launcher output ---" >&2
  cat "$work/launcher.log" >&2 || true
  exit 1
}

# A display of our own: Xvfb picks a free number and writes it to the descriptor it is given.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_number=""
for _ in $(seq 1 100); do
  if read -r -t 0.1 -u "$display_fd" display_number; then break; fi
done
[[ -n "$display_number" ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$display_number"

# A user of its own, so nothing of the machine's user is read or written; no game folder to scan.
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/config"
export XDG_DATA_HOME="$work/home/data"
export XDG_CACHE_HOME="$work/home/cache"
export XDG_RUNTIME_DIR="$work/home/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export GTA_SA_PATH=""
unset DBUS_SESSION_BUS_ADDRESS
# WebKit's sandbox cannot start as root under Xvfb; this test alone turns it off.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

"$launcher" >"$work/launcher.log" 2>&1 &
launcher_pid=$!

window=""
for _ in $(seq 1 300); do
  window=$(xdotool search --name "^${title//|/\\|}\$" 2>/dev/null | head -n 1 || true)
  [[ -n "$window" ]] && break
  kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended before its window appeared"
  sleep 0.1
done
[[ -n "$window" ]] || fail "no window titled '$title'"
echo "smoke: window '$title' appeared"

# The page paints the window: its screenshot has more than a few colours.
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ "$WIDTH" -eq 1129 && "$HEIGHT" -eq 635 ]] || fail "window is ${WIDTH}x${HEIGHT}, expected 1129x635"
colours=0
for _ in $(seq 1 300); do
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$work/window.png"
  colours=$(convert "$work/window.png" -format '%k' info:)
  [[ "$colours" -gt 16 ]] && break
  sleep 0.1
done
[[ "$colours" -gt 16 ]] || fail "the screenshot of the window is blank ($colours colours)"
echo "smoke: screenshot $work/window.png shows $colours colours"

# The main view's close button sits at the right end of its title controls; the splash screen before it
# has none, so the press is repeated until the main view has opened and the launcher ends.
status=""
for attempt in $(seq 1 600); do
  if ! kill -0 "$launcher_pid" 2>/dev/null; then
    wait "$launcher_pid" && status=0 || status=$?
    break
  fi
  (( attempt % 10 == 1 )) && xdotool mousemove $((X + WIDTH - 29)) $((Y + 24)) click 1
  sleep 0.1
done
[[ -n "$status" ]] || fail "the launcher kept running after its window was closed"
launcher_pid=""
[[ "$status" -eq 0 ]] || fail "the launcher ended with status $status"
echo "smoke: closing the window ended the launcher with status 0"
