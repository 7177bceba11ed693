#!/usr/bin/env bash
# Live preview relays. MJPEG (preview_relay_mjpeg.py): frames per second and CPU of
# quorvex's relay (one ffmpeg for the stream, quorvex forwarding to a viewer) against
# reading the same ffmpeg command's output directly, and the latency the relay adds; MQTT:
# messages per second reaching the page over the relay's WebSocket against a direct
# mosquitto_sub.
# Bars: the relay adds at most 10 % CPU over ffmpeg alone and at most 1 frame of latency;
# at least 5,000 MQTT messages/s.
set -uo pipefail
source "$(dirname "$0")/common.bash" preview_relay "${1:-build}"
camera_script="$repo/solutions/live_preview_demo/deploy/scripts/stand_in_camera.py"

camera_port=$(free_port)
"$python" "$camera_script" --port "$camera_port" --fps 25 --width 640 --height 360 >"$work/camera.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$work/camera.log" && break; sleep 0.1; done
url="rtsp://127.0.0.1:$camera_port/stream"

start_quorvex() { # [env...] → sets port and qx_pid
    port=$(free_port)
    env QX_DATA_DIR="$work/data" "$@" "$quorvex" --port "$port" --host 127.0.0.1 >>"$work/quorvex.log" 2>&1 &
    qx_pid=$!
    pids+=("$qx_pid")
    wait_for "http://127.0.0.1:$port/api/health" || exit 1
}

# CPU over a fixed frame count, direct and relayed in turns.
start_quorvex
"$python" "$here/preview_relay_mjpeg.py" cpu "$url" "$port" --quorvex "$qx_pid" --runs 3 --frames 200
cpu_port=$port

# Latency: a second quorvex whose converter is the logging pass-through.
mkdir -p "$work/bin"
ln -s "$here/preview_relay_tap.py" "$work/bin/ffmpeg"
start_quorvex PATH="$work/bin:$PATH" RELAY_TAP_LOG="$work/tap.log"
"$python" "$here/preview_relay_mjpeg.py" latency "$url" "$port" "$work/tap.log" --frames 200
kill "$qx_pid"
port=$cpu_port

# MQTT: messages relayed to a WebSocket page against a direct subscriber.
broker_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n' "$broker_port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
count=50000
seq "$count" | sed 's/.*/{"detections":[{"bbox":[1,2,3,4],"class":"p","confidence":0.9}],"n":&}/' >"$work/messages"
"$python" - "$port" "$broker_port" "$count" "$work/messages" <<'PY'
import asyncio, json, subprocess, sys, time
import websockets

port, broker, count, messages = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

def publish():
    return subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker), "-t", "bench/r", "-l", "-q", "0"],
                            stdin=open(messages, "rb"))

def direct():
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker), "-t", "bench/r", "-C", str(count), "-W", "60"],
                           stdout=subprocess.PIPE)
    time.sleep(0.5)
    started = time.monotonic()
    publish().wait()
    got = len(sub.communicate()[0].splitlines())
    return got, time.monotonic() - started

async def relayed():
    async with websockets.connect(f"ws://127.0.0.1:{port}/api/preview/ws/mqtt", max_size=None) as ws:
        await ws.send(json.dumps({"action": "connect", "broker": "127.0.0.1", "port": broker, "topic": "bench/r"}))
        while json.loads(await ws.recv()).get("type") != "status":
            pass
        started = time.monotonic()
        pub = publish()
        got = 0
        try:
            while got < count:
                message = json.loads(await asyncio.wait_for(ws.recv(), 10))
                if message.get("type") == "mqtt_message":
                    got += 1
        except asyncio.TimeoutError:
            pass
        pub.wait()
        return got, time.monotonic() - started

got, took = direct()
print(f"mqtt direct (mosquitto_sub): {got} messages in {took:.2f} s = {got / took:.0f} messages/s")
got, took = asyncio.run(relayed())
print(f"mqtt relay to the page: {got} of {count} messages in {took:.2f} s = {got / took:.0f} messages/s (bar: >= 5000)")
PY
