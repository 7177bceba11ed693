#!/usr/bin/env bash
# Start-up time: spawn to the first healthy GET /api/health, quorvex against a FastAPI +
# uvicorn app answering the same route (Debian's python3-fastapi and python3-uvicorn).
# Usage: bench/backend_start.sh <build dir>     Bar: quorvex <= 1/50 of the FastAPI app.
# One small Python driver spawns each server and probes it every 0.5 ms over a raw socket;
# its own start-up is outside the timed span, which runs from spawn to the first 200.
# It measures and reports; it never fails the build.
set -uo pipefail

source "$(dirname "$0")/common.bash" start "${1:-build}"
runs="${RUNS:-20}"
peer_runs="${PEER_RUNS:-5}"

[ -x "$quorvex" ] || { echo "quorvex not found in $build_dir"; exit 0; }

mkdir -p "$work/data"

cat >"$work/health_app.py" <<'PY'
from fastapi import FastAPI

app = FastAPI()


@app.get("/api/health")
def health():
    return {"status": "ok", "version": "0.4.1", "focus_solution_id": ""}
PY

QX_DATA_DIR="$work/data" "$python" - "$quorvex" "$work" "$runs" "$peer_runs" <<'PY'
import os, socket, statistics, subprocess, sys, time

quorvex, work, runs, peer_runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def healthy(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
            c.sendall(f"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                      "Connection: close\r\n\r\n".encode())
            return c.recv(64).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def main_thread_cpu_ms(pid):
    """CPU time of the process's first thread so far (loading, start-up, the first answer)."""
    with open(f"/proc/{pid}/schedstat") as stat:
        return int(stat.read().split()[0]) / 1e6


def spawn_to_healthy(command):
    """(Milliseconds from spawn to the first 200, main-thread CPU milliseconds by then), or
    None when the server died or hung."""
    port = free_port()
    argv = [part.replace("PORT", str(port)) for part in command]
    started = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not healthy(port):
            if process.poll() is not None or time.perf_counter() - started > 30:
                return None
            time.sleep(0.0005)
        return (time.perf_counter() - started) * 1000, main_thread_cpu_ms(process.pid)
    finally:
        process.terminate()
        process.wait()


def measure(name, command, count):
    # The CPU time is printed beside the wall time: on a busy machine the wall time mostly
    # measures the wait for a free core, the CPU time what the start itself costs.
    samples = [s for s in (spawn_to_healthy(command) for _ in range(count)) if s is not None]
    if not samples:
        print(f"{name}: never became healthy")
        return None
    times = [wall for wall, _ in samples]
    median = statistics.median(times)
    print(f"{name}: {len(times)} starts, spawn-to-healthy median {median:.2f} ms, "
          f"best {min(times):.2f} ms; main-thread CPU by then median "
          f"{statistics.median(cpu for _, cpu in samples):.2f} ms")
    return median


ours = measure("quorvex", [quorvex, "--port", "PORT", "--host", "127.0.0.1"], runs)
try:
    import fastapi, uvicorn  # noqa: F401
except ImportError:
    print("python3-fastapi/python3-uvicorn not installed; no comparison")
    sys.exit(0)
peer = measure("FastAPI + uvicorn", [sys.executable, "-m", "uvicorn", "health_app:app",
                                     "--app-dir", work, "--host", "127.0.0.1", "--port", "PORT",
                                     "--log-level", "warning"], peer_runs)
if ours and peer:
    ratio = ours / peer
    verdict = "meets" if ratio <= 1 / 50 else "MISSES"
    print(f"ratio of medians quorvex/FastAPI: {ratio:.4f} (1/{peer / ours:.0f}); "
          f"bar <= 1/50 (0.0200): {verdict}")
PY
exit 0
