#!/usr/bin/env bash
# Serial camera through quorvex against the device simulator:
# 1. frames: the simulated camera sends exactly 150 frames of 640 x 480 JPEG at 15 frames/s;
#    frames relayed over /api/serial-camera/ws/{id} against frames sent, and the relayed rate
#    (bar: none dropped, 15 frames/s);
# 2. the page's serial terminal under a 1 MB burst (serial_camera_terminal.mjs; bar: no
#    main-thread task over 50 ms).
# Usage: bench/serial_camera.sh <build dir>   (needs python3-websockets)
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" serial_camera "${1:-build}"
sim="$build_dir/serial-device-sim"
[ -x "$quorvex" ] && [ -x "$sim" ] || { echo "quorvex or serial-device-sim not built in $build_dir"; exit 0; }
"$python" -c 'import websockets' 2>/dev/null || { echo "python3-websockets is not installed; skipped"; exit 0; }
frames=150

port="$(free_port)"
QX_DATA_DIR="$work/data" "$quorvex" --port "$port" --host 127.0.0.1 2>"$work/quorvex.log" &
pids+=($!)
wait_for "http://127.0.0.1:$port/api/health" || exit 0

# The camera starts sending 2 s after it starts: the session opens first (opening the
# port discards what came before).
"$sim" camera --rate 15 --width 640 --height 480 --frames "$frames" --start-after 2000 >"$work/sim.out" &
sim_pid=$!
pids+=("$sim_pid")
for _ in $(seq 1 100); do grep -q '^PORT ' "$work/sim.out" 2>/dev/null && break; sleep 0.02; done
camera="$(sed -n 's/^PORT //p' "$work/sim.out")"

timeout 60 "$python" - "$port" "$camera" "$frames" <<'PY' || echo "(did not finish within 60 s)"
import asyncio, json, sys, time, urllib.request
import websockets

port, camera, sent = sys.argv[1], sys.argv[2], int(sys.argv[3])

async def relayed():
    body = json.dumps({"camera_port": camera}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/api/serial-camera/sessions", body,
                                     {"Content-Type": "application/json"})
    session = json.load(urllib.request.urlopen(request))["session_id"]
    times, sizes = [], []
    async with websockets.connect(f"ws://127.0.0.1:{port}/api/serial-camera/ws/{session}", max_size=None) as ws:
        try:
            while True:  # until the camera has been silent for 3 s
                message = json.loads(await asyncio.wait_for(ws.recv(), 3 if times else 10))
                if message["type"] == "frame" and message.get("image"):
                    times.append(time.perf_counter())
                    sizes.append(len(message["image"]) * 3 // 4)
        except asyncio.TimeoutError:
            pass
    return times, sizes

times, sizes = asyncio.run(relayed())
if len(times) < 2:
    print(f"camera: only {len(times)} frames relayed of {sent}")
    sys.exit(0)
rate = (len(times) - 1) / (times[-1] - times[0])
gaps = sorted(b - a for a, b in zip(times, times[1:]))
print(f"camera: {len(times)} of {sent} frames relayed ({sent - len(times)} dropped; bar: none), "
      f"{rate:.2f} frames/s relayed for 15 produced (sent every 66 ms: 15.15/s), "
      f"longest gap {gaps[-1] * 1000:.0f} ms, JPEG {sum(sizes) / len(sizes) / 1024:.0f} KiB on average")
PY

node "$here/serial_camera_terminal.mjs" --quorvex "$quorvex" || echo "(the terminal measurement did not complete)"
