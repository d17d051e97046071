#!/usr/bin/env python3
"""Stress run: traces a few hundred generated images of mixed kinds in one
arvelin call and checks that

  * every output equals, byte for byte, the output of a single-file run, and
  * the peak memory of the batch stays within the sum of the largest single
    jobs that can run at once (one per logical processor), plus a margin.

usage: bench/stress.py ARVELIN [--count N] [--color]
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, color_type, rows, palette=None):
    depth = 8
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0))
    if palette:
        out += png_chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    out += png_chunk(b"IDAT", zlib.compress(raw, 6)) + png_chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def write_bmp24(path, width, height, rows):
    stride = (width * 3 + 3) & ~3
    pixels = b""
    for r in reversed(rows):  # bottom-up
        line = bytes(r)
        pixels += line + b"\0" * (stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def shapes(rng, width, height):
    """A mask of random discs, rings and boxes."""
    mask = [[0] * width for _ in range(height)]
    for _ in range(rng.randint(1, 12)):
        cx, cy = rng.randrange(width), rng.randrange(height)
        r = rng.randint(2, max(3, min(width, height) // 3))
        kind = rng.randrange(3)
        label = rng.randint(1, 5)
        for y in range(max(0, cy - r), min(height, cy + r + 1)):
            for x in range(max(0, cx - r), min(width, cx + r + 1)):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if kind == 0 and d <= r * r:
                    mask[y][x] = label
                elif kind == 1 and (r - 2) ** 2 <= d <= r * r:
                    mask[y][x] = label
                elif kind == 2:
                    mask[y][x] = label
    return mask


PALETTE = [(255, 255, 255), (0, 0, 0), (200, 30, 30), (30, 160, 60), (40, 60, 200), (240, 200, 20)]


def make_image(rng, path_base, index):
    width, height = rng.randint(8, 400), rng.randint(8, 400)
    mask = shapes(rng, width, height)
    kind = index % 4
    if kind == 0:
        rows = [[0 if v else 255 for v in row] for row in mask]
        write_png(path_base + ".png", width, height, 0, rows)
        return path_base + ".png"
    if kind == 1:
        rows = [list(row) for row in mask]
        write_png(path_base + ".png", width, height, 3, rows, PALETTE)
        return path_base + ".png"
    if kind == 2:
        rows = []
        for row in mask:
            line = []
            for v in row:
                line += list(PALETTE[v]) + ([255] if v else [0])
            rows.append(line)
        write_png(path_base + ".png", width, height, 6, rows)
        return path_base + ".png"
    rows = []
    for row in mask:
        line = []
        for v in row:
            r, g, b = PALETTE[v]
            line += [b, g, r]
        rows.append(line)
    write_bmp24(path_base + ".bmp", width, height, rows)
    return path_base + ".bmp"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("arvelin")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--color", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    arvelin = os.path.abspath(args.arvelin)
    rng = random.Random(args.seed)
    flags = ["-C"] if args.color else []

    work = tempfile.mkdtemp(prefix="arvelin-stress-")
    try:
        names = [os.path.basename(make_image(rng, os.path.join(work, "img%04d" % i), i)) for i in range(args.count)]

        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", arvelin] + flags + names, cwd=work,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        batch_seconds = time.monotonic() - start
        batch_peak = int(proc.stderr.strip().splitlines()[-1])
        if proc.returncode != 0:
            print("batch run failed:", proc.stderr)
            return 1

        peaks = []
        mismatches = 0
        single_seconds = 0.0
        for name in names:
            batch_out = os.path.join(work, os.path.splitext(name)[0] + ".svg")
            single_out = os.path.join(work, "single.svg")
            start = time.monotonic()
            p = subprocess.run(["/usr/bin/time", "-f", "%M", arvelin] + flags + ["-o", single_out, name], cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            single_seconds += time.monotonic() - start
            peaks.append(int(p.stderr.strip().splitlines()[-1]))
            with open(batch_out, "rb") as a, open(single_out, "rb") as b:
                if a.read() != b.read():
                    mismatches += 1
                    print("differs:", name)

        n = os.cpu_count() or 1
        bound = sum(sorted(peaks, reverse=True)[:n])
        print("files: %d (%s)" % (len(names), "colour layers" if args.color else "monochrome"))
        print("batch: %.2f s, peak %d KiB; single runs: %.2f s in all" % (batch_seconds, batch_peak, single_seconds))
        print("largest %d single peaks sum to %d KiB" % (n, bound))
        print("outputs differing from single runs: %d" % mismatches)
        ok = mismatches == 0 and batch_peak <= bound * 1.25
        print("stress:", "ok" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
