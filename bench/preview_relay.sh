#!/usr/bin/env bash
# Live preview relays. MJPEG: frames per second and CPU of quorvex's relay (one ffmpeg
# for the stream, quorvex forwarding to a viewer) against reading the same ffmpeg
# command's output directly; MQTT: messages per second reaching the page over the relay's
# WebSocket against a direct mosquitto_sub.
# Bars: the relay adds at most 10 % CPU over ffmpeg alone; at least 5,000 MQTT messages/s.
set -uo pipefail
source "$(dirname "$0")/common.bash" preview_relay "${1:-build}"
seconds=10
camera_script="$repo/solutions/live_preview_demo/deploy/scripts/stand_in_camera.py"

cpu_ticks() { # pid → utime + stime of the process
    awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}
hz=$(getconf CLK_TCK)

camera_port=$(free_port)
"$python" "$camera_script" --port "$camera_port" --fps 25 --width 640 --height 360 >"$work/camera.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$work/camera.log" && break; sleep 0.1; done
url="rtsp://127.0.0.1:$camera_port/stream"

# Directly: the converter's own command, its output read for the same time.
ffmpeg -hide_banner -nostdin -loglevel error -protocol_whitelist rtsp,rtsps,tcp,tls \
    -rtsp_transport tcp -timeout 5000000 -i "$url" -an -vf fps=25 -q:v 5 -f mpjpeg pipe:1 \
    >"$work/direct.mjpeg" 2>/dev/null &
direct_ffmpeg=$!
sleep "$seconds"
direct_cpu=$(cpu_ticks "$direct_ffmpeg")
kill "$direct_ffmpeg"
wait "$direct_ffmpeg" 2>/dev/null
direct_frames=$(grep -ac -- '--ffmpeg' "$work/direct.mjpeg")

# Through quorvex.
port=$(free_port)
QX_DATA_DIR="$work/data" "$quorvex" --port "$port" --host 127.0.0.1 >"$work/quorvex.log" 2>&1 &
qx_pid=$!
pids+=("$qx_pid")
wait_for "http://127.0.0.1:$port/api/health" || exit 1
started=$(curl -s -X POST -H 'Content-Type: application/json' \
    -d "{\"rtsp_url\":\"$url\",\"fps\":25,\"quality\":5}" "http://127.0.0.1:$port/api/preview/mjpeg/start")
path=$("$python" -c 'import json,sys; print(json.loads(sys.argv[1])["mjpeg_url"])' "$started")
relay_ffmpeg=$(pgrep -x ffmpeg -P "$qx_pid")
qx_before=$(cpu_ticks "$qx_pid")
ff_before=$(cpu_ticks "$relay_ffmpeg")
curl -s -N --max-time "$seconds" "http://127.0.0.1:$port$path" | grep -ac 'Content-Type: image/jpeg' >"$work/relay.count"
qx_cpu=$(($(cpu_ticks "$qx_pid") - qx_before))
ff_cpu=$(($(cpu_ticks "$relay_ffmpeg") - ff_before))
relay_frames=$(cat "$work/relay.count")

"$python" - "$seconds" "$hz" "$direct_frames" "$direct_cpu" "$relay_frames" "$ff_cpu" "$qx_cpu" <<'PY'
import sys
seconds, hz = float(sys.argv[1]), float(sys.argv[2])
direct_frames, direct_cpu, relay_frames, ff_cpu, qx_cpu = map(float, sys.argv[3:])
print(f"mjpeg direct: {direct_frames / seconds:.1f} frames/s, ffmpeg CPU {direct_cpu / hz / seconds * 100:.1f} %")
print(f"mjpeg relay:  {relay_frames / seconds:.1f} frames/s, ffmpeg CPU {ff_cpu / hz / seconds * 100:.1f} %, "
      f"quorvex CPU {qx_cpu / hz / seconds * 100:.1f} % per stream")
share = qx_cpu / ff_cpu * 100 if ff_cpu else 0
print(f"relay overhead: quorvex CPU = {share:.1f} % of ffmpeg's (bar: <= 10 %)")
PY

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
