#!/usr/bin/python3
"""Stands in for `ffmpeg` on quorvex's PATH in preview_relay.sh's latency run: runs the real
ffmpeg with the same arguments, passes its output through unchanged and logs, for every
JPEG part, the monotonic time it left the converter and its MD5 to $RELAY_TAP_LOG.
"""
import hashlib
import os
import signal
import subprocess
import sys
import time


def main():
    converter = subprocess.Popen(["/usr/bin/ffmpeg", *sys.argv[1:]], stdout=subprocess.PIPE)
    signal.signal(signal.SIGTERM, lambda *_: (converter.terminate(), sys.exit(0)))
    source, sink = converter.stdout, sys.stdout.buffer
    with open(os.environ["RELAY_TAP_LOG"], "w") as log:
        while True:
            head = b""
            while not head.endswith(b"\r\n\r\n"):
                byte = source.read(1)
                if not byte:
                    return converter.wait()
                head += byte
            length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                          if line.lower().startswith(b"content-length:"))
            frame = source.read(length)
            sink.write(head + frame)
            sink.flush()
            log.write(f"{time.monotonic()} {hashlib.md5(frame).hexdigest()}\n")
            log.flush()


if __name__ == "__main__":
    sys.exit(main())
