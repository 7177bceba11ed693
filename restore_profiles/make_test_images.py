#!/usr/bin/env python3
"""Writes the small test images of the sample restore profiles and prints the size and
SHA-256 lines their profile.yaml carries. The images are deterministic stand-ins (a
header, then pseudo-random bytes), not firmware: a real profile ships the maker's images.
Run from anywhere: python3 restore_profiles/make_test_images.py"""
import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))

IMAGES = [
    # (path, size, first bytes)
    ("quellon_wardlet/images/esp32_bootloader.bin", 8192, b"\xe9\x03\x02\x20"),
    ("quellon_wardlet/images/esp32_app.bin", 41460, b"\xe9\x05\x02\x20"),
    ("quellon_wardlet/images/we2_firmware.img", 70000, b"WE2IMG\x00\x01"),
]


def pattern(size, seed):
    """Bytes of a 32-bit linear congruential generator; contains 0xC0 and 0xDB often enough
    to exercise SLIP escaping."""
    state = seed
    out = bytearray()
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((state >> 16) & 0xFF)
    return bytes(out)


for index, (path, size, head) in enumerate(IMAGES):
    data = (head + pattern(size, 2026 + index))[:size]
    full = os.path.join(HERE, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as out:
        out.write(data)
    print(f"{path}: size {size}, sha256 {hashlib.sha256(data).hexdigest()}")
