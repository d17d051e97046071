#!/usr/bin/env python3
"""Whole runs of arvelin on pictures that are costly to trace, against two goals.

  time:   a one-pixel checkerboard strip of 100,000 x 10 and a one-pixel checkerboard
          of 4000 x 4000 each traced in under 10 s (wall clock);
  memory: random noise of 1000, 2000, 4000 and 8000 pixels square (1 to 64 megapixels),
          the A4 page and a sheet of 4 x 4 such pages (139 megapixels) each traced with a
          peak resident size of at most the bitmap plus 3 times the document written;
  long path: a one-pixel square spiral of 8001 x 8001, whose outline is one path of 64
          million points, traced in under 10 s with a peak resident size of at most 64
          bytes a point of that path. On the single page the program's own few
          megabytes (what `arvelin --version` takes) weigh as much as the picture; the
          sheet shows how memory grows with the picture.

Each picture is traced --runs times (the median is reported) with /usr/bin/time. With
--baseline, a second arvelin binary (an older build, say) is run on the same pictures,
so that one table shows before and after; the documents of both must be the same.

    python3 bench/costly_runs.py [--build DIR] [--work DIR] [--runs N] [--baseline BIN]
                                 [--baseline-runs N]
"""

import argparse
import re
import statistics
import struct
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
TIME_LIMIT = 10.0
MEMORY_FACTOR = 3
BYTES_PER_POINT = 64


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    width, height = struct.unpack(">II", head[16:24])
    return width, height


def bitmap_bytes(width, height):
    return (width + 63) // 64 * 8 * height


def spiral_outline_points(size):
    """Points of the outline of make_bench_images' square spiral of size x size.

    Ring d (d even, side size - 2d) is black but for the pixel that opens it, the ring
    between (d odd) white but for the pixel that joins the rings on either side. The
    pixels form one chain, whose outline has two points a pixel and two more."""
    pixels = 0
    for d in range(size):
        side = size - 2 * d
        if side < 1:
            break
        if d % 2 == 0:
            pixels += 4 * (side - 1) - 1 if side > 1 else 1
        elif side > 1:
            pixels += 1
    return 2 * pixels + 2


def timed(cmd):
    out = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    def field(name):
        m = re.search(name + r": ([\d.:]+)", out.stderr)
        if not m:
            sys.exit(f"failed: {' '.join(map(str, cmd))}\n{out.stderr}")
        return m.group(1)
    wall = field(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\)").split(":")
    seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(wall)))
    cpu = float(field(r"User time \(seconds\)")) + float(field(r"System time \(seconds\)"))
    return out.returncode, seconds, cpu, int(field(r"Maximum resident set size \(kbytes\)")) * 1024


def measure(binary, image, out, runs):
    results = [timed([str(binary), str(image), "-o", str(out)]) for _ in range(runs)]
    if any(r[0] != 0 for r in results):
        sys.exit(f"{binary} failed on {image}")
    return (statistics.median(r[1] for r in results), statistics.median(r[2] for r in results),
            statistics.median(r[3] for r in results), out.stat().st_size)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", type=Path, default=REPO / "build" / "release")
    ap.add_argument("--work", type=Path, default=REPO / "build" / "bench-work")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--baseline", type=Path, help="another arvelin binary to run alongside")
    ap.add_argument("--baseline-runs", type=int, default=1,
                    help="runs of the baseline (an old build may take minutes per picture)")
    args = ap.parse_args()

    build = args.build.resolve()
    subprocess.run(["cmake", "--build", str(build), "--target", "arvelin", "make_bench_images"],
                   check=True, stdout=subprocess.DEVNULL)
    images = args.work.resolve() / "images"
    if not (images / "spiral8001.png").exists():
        subprocess.run([str(build / "bench" / "make_bench_images"), "--large", str(images)],
                       check=True)
    out = args.work.resolve() / "out"
    out.mkdir(parents=True, exist_ok=True)

    binaries = [("after", build / "cmd" / "arvelin" / "arvelin")]
    if args.baseline:
        binaries.insert(0, ("before", args.baseline.resolve()))

    # The program alone, which every run costs whatever the picture.
    alone = {label: timed([str(binary), "--version"])[3] for label, binary in binaries}
    jobs = [("strip", "time"), ("checker", "time"), ("noise1000", "memory"), ("noise", "memory"),
            ("noise4000", "memory"), ("noise8000", "memory"), ("page", "information"),
            ("sheet", "memory"), ("spiral8001", "long path")]
    print(f"{'picture':10} {'binary':7} {'wall':>9} {'cpu':>9} {'peak RSS':>10} {'document':>10}  goal")
    ok = True
    for name, goal in jobs:
        image = images / f"{name}.png"
        width, height = png_size(image)
        for label, binary in binaries:
            runs = args.runs if label == "after" else args.baseline_runs
            wall, cpu, rss, doc = measure(binary, image, out / f"{name}-{label}.svg", runs)
            if goal == "time":
                met = wall < TIME_LIMIT
                verdict = f"wall < {TIME_LIMIT:.0f} s: {'ok' if met else 'MISSED'}"
            elif goal == "long path":
                points = spiral_outline_points(width)
                per_point = rss / points
                met = wall < TIME_LIMIT and per_point <= BYTES_PER_POINT
                verdict = (f"wall < {TIME_LIMIT:.0f} s, RSS <= {BYTES_PER_POINT} B x {points} points: "
                           f"{'ok' if met else 'MISSED'} ({per_point:.1f} B a point)")
            else:
                limit = bitmap_bytes(width, height) + MEMORY_FACTOR * doc
                used, what = rss, "RSS"
                if goal == "information":
                    used, what = rss - alone[label], "RSS - program alone"
                met = used <= limit
                outcome = "ok" if met else "MISSED"
                if goal == "information":
                    met, outcome = True, "over" if used > limit else "under"
                verdict = (f"{what} <= bitmap + {MEMORY_FACTOR} x document = {limit / 2**20:.1f} MB: "
                           f"{outcome} ({(used - bitmap_bytes(width, height)) / doc:.2f} x)")
            if label == "after":
                ok = ok and met
                before = out / f"{name}-before.svg"
                if args.baseline and before.read_bytes() != (out / f"{name}-after.svg").read_bytes():
                    print(f"  {name}: the documents differ")
                    ok = False
            print(f"{name:10} {label:7} {wall:7.2f} s {cpu:7.2f} s {rss / 2**20:7.1f} MB "
                  f"{doc / 2**20:7.1f} MB  {verdict}")
    for label, rss in alone.items():
        print(f"program alone ({label}, --version): peak RSS {rss / 2**20:.1f} MB")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
