#!/usr/bin/env python3
"""Stress run: traces a few hundred generated images of mixed kinds in one
arvelin call and checks that

  * every output equals, byte for byte, the output of a single-file run, and
  * the peak memory of the batch stays within the sum of the peaks of the
    largest single jobs that can run at once (one per processor available).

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


def write_bmp8(path, width, height, rows, palette):
    stride = (width + 3) & ~3
    pixels = b"".join(bytes(r) + b"\0" * (stride - width) for r in reversed(rows))  # bottom-up
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 54 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, len(palette), 0)
    with open(path, "wb") as f:
        f.write(header + info + table + pixels)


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
    # Mostly small pictures, and now and then a large one, so that the jobs
    # running together differ in size.
    low, high = (1000, 1600) if index % 50 == 7 else (8, 400)
    width, height = rng.randint(low, high), rng.randint(low, high)
    mask = shapes(rng, width, height)
    kind = index % 5
    if kind == 4:
        write_bmp8(path_base + ".bmp", width, height, [list(row) for row in mask], PALETTE)
        return path_base + ".bmp"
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

        def timed(args):
            """Runs arvelin under /usr/bin/time; returns (status, seconds, peak KiB, stderr)."""
            start = time.monotonic()
            p = subprocess.run(["/usr/bin/time", "-f", "%M", arvelin] + flags + args, cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            seconds = time.monotonic() - start
            lines = p.stderr.strip().splitlines()
            return p.returncode, seconds, int(lines[-1]), "\n".join(lines[:-1])

        status, batch_seconds, batch_peak, err = timed(names)
        if status != 0:
            print("batch run failed:", err)
            return 1
        batch_out = {}
        for name in names:
            with open(os.path.join(work, os.path.splitext(name)[0] + ".svg"), "rb") as f:
                batch_out[name] = f.read()

        peaks = []
        mismatches = 0
        single_seconds = 0.0
        single_out = os.path.join(work, "single.svg")
        for name in names:
            if os.path.exists(single_out):
                os.remove(single_out)
            status, seconds, peak, err = timed(["-o", single_out, name])
            single_seconds += seconds
            peaks.append(peak)
            if status != 0:
                mismatches += 1
                print("single run failed:", name, err)
                continue
            with open(single_out, "rb") as f:
                if f.read() != batch_out[name]:
                    mismatches += 1
                    print("differs:", name)

        # The program runs one file per processor it may use, so at most this
        # many of the single jobs are in memory together.
        n = min(len(os.sched_getaffinity(0)), len(names))
        bound = sum(sorted(peaks, reverse=True)[:n])
        print("files: %d (%s), %d at once" % (len(names), "colour layers" if args.color else "monochrome", n))
        print("batch: %.2f s, peak %d KiB; single runs: %.2f s in all, largest peak %d KiB"
              % (batch_seconds, batch_peak, single_seconds, max(peaks)))
        print("largest %d single peaks sum to %d KiB (batch peak is %.0f%% of that)"
              % (n, bound, 100.0 * batch_peak / bound))
        print("outputs differing from single runs: %d" % mismatches)
        ok = mismatches == 0 and batch_peak <= bound
        print("stress:", "ok" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
