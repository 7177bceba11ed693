#!/usr/bin/env bash
# Starts three simulated serial devices on this machine, each on its own pseudo-terminal and
# in its own session so that they outlive the deployment: a console board, a camera and a
# face database. Inputs (environment): CAMERA_RATE (frames per second), FACES (names).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
camera_rate="${CAMERA_RATE:-10}"
faces="${FACES:-alice,bob}"

[[ "$camera_rate" =~ ^[0-9]+$ ]] && [ "$camera_rate" -ge 1 ] && [ "$camera_rate" -le 30 ] ||
    fail "the frame rate must be a whole number from 1 to 30 (got '$camera_rate')"
[[ "$faces" =~ ^[A-Za-z0-9_,-]*$ ]] ||
    fail "face names are letters, digits, '_' and '-', separated by commas (got '$faces')"
simulator="$(find_simulator "$here")" ||
    fail "serial-device-sim not found: build it (cmake --build build --target serial-device-sim) or set QX_SERIAL_DEVICE_SIM"
[ -n "${XDG_RUNTIME_DIR:-}" ] ||
    echo "XDG_RUNTIME_DIR is not set: the port lists will not offer the simulators; use the paths below"

echo "Stopping a previous demo, if any"
bash "$here/stop.sh"
mkdir -p "$run_dir"

start_device() {
    local name="$1"
    shift
    setsid "$simulator" "$@" >"$run_dir/$name.log" 2>&1 </dev/null &
    echo $! >"$run_dir/$name.pid"
}
start_device console console
start_device camera camera --rate "$camera_rate" --width 320 --height 240 --names "${faces%%,*},unknown"
start_device facedb facedb --faces "$faces"

for name in "${devices[@]}"; do
    port=""
    for _ in $(seq 50); do
        port="$(sed -n '1s/^PORT //p' "$run_dir/$name.log" 2>/dev/null)"
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || fail "the $name simulator did not start: $(tail -n 1 "$run_dir/$name.log")"
    echo "Simulated $name on $port"
    echo "QX_OUTPUT ${name}_port=$port"
done
echo "Demo completed: the console, the camera and the face database are running"
