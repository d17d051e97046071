#!/usr/bin/env python3
"""Times arvelin against the floor (decode and threshold only) and two other tracers.

One hyperfine run times every command, so all ratios compare medians taken under the
same conditions; a second pass measures each command's peak memory with /usr/bin/time.
The peers are installed with npm into a scratch folder outside the repository.

    python3 bench/compare.py [--runs N] [--build DIR] [--work DIR] [--peers DIR] [--no-peers]
    python3 bench/compare.py --ab BASE=path/to/arvelin OTHER=path/to/arvelin ... [--runs N]
    python3 bench/compare.py --library [--runs N] [--build DIR]

With --ab, builds of arvelin are timed against each other instead: every round runs each
job once with every build, in an order that turns from round to round, so that a machine
busy with other work slows them all alike. The first build is the base of the ratios.

With --library, a trace through the library (bench/library_trace, which leaves the C
library's heap as its host sets it) is timed beside the tool on the page, the noise and
the 3000 x 3000 poster (-C), under the default heap and under MALLOC_TRIM_THRESHOLD_=65536
(what a Dask worker sets), interleaved as with --ab; the goal is at most 1.1 x the tool.
"""

import argparse
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
PEER_SOURCES = REPO / "bench" / "peers"
DECODED_PAGE_BYTES = 2480 * 3508  # 8-bit grey


def run(cmd, **kw):
    print("+", " ".join(str(c) for c in cmd), file=sys.stderr)
    subprocess.run(cmd, check=True, **kw)


def ensure_tools(build):
    for tool in ("hyperfine", "npm", "node"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing (apt-get install hyperfine nodejs npm)")
    if not Path("/usr/bin/time").exists():
        sys.exit("/usr/bin/time is missing (apt-get install time)")
    if build == REPO / "build" / "release":
        run(["cmake", "--preset", "release"], cwd=REPO, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", str(build), "--target", "arvelin", "make_bench_images",
         "arvelin_floor"], stdout=subprocess.DEVNULL)


def ensure_peers(peers):
    """Installs the pinned peer packages into `peers` unless they are there already."""
    peers.mkdir(parents=True, exist_ok=True)
    manifest = (PEER_SOURCES / "package.json").read_text()
    installed = peers / "package.json"
    if installed.exists() and installed.read_text() == manifest and (peers / "node_modules").exists():
        return
    installed.write_text(manifest)
    run(["npm", "install", "--no-audit", "--no-fund", "--loglevel=error"], cwd=peers)


def peak_rss_mb(cmd, cwd, env):
    out = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", cmd], cwd=cwd, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.stderr)
    if out.returncode != 0 or not m:
        sys.exit(f"failed: {cmd}\n{out.stderr}")
    return int(m.group(1)) / 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=10, help="runs per command (default 10)")
    ap.add_argument("--build", type=Path, default=REPO / "build" / "release")
    ap.add_argument("--work", type=Path, default=REPO / "build" / "bench-work",
                    help="images and outputs (default build/bench-work)")
    cache = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache"))
    ap.add_argument("--peers", type=Path, default=cache / "arvelin-bench" / "peers",
                    help="scratch folder for the npm peers (outside the repository)")
    ap.add_argument("--no-peers", action="store_true", help="time arvelin and the floor only")
    ap.add_argument("--ab", nargs="+", metavar="LABEL=BINARY",
                    help="time these builds of arvelin against each other, runs interleaved")
    ap.add_argument("--library", action="store_true",
                    help="time a trace through the library beside the tool, under two heaps")
    args = ap.parse_args()
    if args.ab:
        return compare_builds(args)
    if args.library:
        return compare_library(args)

    build = args.build.resolve()
    work = args.work.resolve()
    peers = args.peers.resolve()
    if peers == REPO or REPO in peers.parents:
        sys.exit("the peers go into a folder outside the repository")

    ensure_tools(build)
    arvelin = build / "cmd" / "arvelin" / "arvelin"
    floor = build / "bench" / "arvelin_floor"
    images = work / "images"
    if not (images / "poster.png").exists():
        run([str(build / "bench" / "make_bench_images"), str(images)])
    out = work / "out"
    out.mkdir(parents=True, exist_ok=True)
    icons_out = work / "icons"
    if icons_out.exists():
        shutil.rmtree(icons_out)
    shutil.copytree(images / "icons", icons_out)  # arvelin writes each icon's SVG beside it

    env = dict(os.environ)
    if not args.no_peers:
        ensure_peers(peers)
        env["NODE_PATH"] = str(peers / "node_modules")

    def peer(script, mode, name, image):
        return f"node {PEER_SOURCES / script} {mode} {images / image} {out / name}"

    # (label, command); labels name the rows of the report.
    commands = [
        ("page arvelin", f"{arvelin} {images / 'page.png'} -o {out / 'page.svg'}"),
        ("page floor", f"{floor} {images / 'page.png'}"),
        ("lineart arvelin", f"{arvelin} {images / 'lineart.png'} -o {out / 'lineart.svg'}"),
        ("lineart floor", f"{floor} {images / 'lineart.png'}"),
        ("logo arvelin -C", f"{arvelin} -C {images / 'logo.png'} -o {out / 'logo.svg'}"),
        ("logo floor", f"{floor} {images / 'logo.png'}"),
        ("icons arvelin (one call)", f"{arvelin} {icons_out}/*.png"),
        ("icons floor (once per icon)",
         f"for f in {images / 'icons'}/*.png; do {floor} \"$f\" >/dev/null; done"),
    ]
    if not args.no_peers:
        for image, mode in (("page", "binary"), ("lineart", "binary"), ("logo", "color")):
            commands.append((f"{image} imagetracerjs", peer("imagetracer.js", mode, f"{image}-it.svg", f"{image}.png")))
            commands.append((f"{image} vectorizer", peer("vectorizer.js", mode, f"{image}-vz.svg", f"{image}.png")))

    export = work / "hyperfine.json"
    hf = ["hyperfine", "--warmup", "1", "--runs", str(args.runs), "--style", "basic",
          "--export-json", str(export)]
    for label, cmd in commands:
        hf += ["-n", label, cmd]
    run(hf, env=env, cwd=work, stdout=subprocess.DEVNULL)
    results = {r["command"]: r for r in json.loads(export.read_text())["results"]}
    median = {label: results[label]["median"] for label, _ in commands}

    print(f"\n{'command':34} {'median':>10} {'peak RSS':>10}")
    peaks = {}
    for label, cmd in commands:
        peaks[label] = peak_rss_mb(cmd, work, env)
        print(f"{label:34} {median[label] * 1000:8.1f} ms {peaks[label]:7.1f} MB")

    print("\nratios of medians (target in brackets):")
    checks = []

    def ratio(name, num, den, target):
        value = median[num] / median[den]
        ok = value <= target
        checks.append(ok)
        print(f"  {name:44} {value:6.2f}  [<= {target}] {'ok' if ok else 'MISSED'}")

    for image in ("page", "lineart"):
        ratio(f"{image}: arvelin / floor", f"{image} arvelin", f"{image} floor", 2.5)
    if not args.no_peers:
        for image, ours in (("page", "page arvelin"), ("lineart", "lineart arvelin"), ("logo", "logo arvelin -C")):
            for p in ("imagetracerjs", "vectorizer"):
                print(f"  {image}: arvelin / {p:31} {median[ours] / median[f'{image} {p}']:6.2f}")
            faster = min(median[f"{image} imagetracerjs"], median[f"{image} vectorizer"])
            value = median[ours] / faster
            ok = value <= 0.5
            checks.append(ok)
            print(f"  {image + ': arvelin / faster peer':44} {value:6.2f}  [<= 0.5] {'ok' if ok else 'MISSED'}")
    ratio("icons: one call / floor once per icon", "icons arvelin (one call)", "icons floor (once per icon)", 1.0)
    limit = 3 * DECODED_PAGE_BYTES / (1024 * 1024)
    ok = peaks["page arvelin"] <= limit
    checks.append(ok)
    print(f"  {'page: peak RSS (MB)':44} {peaks['page arvelin']:6.1f}  [<= {limit:.1f}, 3x the decoded image] "
          f"{'ok' if ok else 'MISSED'}")
    return 0 if all(checks) else 1


def bench_images(build, work):
    images = work / "images"
    if not (images / "poster.png").exists():
        run(["cmake", "--build", str(build), "--target", "make_bench_images"], stdout=subprocess.DEVNULL)
        run([str(build / "bench" / "make_bench_images"), str(images)])
    return images


def timed_run(cmd, cwd, env=None):
    """Wall time, processor time (user and system, all threads) and minor page faults of
    one run: on a machine shared with other work the last two tell more of what a
    program itself costs."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, shell=True, check=True, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return wall, cpu, after.ru_minflt - before.ru_minflt


def compare_library(args):
    """A trace through the library beside the tool's, under the default heap and a
    host's trim threshold; every round runs each in an order that turns."""
    build = args.build.resolve()
    work = args.work.resolve()
    run(["cmake", "--build", str(build), "--target", "arvelin", "library_trace",
         "make_bench_images"], stdout=subprocess.DEVNULL)
    images = bench_images(build, work)
    out = work / "out"
    out.mkdir(parents=True, exist_ok=True)
    tool = build / "cmd" / "arvelin" / "arvelin"
    library = build / "bench" / "library_trace"
    default_heap = {k: v for k, v in os.environ.items() if not k.startswith("MALLOC_")}
    trimmed = dict(default_heap, MALLOC_TRIM_THRESHOLD_="65536")
    jobs = [("page", "", "page.png"), ("noise", "", "noise.png"), ("poster -C", "-C ", "poster.png")]
    ways = [
        ("tool", lambda flags, image, svg: f"{tool} {flags}{images / image} -o {out / svg}", default_heap),
        ("library", lambda flags, image, svg: f"{library} {flags}{images / image} {out / svg}", default_heap),
        ("library, trim 64K", lambda flags, image, svg: f"{library} {flags}{images / image} {out / svg}", trimmed),
    ]
    times = {(job, way): [] for job, _, _ in jobs for way, _, _ in ways}
    for r in range(args.runs + 1):  # the first round warms up
        print(f"round {r} of {args.runs}", file=sys.stderr)
        for job, flags, image in jobs:
            turn = r % len(ways)
            for way, command, env in ways[turn:] + ways[:turn]:
                t = timed_run(command(flags, image, f"{job.split()[0]}-{len(way)}.svg"), work, env)
                if r > 0:
                    times[(job, way)].append(t)
    print(f"\n{'job':12} {'':18} {'wall ms':>9} {'cpu ms':>9} {'faults':>8}   ratio to the tool (wall, cpu)")
    checks = []
    for job, _, _ in jobs:
        base = [statistics.median(t[i] for t in times[(job, 'tool')]) for i in range(3)]
        for way, _, _ in ways:
            wall, cpu, faults = (statistics.median(t[i] for t in times[(job, way)]) for i in range(3))
            row = f"{job:12} {way:18} {wall * 1000:9.1f} {cpu * 1000:9.1f} {faults:8.0f}"
            if way != "tool":
                ok = wall / base[0] <= 1.1
                checks.append(ok)
                row += f"   {wall / base[0]:5.2f} {cpu / base[1]:5.2f}  [<= 1.1] {'ok' if ok else 'MISSED'}"
            print(row)
    print(f"\n{args.runs} interleaved rounds, medians")
    return 0 if all(checks) else 1


def compare_builds(args):
    """Interleaved A/B of several arvelin binaries on the jobs of the report."""
    builds = []
    for item in args.ab:
        label, sep, path = item.partition("=")
        if not sep or not Path(path).is_file():
            sys.exit(f"--ab takes LABEL=BINARY, not {item}")
        builds.append((label, Path(path).resolve()))
    build = args.build.resolve()
    work = args.work.resolve()
    images = bench_images(build, work)
    out = work / "out"
    out.mkdir(parents=True, exist_ok=True)
    icons = work / "icons"
    if icons.exists():
        shutil.rmtree(icons)
    shutil.copytree(images / "icons", icons)

    jobs = [
        ("page", lambda b: f"{b} {images / 'page.png'} -o {out / 'page.svg'}"),
        ("lineart", lambda b: f"{b} {images / 'lineart.png'} -o {out / 'lineart.svg'}"),
        ("logo -C", lambda b: f"{b} -C {images / 'logo.png'} -o {out / 'logo.svg'}"),
        ("icons (one call)", lambda b: f"{b} {icons}/*.png"),
        ("noise", lambda b: f"{b} {images / 'noise.png'} -o {out / 'noise.svg'}"),
        ("poster -C", lambda b: f"{b} -C {images / 'poster.png'} -o {out / 'poster.svg'}"),
    ]

    def timed(cmd):
        return timed_run(cmd, work)[:2]

    times = {(job, label): [] for job, _ in jobs for label, _ in builds}
    for job, cmd in jobs:
        for _, binary in builds:
            timed(cmd(binary))  # warm-up: caches, page tables of the files
    for r in range(args.runs):
        print(f"round {r + 1} of {args.runs}", file=sys.stderr)
        for job, cmd in jobs:
            turn = r % len(builds)
            for label, binary in builds[turn:] + builds[:turn]:
                times[(job, label)].append(timed(cmd(binary)))

    base = builds[0][0]
    width = 38
    print(f"\n{'job':18}" + "".join(f" {label:>{width}}" for label, _ in builds))
    print(f"{'':18}" + "".join(f" {'wall ms (ratio) cpu ms (ratio) MB':>{width}}" for _ in builds))
    for job, cmd in jobs:
        row = f"{job:18}"
        base_wall = statistics.median(t[0] for t in times[(job, base)])
        base_cpu = statistics.median(t[1] for t in times[(job, base)])
        for label, binary in builds:
            wall = statistics.median(t[0] for t in times[(job, label)])
            cpu = statistics.median(t[1] for t in times[(job, label)])
            peak = peak_rss_mb(cmd(binary), work, dict(os.environ))
            row += (f" {wall * 1000:8.1f} ({wall / base_wall:4.2f}) {cpu * 1000:8.1f} ({cpu / base_cpu:4.2f})"
                    f" {peak:5.1f}")
        print(row)
    print(f"\n{args.runs} interleaved rounds, medians; ratios against {base}; MB: peak resident set")
    return 0


if __name__ == "__main__":
    sys.exit(main())
