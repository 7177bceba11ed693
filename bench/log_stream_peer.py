#!/usr/bin/python3
"""Peer for bench/log_stream.sh: a python3-websockets server that sends every client the
same N log messages, then closes normally. The frames are the bytes quorvex sends for the
bench's step: the same JSON keys in the same order, lines numbered from 1 like `seq`."""
import asyncio
import json
import sys

import websockets


def messages(count):
    out = []
    for i in range(1, count + 1):
        line = f"line {i:07d} " + "x" * 48
        out.append(json.dumps({"type": "log", "level": "info", "message": line,
                               "timestamp": "2026-01-01T00:00:00.000Z"}, separators=(",", ":"),
                              sort_keys=True))
    return out


async def main(port, count):
    frames = messages(count)

    async def handler(socket, *_):
        for frame in frames:
            await socket.send(frame)
        await socket.close(1000, "Deployment finished")

    async with websockets.serve(handler, "127.0.0.1", port, max_queue=None, compression=None,
                                ping_interval=None):
        await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
