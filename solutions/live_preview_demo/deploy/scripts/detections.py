#!/usr/bin/python3
"""Publishes made-up object detections, as a camera with an AI model would, one JSON
message per line on standard output (piped into mosquitto_pub -l).

    detections.py [--rate 5] [--width 640 --height 360]
"""
import argparse
import json
import math
import sys
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rate", type=float, default=5.0, help="messages per second")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=360)
    args = parser.parse_args()
    started = time.monotonic()
    while True:
        t = time.monotonic() - started
        x = (math.sin(t / 2) + 1) / 2 * (args.width - 160)
        y = (math.cos(t / 3) + 1) / 2 * (args.height - 120)
        message = {
            "frame_width": args.width,
            "frame_height": args.height,
            "detections": [
                # x, y, width, height as named fields: a `bbox` list whose width is below
                # its x would be read as two corners.
                {"class": "person", "class_id": 0, "confidence": 0.9,
                 "x": round(x), "y": round(y), "width": 120, "height": 100},
                {"class": "ball", "class_id": 1, "confidence": 0.75,
                 "x": round(args.width - x - 80), "y": round(args.height / 3), "width": 80, "height": 80},
            ],
        }
        try:
            print(json.dumps(message), flush=True)
        except BrokenPipeError:
            return 0
        time.sleep(1 / args.rate)


if __name__ == "__main__":
    sys.exit(main())
