"""A small PNG reader for the tests: non-interlaced grey, RGB, palette, grey+alpha and
RGBA at 8 or 16 bits, into NumPy arrays of the samples as stored."""

import struct
import zlib

import numpy as np

_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def _unfilter(raw, height, row_bytes, bpp):
    out = np.zeros((height, row_bytes), dtype=np.uint8)
    prev = np.zeros(row_bytes, dtype=np.int32)
    pos = 0
    for y in range(height):
        kind = raw[pos]
        line = np.frombuffer(raw, dtype=np.uint8, count=row_bytes, offset=pos + 1).astype(np.int32)
        pos += 1 + row_bytes
        cur = np.zeros(row_bytes, dtype=np.int32)
        for x in range(row_bytes):
            a = cur[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else b if pb <= pc else c
            cur[x] = (line[x] + p) & 0xFF
        out[y] = cur
        prev = cur
    return out


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, palette, trns = 8, b"", None, None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = np.frombuffer(body, dtype=np.uint8).reshape(-1, 3)
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
    assert interlace == 0 and depth in (8, 16)
    channels = _CHANNELS[colour]
    sample = depth // 8
    rows = _unfilter(zlib.decompress(idat), height, width * channels * sample, channels * sample)
    if sample == 2:
        pixels = rows.view(">u2").astype(np.uint16)
    else:
        pixels = rows
    pixels = pixels.reshape(height, width, channels)
    if colour == 3:
        rgb = palette[pixels[:, :, 0]]
        if trns is None:
            return rgb
        alpha = np.full(len(palette), 255, dtype=np.uint8)
        alpha[: len(trns)] = np.frombuffer(trns, dtype=np.uint8)
        return np.dstack([rgb, alpha[pixels[:, :, 0]]])
    assert trns is None, "tRNS outside palettes is not read here"
    return pixels[:, :, 0] if channels == 1 else pixels
