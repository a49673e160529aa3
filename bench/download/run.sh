#!/usr/bin/env bash
# Benchmark of the game-file download: one large file and a few hundred small ones from a local
# server, fetched by download_game_files (through orlek-invoke) and by curl with three transfers at a
# time, in the same run. Prints the wall-time ratio and both peak memories. Run by hand, not by CI:
#   bench/download/run.sh [large_mb] [small_count]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${ORLEK_BUILD_DIR:-$root/build}
large_mb=${1:-512}
small_count=${2:-300}

command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)"; exit 1; }
"$root/scripts/build" >/dev/null

work=$(mktemp -d /tmp/orlek-bench-download.XXXXXX)
trap 'kill ${server_pid:-0} 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/served/files" "$work/orlek" "$work/curl"

echo "generating ${large_mb} MiB + ${small_count} small files"
head -c $((large_mb * 1024 * 1024)) /dev/urandom > "$work/served/files/large.bin"
for i in $(seq 1 "$small_count"); do head -c $((20000 + i * 37)) /dev/urandom > "$work/served/files/small-$i.bin"; done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$work/served" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

python3 - "$work" "$port" > "$work/args.json" <<'PY'
import hashlib, json, os, sys
work, port = sys.argv[1], sys.argv[2]
files = []
folder = os.path.join(work, "served", "files")
for name in ["large.bin"] + sorted(n for n in os.listdir(folder) if n != "large.bin"):
    data = open(os.path.join(folder, name), "rb").read()
    files.append({"path": name, "hash": hashlib.sha256(data).hexdigest(), "size": len(data)})
print(json.dumps({"installPath": os.path.join(work, "orlek"), "baseUrl": f"http://127.0.0.1:{port}/files",
                  "filesToDownload": files}))
PY

measure() {  # label, command...: prints "seconds peak_kib"
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/$label.time" "$@" >/dev/null
  cat "$work/$label.time"
}

read -r orlek_s orlek_kib < <(measure orlek "$build_dir/tests/orlek-invoke" download_game_files "$(cat "$work/args.json")")
urls=(); outputs=()
for f in "$work"/served/files/*; do urls+=("http://127.0.0.1:$port/files/$(basename "$f")" -o "$work/curl/$(basename "$f")"); done
read -r curl_s curl_kib < <(measure curl curl -s --no-progress-meter --parallel --parallel-max 3 "${urls[@]}")

cmp -s "$work/served/files/large.bin" "$work/orlek/large.bin" || { echo "download_game_files produced a wrong file"; exit 1; }
echo "download_game_files: ${orlek_s}s, peak ${orlek_kib} KiB"
echo "curl --parallel-max 3: ${curl_s}s, peak ${curl_kib} KiB"
python3 -c "print(f'wall-time ratio (orlek / curl): {float(\"$orlek_s\") / max(float(\"$curl_s\"), 0.001):.2f}')"
