#!/usr/bin/env bash
# Peak memory of quorvex (VmHWM, the resident high-water mark) while large uploads arrive.
# First two that are accepted and used: a 190 MiB asset copied into a solution, and a
# 190 MiB solution package (stored, not compressed) unpacked by the import check. Then
# 1 GiB uploads that are refused: one announced with its length (refused from the head),
# one sent chunked without a length (spooled to disk until it passes the cap), one to an
# unknown path and one from a foreign page. Also reports how long each answer took; the
# high-water mark is reset before each upload (where the kernel allows it), so each line
# shows that upload's own peak.
# Usage: bench/upload_memory.sh <build dir>     Bar: peak RSS <= 64 MB.
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" upload "${1:-build}"

[ -x "$quorvex" ] || { echo "quorvex not found in $build_dir"; exit 0; }
command -v curl >/dev/null || { echo "curl is not installed; skipped"; exit 0; }

peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

port=$(free_port)
data_dir="$work/data"
mkdir -p "$data_dir"
QX_DATA_DIR="$data_dir" QX_FRONTEND_DIR="$repo/frontend/dist" \
    "$quorvex" --port "$port" --host 127.0.0.1 >/dev/null 2>&1 &
pids+=($!)
quorvex_pid=$!
base="http://127.0.0.1:$port"
wait_for "$base/api/health" || exit 0
curl -s -o /dev/null "$base/api/solutions"
echo "quorvex peak RSS before the uploads: $(($(peak_kb "$quorvex_pid") / 1024)) MB"

truncate -s 1G "$work/big.zip" # sparse: costs no disk, reads as zeros

highest=0
upload() { # label, curl arguments...
    local label=$1
    shift
    local result peak
    echo 5 >"/proc/$quorvex_pid/clear_refs" 2>/dev/null
    result=$(curl -s -o "$work/answer" -w '%{http_code} %{time_total}' "$@")
    peak=$(peak_kb "$quorvex_pid")
    [ "$peak" -gt "$highest" ] && highest=$peak
    printf '  %-34s status %s after %ss; peak RSS %s MB\n' "$label" "${result% *}" \
        "${result#* }" "$((peak / 1024))"
}

# Accepted uploads near the 200 MiB cap, of data that does not compress.
head -c 190M /dev/urandom >"$work/asset.bin"
form='{"id": "bench_upload", "name": "Upload bench", "summary": "Large uploads",
  "category": "general", "solution_type": "solution", "difficulty": "beginner",
  "estimated_time": "5min"}'
curl -s -o /dev/null -H "Content-Type: application/json" -d "$form" "$base/api/solutions"
curl -s -o "$work/package.zip" "$base/api/solutions/bench_upload/export"
"$python" - "$work/package.zip" "$work/asset.bin" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a", compression=zipfile.ZIP_STORED) as package:
    package.write(sys.argv[2], "bench_upload/models/model.bin")
PY
upload "190 MiB asset, stored" -F "file=@$work/asset.bin" -F "path=models/model.bin" \
    "$base/api/solutions/bench_upload/assets"
cmp -s "$work/asset.bin" "$data_dir/solutions/bench_upload/models/model.bin" ||
    echo "  the stored asset differs from the upload"
upload "190 MiB package, unpacked" -F "file=@$work/package.zip" \
    "$base/api/solutions/import/parse"
grep -q '"temp_id"' "$work/answer" || echo "  the package was not accepted: $(head -c 300 "$work/answer")"
rm -f "$work/asset.bin" "$work/package.zip" "$data_dir/solutions/bench_upload/models/model.bin"

upload "1 GiB multipart, with length" -F "file=@$work/big.zip" "$base/api/solutions/import/parse"
upload "1 GiB multipart, chunked" -H "Transfer-Encoding: chunked" -F "file=@$work/big.zip" \
    "$base/api/solutions/import/parse"
# -T streams the file (with its length) instead of loading it first.
upload "1 GiB to an unknown path" -X POST -H "Content-Type: application/json" \
    -T "$work/big.zip" "$base/api/no/such/route"
upload "1 GiB from a foreign page" -X POST -H "Origin: https://elsewhere.example" \
    -H "Content-Type: application/json" -T "$work/big.zip" "$base/api/keys"

kill -0 "$quorvex_pid" 2>/dev/null || { echo "quorvex died during the uploads"; exit 0; }
echo "quorvex peak RSS over all uploads: $((highest / 1024)) MB ($highest kB)"
if [ "$highest" -le $((64 * 1024)) ]; then verdict=meets; else verdict=MISSES; fi
echo "bar: peak RSS during large uploads <= 64 MB: $verdict"
exit 0
