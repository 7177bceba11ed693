#!/usr/bin/env bash
# Peak memory of quorvex (VmHWM, the resident high-water mark) while 1 GiB uploads arrive:
# one announced with its length (refused from the head), one sent chunked without a length
# (spooled to disk until it passes the cap), one to an unknown path and one from a foreign
# page. Also reports how long each answer took.
# Usage: bench/upload_memory.sh <build dir>     Bar: peak RSS <= 64 MB.
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" upload "${1:-build}"

[ -x "$quorvex" ] || { echo "quorvex not found in $build_dir"; exit 0; }
command -v curl >/dev/null || { echo "curl is not installed; skipped"; exit 0; }

peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

port=$(free_port)
mkdir -p "$work/data"
QX_DATA_DIR="$work/data" QX_FRONTEND_DIR="$repo/frontend/dist" \
    "$quorvex" --port "$port" --host 127.0.0.1 >/dev/null 2>&1 &
pids+=($!)
quorvex_pid=$!
base="http://127.0.0.1:$port"
wait_for "$base/api/health" || exit 0
curl -s -o /dev/null "$base/api/solutions"
echo "quorvex peak RSS before the uploads: $(($(peak_kb "$quorvex_pid") / 1024)) MB"

truncate -s 1G "$work/big.zip" # sparse: costs no disk, reads as zeros

upload() { # label, curl arguments...
    local label=$1
    shift
    local result
    result=$(curl -s -o "$work/answer" -w '%{http_code} %{time_total}' "$@")
    printf '  %-34s status %s after %ss; peak RSS %s MB\n' "$label" "${result% *}" \
        "${result#* }" "$(($(peak_kb "$quorvex_pid") / 1024))"
}

upload "1 GiB multipart, with length" -F "file=@$work/big.zip" "$base/api/solutions/import/parse"
upload "1 GiB multipart, chunked" -H "Transfer-Encoding: chunked" -F "file=@$work/big.zip" \
    "$base/api/solutions/import/parse"
# -T streams the file (with its length) instead of loading it first.
upload "1 GiB to an unknown path" -X POST -H "Content-Type: application/json" \
    -T "$work/big.zip" "$base/api/no/such/route"
upload "1 GiB from a foreign page" -X POST -H "Origin: https://elsewhere.example" \
    -H "Content-Type: application/json" -T "$work/big.zip" "$base/api/keys"

kill -0 "$quorvex_pid" 2>/dev/null || { echo "quorvex died during the uploads"; exit 0; }
peak=$(peak_kb "$quorvex_pid")
echo "quorvex peak RSS over all uploads: $((peak / 1024)) MB ($peak kB)"
if [ "$peak" -le $((64 * 1024)) ]; then verdict=meets; else verdict=MISSES; fi
echo "bar: peak RSS during a 1 GiB upload <= 64 MB: $verdict"
exit 0
