#!/usr/bin/env python3
"""Renders icon.svg into the application icons: PNGs with rsvg-convert (librsvg2-bin), then
icon.ico and icon.icns, both of which simply carry PNG images."""
import pathlib
import struct
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
PNGS = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}


def render(name, size):
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size),
                    "-o", str(HERE / name), str(HERE / "icon.svg")], check=True)
    return (HERE / name).read_bytes()


def write_ico(images):
    # ICONDIR, one ICONDIRENTRY per image, then the PNG data; 256 is written as 0.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    (HERE / "icon.ico").write_bytes(header + entries + blobs)


def write_icns(images):
    # Element types holding PNG data: icp5 32 px, ic07 128 px, ic08 256 px.
    kinds = {32: b"icp5", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[size] + struct.pack(">I", 8 + len(data)) + data for size, data in images)
    (HERE / "icon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)


def main():
    images = [(size, render(name, size)) for name, size in PNGS.items()]
    write_ico(images)
    write_icns(images)


if __name__ == "__main__":
    main()
