#!/usr/bin/python3
"""Measures the device relays against direct requests; see device_relays.sh.
Usage: device_relays.py QUORVEX_PORT WEB_PORT SPEECH_PORT [PART...]
PART: http-proxy, speech, synthesis (default: all)"""
import asyncio
import http.client
import json
import math
import statistics
import struct
import sys
import time

import websockets

QX, WEB, SPEECH = (int(a) for a in sys.argv[1:4])
ORIGIN = f"http://127.0.0.1:{QX}"


PIECE = memoryview(bytearray(1 << 20))


def request(port, method, path, body=None, headers=None, keep=False):
    """The answer's status and its body (`keep`) or the body's length. Both paths read an
    answer the same way: in pieces into one buffer, as the bytes arrive, so that neither
    side pays for gathering or decoding the whole body (the relayed answer comes in chunks,
    the direct one whole; joining chunks or parsing JSON would be the client's cost)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request(method, path, body=body, headers=headers or {})
    response = connection.getresponse()
    if keep:
        data = response.read()
    else:
        data = 0
        while got := response.readinto(PIECE):
            data += got
    connection.close()
    return response.status, data


def direct(path):
    status, size = request(WEB, "GET", path)
    assert status == 200
    return size


def proxy_command(path):
    """The HTTP-proxy command that fetches `path` from the web server."""
    return json.dumps({"url": f"http://127.0.0.1:{WEB}{path}", "timeout": 60})


def relayed(path, check=False):
    """The transfer alone is timed; `check` also parses the answer (once, before timing)."""
    status, data = request(QX, "POST", "/api/commands/http-proxy", proxy_command(path),
                           {"Content-Type": "application/json"}, keep=check)
    assert status == 200, status
    if check:
        answer = json.loads(data)
        assert answer["status_code"] == 200 and not answer["truncated"], answer
        return len(data)
    return data


def timed(function, *args, runs):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        function(*args)
        times.append(time.perf_counter() - started)
    return times


def timed_pairs(first, second, path, runs):
    """Alternates the two, so that both see the same changes in the machine's load."""
    first_times, second_times = [], []
    for _ in range(runs):
        first_times += timed(first, path, runs=1)
        second_times += timed(second, path, runs=1)
    return statistics.median(first_times), statistics.median(second_times)


def report_ratio(name, direct_value, relayed_value, unit, bar, higher_is_better):
    ratio = relayed_value / direct_value
    ok = ratio >= bar if higher_is_better else ratio <= bar
    sign = ">=" if higher_is_better else "<="
    print(f"{name}: direct {direct_value:.2f} {unit}, relayed {relayed_value:.2f} {unit}, "
          f"ratio {ratio:.2f} (bar {sign} {bar}: {'met' if ok else 'NOT met'})")


def http_proxy():
    direct("/1k.txt")  # warm up; the relayed answers are checked once
    relayed("/1k.txt", check=True)
    relayed("/10m.txt", check=True)
    small_direct, small_relayed = (t * 1000 for t in timed_pairs(direct, relayed, "/1k.txt", 300))
    report_ratio("http-proxy 1 KB median latency", small_direct, small_relayed, "ms", 1.2, False)
    size_mb = 10
    big_direct, big_relayed = (size_mb / t for t in timed_pairs(direct, relayed, "/10m.txt", 15))
    report_ratio("http-proxy 10 MB throughput", big_direct, big_relayed, "MB/s", 0.8, True)
    # Where a long answer loses: before its first body byte, or while the body flows.
    starts = [(first_byte(WEB, "/10m.txt", None, {}, "GET")[1],
               first_byte(QX, "/api/commands/http-proxy", proxy_command("/10m.txt"),
                          {"Content-Type": "application/json"})[1]) for _ in range(15)]
    d, r = (statistics.median(pair[i] for pair in starts) * 1000 for i in range(2))
    print(f"http-proxy 10 MB first body byte (for information): direct {d:.2f} ms, relayed {r:.2f} ms")


def tone_frames():
    samples = [int(8000 * math.sin(2 * math.pi * 440 * n / 16000)) for n in range(16000)]
    return [struct.pack(f"<{len(samples[i:i + 1365])}h", *samples[i:i + 1365]) for i in range(0, 16000, 1365)]


async def final_latency(url, origin=None):
    async with websockets.connect(url, origin=origin) as ws:
        for frame in tone_frames():
            await ws.send(frame)
        # Let the audio reach the service and be processed: only the end is timed.
        await asyncio.sleep(0.2)
        started = time.perf_counter()
        await ws.send(b"")
        async for message in ws:
            if json.loads(message).get("is_final"):
                return time.perf_counter() - started
    raise RuntimeError("no final result")


def speech():
    direct_url = f"ws://127.0.0.1:{SPEECH}/asr"
    relay_url = f"ws://127.0.0.1:{QX}/api/voice-demo/asr?host=127.0.0.1&port={SPEECH}"
    runs = 30
    direct_times = [asyncio.run(final_latency(direct_url)) for _ in range(runs)]
    relay_times = [asyncio.run(final_latency(relay_url, ORIGIN)) for _ in range(runs)]
    d, r = statistics.median(direct_times) * 1000, statistics.median(relay_times) * 1000
    print(f"speech recognition, end of utterance to final result (median of {runs}): "
          f"direct {d:.2f} ms, relayed {r:.2f} ms, +{r - d:.2f} ms")


def first_byte(port, path, body, headers, method="POST"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    started = time.perf_counter()
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    response.read(1)
    elapsed = time.perf_counter() - started
    status = response.status
    response.read()
    connection.close()
    return status, elapsed


def synthesis():
    text = "The quick brown fox jumps over the lazy dog, twice, to measure the first byte."
    status, _ = first_byte(QX, f"/api/voice-demo/tts?host=127.0.0.1&port={SPEECH}&text=x&sid=0", None, {})
    if status == 404:
        print("speech synthesis relay: not offered by this build; skipped")
        return
    direct_times, relay_times = [], []
    from urllib.parse import quote
    for _ in range(20):
        direct_times.append(first_byte(SPEECH, "/tts", json.dumps({"text": text, "sid": 0}),
                                       {"Content-Type": "application/json"})[1])
        relay_times.append(first_byte(QX, f"/api/voice-demo/tts?host=127.0.0.1&port={SPEECH}&text={quote(text)}&sid=0",
                                      None, {})[1])
    d, r = statistics.median(direct_times) * 1000, statistics.median(relay_times) * 1000
    print(f"speech synthesis, time to first audio byte (median of 20): direct {d:.2f} ms, relayed {r:.2f} ms, ratio {r / d:.2f}")


PARTS = {"http-proxy": http_proxy, "speech": speech, "synthesis": synthesis}

if __name__ == "__main__":
    for part in sys.argv[4:] or PARTS:
        PARTS[part]()
