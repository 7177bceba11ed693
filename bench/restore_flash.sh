#!/usr/bin/env bash
# Factory-restore flashing speed:
# 1. ROM loader: a 1 MiB image restored through quorvex (POST /api/restore/start, polled to
#    its end) into the esp32-rom simulator pacing its input at 921600 baud; throughput
#    versus the line rate, 92160 bytes/s at 8N1 (bar: >= 0.8 x the line rate);
# 2. XMODEM-1K: 8 MiB from the service's uploader (restore_xmodem_send) to lrzsz's rx versus
#    lrzsz's sx to rx, on the same kind of socat pty pair, timed until rx has the file
#    (bar: >= 0.9 x sx).
# Usage: bench/restore_flash.sh <build dir>   (needs lrzsz and socat)
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" restore "${1:-build}"
sim="$build_dir/serial-device-sim"
sender="$build_dir/restore_xmodem_send"
[ -x "$quorvex" ] && [ -x "$sim" ] && [ -x "$sender" ] ||
    { echo "quorvex, serial-device-sim or restore_xmodem_send not built in $build_dir"; exit 0; }
command -v rx >/dev/null && command -v sx >/dev/null && command -v socat >/dev/null ||
    { echo "lrzsz or socat is not installed; skipped"; exit 0; }
now() { date +%s.%N; }

# --- 1. ROM loader through the service ------------------------------------------------
profile="$work/profiles/bench_board"
mkdir -p "$profile/images"
head -c 1048576 /dev/urandom >"$profile/images/app.bin"
sha=$(sha256sum "$profile/images/app.bin" | cut -d' ' -f1)
cat >"$profile/profile.yaml" <<YAML
id: bench_board
name: Benchmark board
connection: serial
steps:
  - id: app
    name: Flash 1 MiB
    kind: esp32_rom
    port: esp32
    baud: 921600
    chip: esp32s3
    images:
      - {file: images/app.bin, offset: "0x10000", size: 1048576, sha256: $sha}
YAML
"$sim" esp32-rom --line-rate 921600 >"$work/sim.out" &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^PORT ' "$work/sim.out" 2>/dev/null && break; sleep 0.02; done
esp_port=$(sed -n 's/^PORT //p' "$work/sim.out")

port="$(free_port)"
QX_DATA_DIR="$work/data" QX_RESTORE_PROFILES_DIR="$work/profiles" \
    "$quorvex" --port "$port" --host 127.0.0.1 2>"$work/quorvex.log" &
pids+=($!)
wait_for "http://127.0.0.1:$port/api/health" || exit 0

start=$(now)
id=$(curl -sf -H 'Content-Type: application/json' \
    -d "{\"device_type\":\"bench_board\",\"connection\":{\"port\":\"$esp_port\"}}" \
    "http://127.0.0.1:$port/api/restore/start" | "$python" -c 'import json,sys; print(json.load(sys.stdin)["operation_id"])')
status=running
while [ "$status" = running ]; do
    sleep 0.05
    status=$(curl -sf "http://127.0.0.1:$port/api/restore/$id/status" |
        "$python" -c 'import json,sys; print(json.load(sys.stdin)["status"])')
done
elapsed=$("$python" -c "print($(now) - $start)")
"$python" - "$status" "$elapsed" <<'PY'
import sys
status, elapsed = sys.argv[1], float(sys.argv[2])
rate = 1048576 / elapsed
line = 921600 / 10
print(f"ROM loader: 1 MiB {status} in {elapsed:.2f} s = {rate:.0f} B/s; line rate {line:.0f} B/s; "
      f"ratio {rate / line:.2f} (bar >= 0.80: {'met' if status == 'completed' and rate >= 0.8 * line else 'NOT met'})")
PY

# --- 2. XMODEM-1K against sx ------------------------------------------------------------
head -c 8388608 /dev/urandom >"$work/xmodem.bin"
race() { # label, command that sends "$work/xmodem.bin" to the pty named by $1
    local label=$1 send=$2 dir="$work/$1"
    mkdir -p "$dir"
    socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" &
    local relay=$!
    pids+=($relay)
    for _ in $(seq 1 100); do [ -e "$dir/a" ] && [ -e "$dir/b" ] && break; sleep 0.02; done
    sleep 0.3 # socat sets the terminals up after it made the links
    # The sender waits first (a port opened later drops what arrived before), then the
    # receiver starts the transfer with its first 'C'.
    $send "$dir/a" >/dev/null 2>&1 &
    local sender_pid=$!
    pids+=($sender_pid)
    sleep 0.5
    local t0=$(now)
    (cd "$dir" && exec rx --xmodem --binary --with-crc --quiet received.bin <"$dir/b" >"$dir/b") &
    local receiver=$!
    wait "$receiver"
    local t1=$(now)
    kill "$sender_pid" "$relay" 2>/dev/null
    cmp -s <(head -c 8388608 "$dir/received.bin") "$work/xmodem.bin" || echo "$label: received file differs!" >&2
    "$python" -c "print($t1 - $t0)"
}
sx_send() { sx --xmodem --1k --binary --quiet "$work/xmodem.bin" <"$1" >"$1"; }
service_send() { "$sender" "$1" "$work/xmodem.bin"; }
ours=$(race service service_send ; true)
theirs=$(race lrzsz sx_send ; true)
PY_RESULT=$("$python" - "$ours" "$theirs" <<'PY'
import sys
ours, theirs = float(sys.argv[1]), float(sys.argv[2])
ratio = theirs / ours
print(f"XMODEM-1K 8 MiB: service {ours:.2f} s, sx {theirs:.2f} s; throughput ratio {ratio:.2f} "
      f"(bar >= 0.90: {'met' if ratio >= 0.9 else 'NOT met'})")
PY
)
echo "$PY_RESULT"
