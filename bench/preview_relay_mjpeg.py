#!/usr/bin/python3
"""MJPEG relay measurements for preview_relay.sh.

    preview_relay_mjpeg.py cpu RTSP_URL QUORVEX_PORT [--runs 3 --frames 200]
    preview_relay_mjpeg.py latency RTSP_URL QUORVEX_PORT TAP_LOG

`cpu`: alternately reads the converter's output directly (the same ffmpeg command quorvex
runs) and through quorvex's relay, and takes the CPU time of ffmpeg and of quorvex over the
same number of frames from /proc (every thread's schedstat, in nanoseconds), after a warm-up.
`latency`: quorvex runs the converter through preview_relay_tap.py, which logs when each
frame left the converter; the time each frame then reaches a viewer of the relay is
the latency the relay adds over reading the converter directly.
"""
import argparse
import glob
import hashlib
import http.client
import json
import statistics
import subprocess
import time

FPS = 25
QUALITY = 5
WARM_UP = 25


def converter_command(url):
    return ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
            "-protocol_whitelist", "rtsp,rtsps,tcp,tls", "-rtsp_transport", "tcp",
            "-timeout", "5000000", "-i", url, "-an", "-vf", f"fps={FPS}",
            "-q:v", str(QUALITY), "-f", "mpjpeg", "pipe:1"]


def cpu_ns(pid):
    """CPU time of every live thread of `pid`, in nanoseconds."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as stat:
                total += int(stat.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that just ended
    return total


def read_part(stream):
    """The next JPEG of a multipart body (headers, then Content-Length bytes)."""
    length = None
    while True:
        line = stream.readline()
        if not line:
            raise EOFError("the stream ended")
        line = line.strip()
        if not line:
            if length is not None:
                break
            continue
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    data = stream.read(length)
    if len(data) != length:
        raise EOFError("the stream ended inside a frame")
    return data


def start_relay(port, url):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    body = json.dumps({"rtsp_url": url, "fps": FPS, "quality": QUALITY})
    connection.request("POST", "/api/preview/mjpeg/start", body, {"Content-Type": "application/json"})
    answer = connection.getresponse()
    started = json.loads(answer.read())
    if answer.status != 200:
        raise RuntimeError(f"start failed: {answer.status} {started}")
    connection.close()
    return started


def stop_relay(port, stream_id):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("POST", f"/api/preview/stream/{stream_id}/stop", "{}", {"Content-Type": "application/json"})
    connection.getresponse().read()
    connection.close()


def watch(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", path)
    answer = connection.getresponse()
    if answer.status != 200:
        raise RuntimeError(f"viewing failed: {answer.status}")
    return connection, answer


def children(pid):
    found = []
    for path in glob.glob(f"/proc/{pid}/task/*/children"):
        with open(path) as listed:
            found += [int(child) for child in listed.read().split()]
    return found


def measured(stream, frames, pids):
    """Reads the warm-up, then `frames` frames; CPU seconds of each pid and wall seconds."""
    for _ in range(WARM_UP):
        read_part(stream)
    before = [cpu_ns(pid) for pid in pids]
    started = time.monotonic()
    for _ in range(frames):
        read_part(stream)
    wall = time.monotonic() - started
    return [(cpu_ns(pid) - first) / 1e9 for pid, first in zip(pids, before)], wall


def direct_run(url, frames):
    converter = subprocess.Popen(converter_command(url), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        (ffmpeg,), wall = measured(converter.stdout, frames, [converter.pid])
    finally:
        converter.terminate()
        converter.wait()
    return ffmpeg, wall


def relay_run(url, port, quorvex, frames):
    started = start_relay(port, url)
    try:
        (converter,) = children(quorvex)
        connection, answer = watch(port, started["mjpeg_url"])
        try:
            (ffmpeg, relay), wall = measured(answer, frames, [converter, quorvex])
        finally:
            connection.close()
    finally:
        stop_relay(port, started["stream_id"])
    return ffmpeg, relay, wall


def cpu(args):
    idle_before = cpu_ns(args.quorvex)
    time.sleep(5)
    idle = (cpu_ns(args.quorvex) - idle_before) / 1e9 / 5
    direct, relayed, shares = [], [], []
    for _ in range(args.runs):
        ffmpeg, wall = direct_run(args.url, args.frames)
        direct.append((ffmpeg, wall))
        ffmpeg, relay, wall = relay_run(args.url, args.port, args.quorvex, args.frames)
        relayed.append((ffmpeg, relay, wall))
        shares.append((relay - idle * wall) / ffmpeg * 100)
    print(f"quorvex idle: {idle * 100:.2f} % CPU")
    for run, ((d_ff, d_wall), (r_ff, r_qx, r_wall)) in enumerate(zip(direct, relayed), 1):
        print(f"run {run}: {args.frames} frames; direct {args.frames / d_wall:.1f} frames/s, ffmpeg "
              f"{d_ff * 1000:.0f} ms CPU; relay {args.frames / r_wall:.1f} frames/s, ffmpeg "
              f"{r_ff * 1000:.0f} ms, quorvex {r_qx * 1000:.0f} ms CPU ({r_qx / r_wall * 100:.2f} %)")
    per_frame = statistics.median((qx - idle * wall) / args.frames * 1e6 for _, qx, wall in relayed)
    print(f"relay cost: {per_frame:.0f} us of quorvex CPU per frame over its idle load")
    print(f"relay overhead: quorvex CPU per stream = {statistics.median(shares):.1f} % of ffmpeg's "
          f"(median of {args.runs} runs: {', '.join(f'{s:.1f}' for s in shares)}; bar: <= 10 %)")


def latency(args):
    started = start_relay(args.port, args.url)
    arrivals = {}
    try:
        connection, answer = watch(args.port, started["mjpeg_url"])
        try:
            for index in range(WARM_UP + args.frames):
                frame = read_part(answer)
                if index >= WARM_UP:  # the first is the stream's latest, not a new one
                    arrivals[hashlib.md5(frame).hexdigest()] = time.monotonic()
        finally:
            connection.close()
    finally:
        stop_relay(args.port, started["stream_id"])
    left = {}
    with open(args.tap_log) as log:
        for line in log:
            moment, digest = line.split()
            left.setdefault(digest, float(moment))
    delays = sorted((arrivals[d] - left[d]) * 1000 for d in arrivals if d in left)
    if not delays:
        print("relay latency: no frame matched")
        return
    median, p95 = delays[len(delays) // 2], delays[int(len(delays) * 0.95)]
    frame_ms = 1000 / FPS
    print(f"relay latency over reading ffmpeg directly: median {median:.2f} ms, p95 {p95:.2f} ms "
          f"over {len(delays)} frames = {median / frame_ms:.3f} frame at {FPS} fps (bar: <= 1 frame)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["cpu", "latency"])
    parser.add_argument("url")
    parser.add_argument("port", type=int)
    parser.add_argument("tap_log", nargs="?")
    parser.add_argument("--quorvex", type=int, help="quorvex's pid (cpu)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--frames", type=int, default=200)
    args = parser.parse_args()
    cpu(args) if args.mode == "cpu" else latency(args)


if __name__ == "__main__":
    main()
