#!/usr/bin/env bash
# Serial relays through quorvex against the device simulator's pseudo-terminals:
# 1. wizard throughput: `burst N` on a console whose output keeps the pace of a 921600 baud
#    line (the simulator's --line-rate; a pty alone has no speed), read through
#    /api/serial-wizard/ws versus read from the pty directly (bar: >= 0.9 x direct); the same
#    without pacing (8 MB, as fast as the pty goes) is printed for information;
# 2. camera: 15 frames/s of 640 x 480 JPEG for 10 s relayed over /api/serial-camera/ws/{id};
#    frames received versus frames produced (bar: none dropped).
# Usage: bench/serial_relay.sh <build dir>   (needs python3-websockets)
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" serial "${1:-build}"
sim="$build_dir/serial-device-sim"
[ -x "$quorvex" ] && [ -x "$sim" ] || { echo "quorvex or serial-device-sim not built in $build_dir"; exit 0; }
"$python" -c 'import websockets' 2>/dev/null || { echo "python3-websockets is not installed; skipped"; exit 0; }

port="$(free_port)"
QX_DATA_DIR="$work/data" "$quorvex" --port "$port" --host 127.0.0.1 2>"$work/quorvex.log" &
pids+=($!)
wait_for "http://127.0.0.1:$port/api/health" || exit 0

# Starts the simulator in the background of this shell (not in a command substitution, so
# that its pid reaches `pids` and the cleanup ends it) and sets `sim_port`.
start_sim() { # mode options...
    "$sim" "$@" >"$work/sim.$1.out" &
    pids+=($!)
    sim_port=""
    for _ in $(seq 1 250); do
        sim_port="$(sed -n 's/^PORT //p' "$work/sim.$1.out" 2>/dev/null)"
        [ -n "$sim_port" ] && return 0
        sleep 0.02
    done
    echo "the $1 simulator announced no port"
    exit 0
}

start_sim console --line-rate 921600
paced_console="$sim_port"
start_sim console
console="$sim_port"
start_sim camera --rate 15 --width 640 --height 480
camera="$sim_port"

# Every wait below is bounded: a lost byte or message ends the run with a message, not a
# hang; `timeout` is the last resort and its KILL follows 5 s after TERM.
timeout -k 5 150 "$python" - "$port" "$console" "$camera" "$paced_console" <<'PY' || echo "(stopped: did not finish within 150 s)"
import asyncio, json, os, select, statistics, sys, termios, time, tty, urllib.request
import websockets

port, console, camera, paced_console = sys.argv[1:5]
size = int(os.environ.get("BURST_BYTES", 8_000_000))
paced_size = int(os.environ.get("PACED_BURST_BYTES", 276_480))  # 3 s at 921600 baud
runs = int(os.environ.get("RUNS", 5))
STALL = 10  # seconds without a byte after which a run is abandoned

def direct(console, size):
    fd = os.open(console, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    termios.tcflush(fd, termios.TCIFLUSH)
    os.write(fd, f"burst {size}\r\n".encode())
    got, start = 0, None
    while got < size:
        if not select.select([fd], [], [], STALL)[0]:
            raise TimeoutError(f"direct: no byte for {STALL} s after {got} of {size}")
        chunk = os.read(fd, 65536)
        if start is None:
            start = time.perf_counter()
        got += len(chunk)
    seconds = time.perf_counter() - start
    time.sleep(0.3)
    termios.tcflush(fd, termios.TCIFLUSH)
    os.close(fd)
    return size / seconds

async def relayed(console, size):
    async with websockets.connect(f"ws://127.0.0.1:{port}/api/serial-wizard/ws", max_size=None) as ws:
        await ws.send(json.dumps({"type": "port_open", "port": console, "baud": 921600}))
        opened = json.loads(await asyncio.wait_for(ws.recv(), STALL))
        assert opened.get("status") == "connected", opened
        await ws.send(json.dumps({"type": "send_line", "text": f"burst {size}"}))
        got, start, messages = 0, None, 0
        while got < size:
            message = json.loads(await asyncio.wait_for(ws.recv(), STALL))
            if message["type"] == "error":
                raise RuntimeError(message)
            if message["type"] != "data":
                continue
            if start is None:
                start = time.perf_counter()
            got += len(message["text"].encode())
            messages += 1
        return size / (time.perf_counter() - start), messages

async def camera_relay(seconds=10):
    body = json.dumps({"camera_port": camera}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/api/serial-camera/sessions", body,
                                     {"Content-Type": "application/json"})
    session = json.load(urllib.request.urlopen(request, timeout=STALL))["session_id"]
    frames, first, last, sizes = [], None, None, []
    async with websockets.connect(f"ws://127.0.0.1:{port}/api/serial-camera/ws/{session}", max_size=None) as ws:
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            message = json.loads(await asyncio.wait_for(ws.recv(), 5))
            if message["type"] == "frame":
                frames.append(time.perf_counter())
                sizes.append(len(message.get("image", "")) * 3 // 4)
    # The simulator numbers its frames; count what the link produced in the same window.
    span = frames[-1] - frames[0]
    produced = round(span * 15) + 1
    return len(frames), produced, sum(sizes) / len(sizes)

# Alternating runs, medians: the machine's load changes while the benchmark runs.
def compare(label, console, size, runs, bar):
    direct_rates, relay_rates = [], []
    for _ in range(runs):
        direct_rates.append(direct(console, size))
        rate, messages = asyncio.run(relayed(console, size))
        relay_rates.append(rate)
    direct_rate, relay_rate = statistics.median(direct_rates), statistics.median(relay_rates)
    print(f"wizard, {label} (median of {runs}): direct {direct_rate/1e3:.1f} kB/s, through the "
          f"socket {relay_rate/1e3:.1f} kB/s ({messages} messages) -> "
          f"{relay_rate/direct_rate:.2f} x direct{bar}")

compare("921600 baud line", paced_console, paced_size, min(runs, 3), " (bar >= 0.9)")
compare("unpaced pty, for information", console, size, runs, "")
received, produced, mean = asyncio.run(camera_relay())
print(f"camera: {received} frames relayed of about {produced} produced at 15 fps, "
      f"JPEG {mean/1024:.0f} KiB on average (bar: none dropped)")
PY
