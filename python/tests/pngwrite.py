"""Writes 8-bit PNG files for the tests."""

import struct
import zlib

import numpy as np


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png(path, pixels):
    """pixels: H x W uint8 grey or H x W x 3 uint8 RGB."""
    pixels = np.ascontiguousarray(pixels, dtype=np.uint8)
    height, width = pixels.shape[:2]
    colour = 2 if pixels.ndim == 3 else 0
    rows = pixels.reshape(height, -1)
    raw = b"".join(b"\0" + row.tobytes() for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)))
        f.write(_chunk(b"IDAT", zlib.compress(raw, 1)))
        f.write(_chunk(b"IEND", b""))


def icon(seed, size=64):
    """A picture of a few discs and bars in a handful of colours, different per seed."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:size, 0:size]
    img = np.full((size, size, 3), 255, dtype=np.uint8)
    colours = rng.integers(0, 200, size=(3, 3), dtype=np.uint8)
    for k in range(int(rng.integers(2, 8))):
        cx, cy = rng.integers(0, size, 2)
        r = rng.integers(size // 16 + 1, size // 4 + 2)
        img[np.hypot(x - cx, y - cy) < r] = colours[k % 3]
    for k in range(int(rng.integers(1, 4))):
        x0, y0 = rng.integers(0, size - 4, 2)
        img[y0 : y0 + 3, x0 : min(size, x0 + size // 2)] = colours[(k + 1) % 3]
    return img
