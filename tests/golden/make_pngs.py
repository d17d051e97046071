#!/usr/bin/env python3
"""Writes the PNG inputs of the golden tests and the README sample.

Only the standard library is used (zlib and struct), so the inputs can be
remade anywhere byte for byte. Run from anywhere:

    python3 tests/golden/make_pngs.py

It writes tests/golden/mono/*.png (plus a <case>.args file where a case runs
with flags) and samples/sample.png. The expected SVGs are not touched.
"""
import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
MONO = ROOT / "tests" / "golden" / "mono"
SAMPLES = ROOT / "samples"


# ---------------------------------------------------------------- PNG writing

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, color_type, bit_depth, rows, palette=None, trns=None):
    """rows: list of bytes objects, each one scanline without its filter byte."""
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0))
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += chunk(b"tRNS", bytes(trns))
    raw = b"".join(b"\x00" + r for r in rows)
    out += chunk(b"IDAT", zlib.compress(raw, 9))
    out += chunk(b"IEND", b"")
    return out


def gray8(width, height, value):
    """value(x, y) -> 0..255"""
    return png(width, height, 0, 8, [bytes(value(x, y) for x in range(width)) for y in range(height)])


def gray16(width, height, value):
    rows = []
    for y in range(height):
        rows.append(b"".join(struct.pack(">H", value(x, y)) for x in range(width)))
    return png(width, height, 0, 16, rows)


def rgba8(width, height, value):
    """value(x, y) -> (r, g, b, a), not premultiplied"""
    rows = []
    for y in range(height):
        rows.append(b"".join(bytes(value(x, y)) for x in range(width)))
    return png(width, height, 6, 8, rows)


def rgb8(width, height, value):
    rows = []
    for y in range(height):
        rows.append(b"".join(bytes(value(x, y)) for x in range(width)))
    return png(width, height, 2, 8, rows)


def paletted(width, height, palette, index):
    rows = [bytes(index(x, y) for x in range(width)) for y in range(height)]
    return png(width, height, 3, 8, rows, palette=palette)


# ------------------------------------------------------------------- shapes
# A shape is a function inside(x, y) over real coordinates, y down.

def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y):
                if x < ax + (y - ay) * (bx - ax) / (by - ay):
                    hit = not hit
        return hit
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, *holes):
    return lambda x, y: a(x, y) and not any(h(x, y) for h in holes)


def star(cx, cy, r_out, r_in, points=5, turn=-math.pi / 2):
    pts = []
    for i in range(points * 2):
        r = r_out if i % 2 == 0 else r_in
        a = turn + i * math.pi / points
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(pts)


def coverage(shape, x, y, n=4):
    """Fraction of pixel (x, y) covered, by n x n point sampling."""
    hits = 0
    for j in range(n):
        for i in range(n):
            if shape(x + (i + 0.5) / n, y + (j + 0.5) / n):
                hits += 1
    return hits / (n * n)


def ink(shape, n=4):
    """Grey value of black ink on white paper, antialiased."""
    return lambda x, y: round(255 * (1 - coverage(shape, x, y, n)))


# -------------------------------------------------------------------- cases

def glyphs():
    a_outer = polygon([(6, 58), (22, 6), (30, 6), (46, 58), (37, 58), (33, 45), (19, 45), (15, 58)])
    a_hole = polygon([(21, 37), (31, 37), (26, 19)])
    o = minus(disc(66, 32, 16), disc(66, 32, 8))
    plus = union(rect(79, 28, 99, 36), rect(85, 19, 93, 45))
    return minus(a_outer, a_hole), o, plus


def sample_shape():
    ring = minus(disc(100, 100, 92), disc(100, 100, 76))
    body = minus(star(100, 104, 66, 28), disc(100, 104, 12))
    corners = union(*(rect(x, y, x + 14, y + 14) for x, y in ((4, 4), (182, 4), (4, 182), (182, 182))))
    return union(ring, body, corners)


def cases():
    a, o, plus = glyphs()
    all_glyphs = union(a, o, plus)
    ring = minus(disc(24, 24, 20), disc(24, 24, 10))

    yield "blank", rgb8(16, 12, lambda x, y: (255, 255, 255)), None
    yield "square", gray8(24, 24, ink(rect(8, 8, 16, 16))), None
    yield "ring", gray8(48, 48, ink(ring)), None
    yield "ring-nocurve", gray8(48, 48, ink(ring)), "-n"
    yield "glyphs", gray8(100, 64, ink(all_glyphs)), None
    yield "glyphs-corners", gray8(100, 64, ink(all_glyphs)), "-a 0 -O 0.5"
    # A ring whose hole is an octagon symmetric about both diagonals: joining its
    # segments ties in the last bit of the Bezier points, so the order in which the
    # curve point is evaluated decides which runs are joined.
    yield "ring-octagon-hole", gray8(26, 26, lambda x, y: 0 if 25 < (x - 12.5) ** 2 + (y - 12.5) ** 2 <= 100 else 255), None
    yield "checker", gray8(16, 16, lambda x, y: 0 if (x // 2 + y // 2) % 2 == 0 else 255), None
    yield "checker-white", gray8(16, 16, lambda x, y: 0 if (x // 2 + y // 2) % 2 == 0 else 255), "-z 1"

    # Specks of 1, 2, 3, 4 and 6 pixels: the default drops the first two.
    specks = union(rect(2, 2, 3, 3), rect(8, 2, 10, 3), polygon([(14, 2), (16, 2), (16, 4), (15, 4), (15, 3), (14, 3)]),
                   rect(20, 2, 22, 4), rect(26, 2, 29, 4), disc(10, 14, 4))
    yield "speckles", gray8(32, 20, ink(specks, 1)), None

    # Premultiplied alpha: a half-opaque pixel is dark, one a step below is not,
    # and light grey counts darker once it is partly transparent.
    def alpha(x, y):
        if 2 <= y < 14:
            if 2 <= x < 10:
                return (0, 0, 0, 0x80)
            if 12 <= x < 20:
                return (0, 0, 0, 0x7F)
            if 22 <= x < 30:
                return (200, 200, 200, 0x90)
        return (255, 255, 255, 0)
    yield "alpha", rgba8(32, 16, alpha), None

    # A slanted ramp cut at a quarter of full intensity.
    yield "ramp-k", gray8(64, 16, lambda x, y: min(255, max(0, x * 4 + y * 3 - 20))), "-k 0.25"

    yield "gray16-disc", gray16(32, 32, lambda x, y: round(65535 * (1 - coverage(disc(15.5, 16.5, 11), x, y)))), None

    pal = [(255, 255, 255), (0, 0, 0), (140, 20, 20), (170, 200, 255)]
    shapes = [(1, disc(10, 10, 7)), (2, rect(18, 4, 30, 16)), (3, polygon([(4, 30), (16, 18), (28, 30)]))]
    def index(x, y):
        for i, s in shapes:
            if s(x + 0.5, y + 0.5):
                return i
        return 0
    yield "palette", paletted(32, 32, pal, index), None


def main():
    MONO.mkdir(parents=True, exist_ok=True)
    for name, data, args in cases():
        (MONO / f"{name}.png").write_bytes(data)
        args_file = MONO / f"{name}.args"
        if args:
            args_file.write_text(args + "\n")
        elif args_file.exists():
            args_file.unlink()
    SAMPLES.mkdir(exist_ok=True)
    (SAMPLES / "sample.png").write_bytes(gray8(200, 200, ink(sample_shape())))


if __name__ == "__main__":
    main()
