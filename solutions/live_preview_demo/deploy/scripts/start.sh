#!/usr/bin/env bash
# Starts the stand-in camera (RTSP test pattern), a private MQTT broker and the detection
# publisher on this machine, each as its own session so they outlive the deployment.
# Inputs (environment): CAMERA_PORT, BROKER_PORT.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
run_dir="${XDG_DATA_HOME:-$HOME/.local/share}/orvanta-preview-demo"
camera_port="${CAMERA_PORT:-8554}"
broker_port="${BROKER_PORT:-1884}"

fail() { echo "ERROR: $*" >&2; exit 1; }
# Waits until the process started last (setsid, in the background) has its own session.
# The step's process group is killed when this script ends: a child that has not left it
# yet would go with it.
detached() {
    local pid=$1
    for _ in $(seq 50); do
        [ "$(ps -o sid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$pid" ] && return 0
        sleep 0.02
    done
    fail "a demo process did not start (pid $pid)"
}
for port in "$camera_port" "$broker_port"; do
    [[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1024 ] && [ "$port" -le 65535 ] ||
        fail "ports must be numbers between 1024 and 65535 (got '$port')"
done
command -v mosquitto >/dev/null || fail "mosquitto is not installed (sudo apt install mosquitto mosquitto-clients)"
command -v mosquitto_pub >/dev/null || fail "mosquitto_pub is not installed (sudo apt install mosquitto-clients)"
/usr/bin/python3 -c "import gi; gi.require_version('GstRtspServer', '1.0')" 2>/dev/null ||
    fail "the RTSP test server is missing (sudo apt install python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-good)"

echo "Stopping a previous demo, if any"
bash "$here/stop.sh"
mkdir -p "$run_dir"

echo "Starting the MQTT broker on 127.0.0.1:$broker_port"
# `user`: the broker stays the user who runs the demo (as root it would switch to the
# mosquitto account, which fails where that is impossible, as in a user namespace).
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' \
    "$broker_port" "$(id -un)" >"$run_dir/mosquitto.conf"
setsid mosquitto -c "$run_dir/mosquitto.conf" >"$run_dir/mosquitto.log" 2>&1 </dev/null &
echo $! >"$run_dir/mosquitto.pid"
detached $!

echo "Starting the stand-in camera on rtsp://127.0.0.1:$camera_port/stream"
setsid /usr/bin/python3 "$here/stand_in_camera.py" --port "$camera_port" --path /stream \
    >"$run_dir/camera.log" 2>&1 </dev/null &
echo $! >"$run_dir/camera.pid"
detached $!

for _ in $(seq 50); do
    grep -q '^ready' "$run_dir/camera.log" 2>/dev/null && break
    sleep 0.2
done
grep -q '^ready' "$run_dir/camera.log" || fail "the stand-in camera did not start: $(tail -n 1 "$run_dir/camera.log")"

echo "Starting the detection publisher on topic demo/detections"
setsid bash -c 'exec /usr/bin/python3 "$1" | exec mosquitto_pub -l -h 127.0.0.1 -p "$2" -t demo/detections' \
    _ "$here/detections.py" "$broker_port" >"$run_dir/publisher.log" 2>&1 </dev/null &
echo $! >"$run_dir/publisher.pid"
detached $!

echo "QX_OUTPUT rtsp_url=rtsp://127.0.0.1:$camera_port/stream"
echo "QX_OUTPUT broker_port=$broker_port"
echo "Demo completed: camera, broker and publisher are running"
