#!/usr/bin/env python3
"""Writes the small image fixtures and fuzz seeds. Run from the repository root:
    python3 tests/data/make_images.py
The files are committed; rerunning reproduces them byte for byte."""

import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
IMAGES = ROOT / "tests/data/images"
PNG_SEEDS = ROOT / "fuzz/corpus/fuzz_png"
BMP_SEEDS = ROOT / "fuzz/corpus/fuzz_bmp"


def chunk(kind, body):
    data = kind + body
    return struct.pack(">I", len(body)) + data + struct.pack(">I", zlib.crc32(data))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prev, bpp):
    out = bytearray()
    for i, v in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((v - pred) & 0xFF)
    return bytes([kind]) + bytes(out)


def png(width, height, depth, color_type, rows, extra=b"", filters=None, tail=b""):
    """rows: packed, unfiltered scanlines. Filters cycle through `filters` (default none).
    `extra` chunks go before the image data, `tail` chunks after it."""
    bpp = max(1, depth * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type] // 8)
    raw = bytearray()
    prev = bytes(len(rows[0])) if rows else b""
    for y, row in enumerate(rows):
        kind = filters[y % len(filters)] if filters else 0
        raw += filter_row(kind, row, prev, bpp)
        prev = row
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + tail + chunk(b"IEND", b""))


def bmp(width, height, bpp, rows, palette=(), header_size=40, compression=0, masks=(),
        stream=None):
    """rows in file order, unpadded; palette as (R, G, B) triples. A 12-byte header is the
    OS/2 1.x one; other sizes hold as much of the 40-byte layout and its masks as fits.
    `stream` (run-length data, a PNG file) stands in place of the rows."""
    if header_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bpp)
    else:
        info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bpp, compression, 0,
                           2835, 2835, len(palette), 0)
        if header_size == 40:
            info += b"".join(struct.pack("<I", m) for m in masks)
        else:
            info += b"".join(struct.pack("<I", m) for m in (list(masks) + [0] * 4)[:4])
            info = (info + bytes(max(0, header_size - len(info))))[:header_size]
    entry = (lambda r, g, b: bytes([b, g, r])) if header_size == 12 else \
        (lambda r, g, b: bytes([b, g, r, 0]))
    info += b"".join(entry(r, g, b) for r, g, b in palette)
    pixels = stream if stream is not None else b"".join(r + bytes(-len(r) % 4) for r in rows)
    offset = 14 + len(info)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + pixels


def main():
    for d in (IMAGES, PNG_SEEDS, BMP_SEEDS):
        d.mkdir(parents=True, exist_ok=True)

    # 13 x 10 RGB, compressed, every filter type; pixel formula checked by the decoder test.
    rows = [bytes(v & 0xFF for x in range(13)
                  for v in (x * 19 + y, y * 23 + x * x, x ^ (y * 7))) for y in range(10)]
    (IMAGES / "filters_rgb8.png").write_bytes(png(13, 10, 8, 2, rows, filters=[0, 1, 2, 3, 4]))

    # 4096 x 4096 zero bits, compressed about 1020 to 1 and split over three IDAT chunks:
    # close to the most that deflate can do, so it tests the decoder's bound on that ratio.
    z = zlib.compress(bytes(4096 // 8 + 1) * 4096, 9)
    third = len(z) // 3
    idats = b"".join(chunk(b"IDAT", part) for part in (z[:third], z[third:2 * third], z[2 * third:]))
    (IMAGES / "zeros_4096_1bit.png").write_bytes(
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4096, 4096, 1, 0, 0, 0, 0)) +
        idats + chunk(b"IEND", b""))

    # A 3 x 2 RGB picture (samples 1 to 18) whose compressed text and colour profile each
    # inflate to 17 MiB, past what a PNG library keeps for such chunks.
    bomb = zlib.compress(bytes(17 << 20), 9)
    (IMAGES / "inflating_chunks.png").write_bytes(
        png(3, 2, 8, 2, [bytes(range(1, 10)), bytes(range(10, 19))],
            chunk(b"iCCP", b"icc\0\0" + bomb) + chunk(b"zTXt", b"Comment\0\0" + bomb)))

    seeds = {
        "filters_rgb8.png": (IMAGES / "filters_rgb8.png").read_bytes(),
        "grey1.png": png(10, 2, 1, 0, [bytes([0b10110010, 0b01000000])] * 2),
        "palette2_trns.png": png(5, 1, 2, 3, [bytes([0b00011011, 0b00000000])],
                                 chunk(b"PLTE", bytes(range(12))) + chunk(b"tRNS", b"\x40\x80")),
        "grey16_trns.png": png(2, 1, 16, 0, [struct.pack(">HH", 1, 2)],
                               chunk(b"tRNS", struct.pack(">H", 2))),
        "rgba16.png": png(1, 2, 16, 6, [struct.pack(">HHHH", 1, 2, 3, 4)] * 2, filters=[1, 4]),
        # Ancillary chunks of every sort: sound, empty, repeated, unknown, after the data.
        "ancillary.png": png(4, 2, 8, 3, [bytes([0, 1, 2, 1])] * 2,
                             chunk(b"eXIf", b"") + chunk(b"gAMA", struct.pack(">I", 45455)) * 2 +
                             chunk(b"PLTE", bytes(range(9))) + chunk(b"tRNS", b"\x80") +
                             chunk(b"tEXt", b"Title\0x") + chunk(b"prVt", b""),
                             tail=chunk(b"tIME", b"") + chunk(b"zTXt", b"k\0\0junk")),
    }
    for name, data in seeds.items():
        (PNG_SEEDS / name).write_bytes(data)

    sixteen = [(i * 16, 255 - i * 16, i * 5) for i in range(16)]
    # The 7 x 3 picture of palette indices 7 6 5 4 3 4 3 / 5 5 0 0 0 0 6 / 1 1 1 1 2 3 4
    # (bottom row first) with every kind of run-length code.
    rle8 = bytes([0, 4, 7, 6, 5, 4, 0, 3, 3, 4, 3, 0, 0, 0, 2, 5, 4, 0, 1, 6, 0, 0,
                  4, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 1])
    rle4 = bytes([0, 4, 0x76, 0x54, 3, 0x34, 0, 0, 2, 0x55, 4, 0x00, 1, 0x60, 0, 0,
                  0, 5, 0x11, 0x11, 0x20, 0, 2, 0x34, 0, 1])
    bmps = {
        "pal1.bmp": bmp(10, 2, 1, [bytes([0x80, 0x40]), bytes([0x55, 0xC0])],
                        palette=[(0, 0, 0), (255, 255, 255)]),
        "pal8_topdown.bmp": bmp(3, -2, 8, [bytes([0, 1, 2]), bytes([2, 1, 0])],
                                palette=[(1, 2, 3), (4, 5, 6), (7, 8, 9)]),
        "rgb24.bmp": bmp(2, 2, 24, [bytes(range(6)), bytes(range(6, 12))]),
        "rgba32_v5.bmp": bmp(2, 1, 32, [bytes(range(8))], header_size=124, compression=3,
                             masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
        # Variants that other programs write.
        "os2_core_pal4.bmp": bmp(5, 2, 4, [bytes([0x01, 0x23, 0x40]), bytes([0xfe, 0xdc, 0xb0])],
                                 palette=sixteen, header_size=12),
        "os2_core_rgb24.bmp": bmp(2, 2, 24, [bytes(range(6)), bytes(range(6, 12))],
                                  header_size=12),
        "os2_16_pal8.bmp": bmp(3, 2, 8, [bytes([0, 1, 2]), bytes([2, 1, 0])],
                               palette=sixteen * 16, header_size=16),
        "os2_64_rle4.bmp": bmp(7, 3, 4, [], palette=sixteen, header_size=64, compression=2,
                               stream=rle4),
        "pal1_long_palette.bmp": bmp(10, 2, 1, [bytes([0x80, 0x40]), bytes([0x55, 0xC0])],
                                     palette=sixteen[:5]),
        "rle8.bmp": bmp(7, 3, 8, [], palette=sixteen[:8], compression=1, stream=rle8),
        "rle8_unwritten.bmp": bmp(7, 3, 8, [], palette=sixteen[:8], compression=1,
                                  stream=bytes([2, 1, 0, 2, 3, 1, 1, 2, 0, 0, 0, 1])),
        "rle4_unwritten.bmp": bmp(7, 3, 4, [], palette=sixteen, compression=2,
                                  stream=bytes([2, 0x11, 0, 2, 3, 1, 1, 0x22, 0, 0, 0, 1])),
        # Rows coded at their padded width (8 pixels here): runs end inside the padding.
        "rle8_padded_rows.bmp": bmp(5, 2, 8, [], palette=sixteen[:8], compression=1,
                                    stream=bytes([2, 1, 3, 2, 3, 0, 0, 0, 0, 6, 3, 3, 3, 3, 0, 9,
                                                  2, 0, 0, 0, 0, 1])),
        "rle4_padded_rows.bmp": bmp(3, 2, 4, [], palette=sixteen[:8], compression=2,
                                    stream=bytes([8, 0x12, 0, 0, 0, 5, 0x33, 0x0f, 0xf0, 0,
                                                  3, 0, 0, 1])),
        # A palette of 3 entries, ended by the pixel data.
        "os2_core_short_palette.bmp": bmp(5, 2, 4, [bytes([0x01, 0x23, 0x40]),
                                                    bytes([0xfe, 0xdc, 0xb0])],
                                          palette=sixteen[:3], header_size=12),
        "rgb555.bmp": bmp(3, 2, 16, [bytes([0x21, 0x04, 0xff, 0x7f, 0x00, 0x80])] * 2),
        "rgb565.bmp": bmp(3, 2, 16, [bytes([0x21, 0x04, 0xff, 0xff, 0x00, 0xf8])] * 2,
                          compression=3, masks=(0xF800, 0x7E0, 0x1F)),
        "argb4444.bmp": bmp(2, 1, 16, [bytes([0x12, 0x34, 0xcd, 0xab])], compression=6,
                            masks=(0xF00, 0xF0, 0xF, 0xF000)),
        "xbgr32.bmp": bmp(2, 1, 32, [bytes(range(8))], compression=3,
                          masks=(0xFF, 0xFF00, 0xFF0000)),
        "argb2101010_h56.bmp": bmp(2, 1, 32, [bytes(range(8))], header_size=56, compression=6,
                                   masks=(0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)),
        "rgb111110_h52.bmp": bmp(2, 1, 32, [bytes(range(8))], header_size=52, compression=3,
                                 masks=(0xFFE00000, 0x1FFC00, 0x3FF)),
        "png_inside.bmp": bmp(1, 1, 0, [], compression=5,
                              stream=png(5, 1, 2, 3, [bytes([0b00011011, 0b00000000])],
                                         chunk(b"PLTE", bytes(range(12))))),
    }
    for name, data in bmps.items():
        (BMP_SEEDS / name).write_bytes(data)


if __name__ == "__main__":
    main()
