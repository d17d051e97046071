#!/usr/bin/env python3
"""Measures the Python package against the library and the tool (a script, not a test).

1. A page traced from a NumPy array with arvelin.trace, against the library's own time
   for the same pixels from C++ (pixels_trace): the ratio should be at most 1.1.
2. The batch runner over 200 icons on a local cluster of two workers, against the
   tool's throughput in one call over the same files: the ratio should be at least 0.8.
   Reported with the cluster running already, and end to end with its start.

usage: PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py \\
           build/release/bench/pixels_trace build/release/cmd/arvelin/arvelin
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

import arvelin
from arvelin import batch

REPEATS = 5
# Files per task tried by the batch measurement.
GROUP_SIZES = (batch.files_per_task(200, 2), 8, 50)


def page(width=2480, height=3508, seed=1):
    """A text-like A4 page at 300 dpi: lines of glyph-sized blobs with holes."""
    rng = np.random.default_rng(seed)
    grey = np.full((height, width), 255, dtype=np.uint8)
    y, x = np.mgrid[0:40, 0:32]
    glyphs = []
    for _ in range(40):
        cx, cy, r = rng.uniform(10, 22), rng.uniform(12, 28), rng.uniform(7, 12)
        d = np.hypot(x - cx, y - cy)
        g = (d < r) & (d > r - rng.uniform(2, 5))
        g[rng.integers(5, 30) : rng.integers(31, 40), rng.integers(3, 14) : rng.integers(15, 20)] = True
        glyphs.append(g)
    for top in range(150, height - 150, 60):
        for left in range(150, width - 150, 34):
            if rng.random() < 0.15:
                continue
            grey[top : top + 40, left : left + 32][glyphs[rng.integers(len(glyphs))]] = 0
    return grey


def best_of(fn, repeats=REPEATS):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def page_from_numpy(pixels_trace):
    grey = page()
    with tempfile.NamedTemporaryFile() as raw:
        raw.write(grey.tobytes())
        raw.flush()
        out = subprocess.run([pixels_trace, str(grey.shape[1]), str(grey.shape[0]), raw.name,
                              str(REPEATS)], check=True, capture_output=True, text=True).stdout
    library, length = float(out.split()[0]), int(out.split()[1])
    assert len(arvelin.trace(grey)) == length, "the package and the library disagree"
    python = best_of(lambda: arvelin.trace(grey))
    print(f"page {grey.shape[1]}x{grey.shape[0]} from NumPy: library {library:.3f} s, "
          f"arvelin.trace {python:.3f} s, ratio {python / library:.3f} (goal <= 1.1)")


def icons(folder, count=200):
    sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "python" / "tests"))
    from pngwrite import icon, write_png

    for i in range(count):
        write_png(folder / f"icon{i:03}.png", icon(i, 64 + (i % 5) * 48))
    return sorted(str(p) for p in folder.glob("*.png"))


def batch_throughput(tool):
    from distributed import Client

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "icons").mkdir()
        files = icons(tmp / "icons")
        tool_time = best_of(
            lambda: subprocess.run([tool, "-C", *files], check=True, capture_output=True), 3)
        flags = {**batch.trace_flags(batch._flag_parser().parse_args(["x", "--out", "y"])),
                 "color": True}
        start = time.perf_counter()
        with batch._local_cluster(2) as cluster, Client(cluster) as client:
            started = time.perf_counter() - start
            client.wait_for_workers(2)
            runs = []
            for k in range(3 * len(GROUP_SIZES)):
                size = GROUP_SIZES[k % len(GROUP_SIZES)]
                pairs = [(f, str(tmp / f"out{k}" / (pathlib.Path(f).stem + ".svg"))) for f in files]
                t0 = time.perf_counter()
                failed = batch.run_on(client, batch._groups(pairs, size), flags, quiet=True)
                runs.append(time.perf_counter() - t0)
                assert not failed, failed
            each = [min(runs[i :: len(GROUP_SIZES)]) for i in range(len(GROUP_SIZES))]
        end_to_end = started + each[0]
    n = len(files)
    print(f"batch of {n} icons, 2 workers: tool {n / tool_time:.0f} files/s in one call")
    for size, took in zip(GROUP_SIZES, each):
        print(f"  runner, {size} files per task, cluster running: {n / took:.0f} files/s, "
              f"ratio {tool_time / took:.2f} (goal >= 0.8)")
    print(f"  runner end to end with the cluster's start ({started:.1f} s), default task size: "
          f"{n / end_to_end:.0f} files/s, ratio {tool_time / end_to_end:.2f}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    page_from_numpy(os.path.abspath(sys.argv[1]))
    batch_throughput(os.path.abspath(sys.argv[2]))


if __name__ == "__main__":
    main()
