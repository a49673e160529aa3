#!/usr/bin/env bash
# The program WebKitWebDriver starts as its "browser": it runs the launcher with the arguments the
# driver gives (the automation switch) and records, for the test, the launcher's process id and then
# its exit status. The paths come from the session's environment (support/launcher.ts).
set -u
"$ORLEK_E2E_LAUNCHER" "$@" >>"$ORLEK_E2E_LOG" 2>&1 &
launcher=$!
echo "$launcher" >"$ORLEK_E2E_PID_FILE"
# The driver ends its browser with a signal; the launcher gets it, and the wrapper stays to record how
# the launcher ended.
trap 'kill -TERM "$launcher" 2>/dev/null' TERM INT HUP
while true; do
  wait "$launcher"
  status=$?
  kill -0 "$launcher" 2>/dev/null || break
done
echo "$status" >"$ORLEK_E2E_STATUS_FILE.part"
mv -f "$ORLEK_E2E_STATUS_FILE.part" "$ORLEK_E2E_STATUS_FILE"
exit "$status"
