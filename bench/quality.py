#!/usr/bin/env python3
"""Measures how closely traced colour drawings look like their pictures.

For every image of the set in bench/quality/images.json (clip art, icons, diagrams, charts,
screenshots and photos from Debian's archive, plus the benchmark logo and line art), each
tracer traces the image: arvelin in every configured mode (by default "-C" and the faithful
colour mode "-F") and the peers
in their default colour modes (imagetracerjs; the vectorizer with its command line's default
preset and with its library's defaults). Each SVG is rendered back at the image's size over
white by rsvg-convert and compared with the image composited over white
(bench/quality_compare.cpp). Printed per image and as medians: the mean absolute RGB error
per channel (0 to 255), PSNR, SVG bytes and the wall time of the tracer's run. A run that
fails (a refusal, a crash, an SVG that does not render) counts as the worst result.

    python3 bench/quality.py [--build DIR] [--work DIR] [--cache DIR] [--peers DIR]
                             [--no-peers] [--only NAME...] [--arvelin-mode NAME=FLAGS]...
                             [--runs N] [--picture OUT.png [--picture-images NAME...]]
    python3 bench/quality.py --list

The mode named "faithful" (by default "-F"; --arvelin-mode faithful='-F -t 4' measures other
flags) has its targets checked against the peers, and the exit status is 1 if one is missed.
Debian packages are cached outside the repository (--cache); the images, SVGs, renderings,
results.json and results.md go to --work. Needs Python's standard library only, with
rsvg-convert (librsvg2-bin), apt-get and dpkg-deb, and node and npm for the peers.
"""

import argparse
import base64
import fnmatch
import hashlib
import html
import json
import math
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, str(Path(__file__).resolve().parent))
from compare import PEER_SOURCES, REPO, ensure_peers, run  # noqa: E402

MANIFEST = REPO / "bench" / "quality" / "images.json"

# arvelin's configurations, as (name, flags); each is measured as "arvelin NAME". The mode
# named "faithful" is held to the targets below.
ARVELIN_MODES = [("-C", "-C"), ("faithful", "-F")]

# The peers in their default colour modes, as (label, driver in bench/peers, driver mode).
# The vectorizer has two defaults: its command line's (the photo preset) and its library's
# (a call without options), which differ much on diagrams and text; both are measured.
PEERS = [
    ("imagetracerjs", "imagetracer.js", "color"),
    ("vectorizer", "vectorizer.js", "color"),
    ("vectorizer api", "vectorizer.js", "default"),
]

# The targets of the faithful mode, as fractions of the best (or faster) peer's median.
TARGET_ERROR = 0.8
TARGET_BYTES = 1.5
TARGET_TIME = 0.5

RUN_TIMEOUT_SECONDS = 600
MAX_LONG_SIDE = 1024  # sources are chosen, not resampled, to stay within this


def fail(message):
    print(f"quality: {message}", file=sys.stderr)
    sys.exit(2)


def warn(message):
    print(f"quality: warning: {message}", file=sys.stderr)


# ---------------------------------------------------------------------------------------
# The image set


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        fail(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def download_package(package, version, debs):
    """The .deb of package=version in `debs`, fetched with apt-get download unless cached.

    When the archive no longer has that version, takes its current one and says so: the
    image's checksum then tells whether the file itself changed."""
    debs.mkdir(parents=True, exist_ok=True)
    pinned = list(debs.glob(f"{package}_{version.replace(':', '%3a')}_*.deb"))
    if pinned:
        return pinned[0]
    if shutil.which("apt-get") is None:
        fail(f"apt-get is missing: cannot fetch {package} (a Debian 12 machine is needed)")
    for wanted in (f"{package}={version}", package):
        with tempfile.TemporaryDirectory(dir=debs) as scratch:
            got = subprocess.run(["apt-get", "download", wanted], cwd=scratch,
                                 capture_output=True, text=True)
            fetched = list(Path(scratch).glob("*.deb"))
            if got.returncode == 0 and fetched:
                if wanted == package:
                    warn(f"{package} {version} is no longer in the archive; using {fetched[0].name}")
                target = debs / fetched[0].name
                fetched[0].replace(target)
                return target
        print(got.stderr.strip(), file=sys.stderr)
    fail(f"cannot download {package} (has 'apt-get update' been run?)")


def unpacked_package(package, version, cache):
    """The root of the unpacked package, unpacked once into the cache."""
    root = cache / "packages" / f"{package}_{version.replace(':', '%3a')}"
    if (root / ".complete").exists():
        return root
    deb = download_package(package, version, cache / "debs")
    if root.exists():
        shutil.rmtree(root)
    root.mkdir(parents=True)
    run(["dpkg-deb", "-x", str(deb), str(root)])
    (root / ".complete").write_text(deb.name + "\n")
    return root


def source_file(entry, cache):
    """The image's source file: the installed one when it is the same file, else the
    package's own, unpacked into the cache."""
    installed = Path(entry["path"])
    if installed.is_file() and sha256(installed) == entry["sha256"]:
        return installed
    root = unpacked_package(entry["package"], entry["version"], cache)
    source = root / entry["path"].lstrip("/")
    if not source.is_file():
        fail(f"{entry['name']}: {entry['package']} has no {entry['path']}")
    if sha256(source) != entry["sha256"]:
        warn(f"{entry['name']}: {entry['path']} differs from the manifest's; results are "
             "not comparable with runs on the listed file")
    return source


def rasterise(svg, long_side, out):
    """Renders an SVG so that its longer side has `long_side` pixels."""
    with tempfile.TemporaryDirectory() as scratch:
        natural = Path(scratch) / "natural.png"
        run(["rsvg-convert", str(svg), "-o", str(natural)])
        width, height = png_size(natural)
    side = ["-w", str(long_side)] if width >= height else ["-h", str(long_side)]
    run(["rsvg-convert", *side, str(svg), "-o", str(out)])


def prepare_images(entries, cache, work, build):
    """Writes each image of the set as work/images/NAME.png; returns {name: path}."""
    images = work / "images"
    images.mkdir(parents=True, exist_ok=True)
    generated = work / "generated"
    paths = {}
    for entry in entries:
        name = entry["name"]
        out = images / f"{name}.png"
        if "generated" in entry:
            if not (generated / entry["generated"]).exists():
                run([str(build / "bench" / "make_bench_images"), str(generated)],
                    stdout=subprocess.DEVNULL)
            shutil.copyfile(generated / entry["generated"], out)
        else:
            # The stamp names the source and its conversion, so a changed entry is redone.
            stamp = out.with_suffix(".source")
            wanted = f"{entry['sha256']} {entry.get('rasterise_long_side', 'as is')}\n"
            if not (out.exists() and stamp.exists() and stamp.read_text() == wanted):
                source = source_file(entry, cache)
                if "rasterise_long_side" in entry:
                    rasterise(source, entry["rasterise_long_side"], out)
                else:
                    shutil.copyfile(source, out)
                stamp.write_text(wanted)
        width, height = png_size(out)
        if max(width, height) > MAX_LONG_SIDE and entry["kind"] != "benchmark":
            warn(f"{name} is {width} x {height}, above {MAX_LONG_SIDE} on its long side")
        paths[name] = out
    return paths


# ---------------------------------------------------------------------------------------
# Tracers


@dataclass
class Tracer:
    label: str  # as printed
    key: str  # as used in file names
    command: list  # before the input and output paths
    output_flag: list  # what precedes the output path
    env: dict = field(default_factory=dict)

    def argv(self, image, svg):
        return [*self.command, str(image), *self.output_flag, str(svg)]


def arvelin_tracer(arvelin, name, flags):
    key = "".join(c if c.isalnum() else "-" for c in name).strip("-") or "default"
    return Tracer(f"arvelin {name}", f"arvelin-{key}", [str(arvelin), *shlex.split(flags)], ["-o"])


def peer_tracer(label, script, mode, node_path):
    key = label.replace(" ", "-")
    return Tracer(label, key, ["node", str(PEER_SOURCES / script), mode], [],
                  {"NODE_PATH": str(node_path)})


@dataclass
class Outcome:
    ok: bool
    reason: str = ""  # why it failed
    error: float = math.inf  # mean absolute RGB error, 0 to 255
    psnr: float = -math.inf
    error_rgb: tuple = ()
    bytes: float = math.inf
    seconds: float = math.inf


def finite_or_none(value):
    """JSON has no infinity: a failure's missing figures are written as null."""
    if isinstance(value, dict):
        return {k: finite_or_none(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [finite_or_none(v) for v in value]
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def first_line(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    line = lines[0] if lines else "no message"
    return line.removeprefix("Error: ")


def trace_once(tracer, image, svg):
    """Runs the tracer once; returns (seconds, failure reason or "")."""
    if svg.exists():
        svg.unlink()
    env = dict(os.environ, **tracer.env)
    start = time.perf_counter()
    try:
        done = subprocess.run(tracer.argv(image, svg), env=env, capture_output=True,
                              text=True, timeout=RUN_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return RUN_TIMEOUT_SECONDS, f"no result after {RUN_TIMEOUT_SECONDS} s"
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        return seconds, first_line(done.stderr or done.stdout)
    if not svg.exists() or svg.stat().st_size == 0:
        return seconds, "wrote no SVG"
    return seconds, ""


def measure(tracer, image, work, runs, compare_tool):
    svg = work / "svg" / tracer.key / f"{image.stem}.svg"
    rendering = work / "render" / tracer.key / f"{image.stem}.png"
    svg.parent.mkdir(parents=True, exist_ok=True)
    rendering.parent.mkdir(parents=True, exist_ok=True)
    if rendering.exists():
        rendering.unlink()

    times = []
    for _ in range(runs):
        seconds, reason = trace_once(tracer, image, svg)
        if reason:
            return Outcome(False, reason)
        times.append(seconds)

    width, height = png_size(image)
    rendered = subprocess.run(["rsvg-convert", "-b", "white", "-w", str(width), "-h", str(height),
                               str(svg), "-o", str(rendering)], capture_output=True, text=True)
    if rendered.returncode != 0:
        return Outcome(False, "SVG does not render: " + first_line(rendered.stderr))
    compared = subprocess.run([str(compare_tool), str(image), str(rendering)],
                              capture_output=True, text=True)
    if compared.returncode != 0:
        fail(compared.stderr.strip())
    values = dict(item.split("=") for item in compared.stdout.split())
    return Outcome(True, error=float(values["mae"]), psnr=float(values["psnr"]),
                   error_rgb=(float(values["r"]), float(values["g"]), float(values["b"])),
                   bytes=svg.stat().st_size, seconds=median(times))


# ---------------------------------------------------------------------------------------
# Report


def median(values):
    """Median in which infinities (failures) take part as the worst values."""
    ordered = sorted(values)
    if not ordered:
        return math.nan
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    low, high = ordered[middle - 1], ordered[middle]
    return low if low == high else (low + high) / 2


# (field of Outcome, heading, how one value is shown)
METRICS = [
    ("error", "mean absolute RGB error per channel, 0 to 255 (lower is better)", "{:.2f}".format),
    ("psnr", "PSNR in dB (higher is better)", "{:.2f}".format),
    ("bytes", "SVG bytes", "{:.0f}".format),
    ("seconds", "wall time of the tracer's run, ms", lambda s: f"{s * 1000:.0f}"),
]
SHOW = {metric: show for metric, _, show in METRICS}


def cell(metric, value):
    """One value of a table: an Outcome's figure or a median; failures show as FAILED."""
    if isinstance(value, Outcome):
        if not value.ok:
            return "FAILED"
        value = getattr(value, metric)
    if math.isnan(value):
        return "n/a"
    if math.isinf(value):
        return "inf" if value > 0 and metric == "psnr" else "FAILED"
    return SHOW[metric](value)


def medians(results, names, tracers, metric):
    return {t.label: median([getattr(results[n][t.label], metric) for n in names]) for t in tracers}


def report_tables(entries, results, tracers):
    """Text and Markdown tables of every metric; returns (text, markdown, summary)."""
    names = [e["name"] for e in entries]
    traced_by_all = [n for n in names if all(results[n][t.label].ok for t in tracers)]
    labels = [t.label for t in tracers]
    median_all = f"median, all {len(names)} images"
    median_common = f"median, images all traced ({len(traced_by_all)})"
    width = max(len(n) for n in names + [median_all, median_common]) + 2
    col = max(12, *(len(label) + 2 for label in labels))
    text, markdown = [], []
    summary = {"all": {}, "traced_by_all": {}, "count_all": len(names),
               "count_traced_by_all": len(traced_by_all)}

    for metric, heading, _ in METRICS:
        all_medians = medians(results, names, tracers, metric)
        common_medians = medians(results, traced_by_all, tracers, metric)
        summary["all"][metric] = all_medians
        summary["traced_by_all"][metric] = common_medians
        rows = [(n, [cell(metric, results[n][t.label]) for t in tracers]) for n in names]
        rows.append((median_all, [cell(metric, all_medians[l]) for l in labels]))
        rows.append((median_common, [cell(metric, common_medians[l]) for l in labels]))
        text.append(f"\n{heading}")
        text.append("".join([f"{'image':{width}}"] + [f"{l:>{col}}" for l in labels]))
        for i, (name, values) in enumerate(rows):
            if i == len(names):
                text.append("-" * (width + col * len(labels)))
            text.append("".join([f"{name:{width}}"] + [f"{v:>{col}}" for v in values]))
        markdown.append(f"\n{heading}\n")
        markdown.append("| image | " + " | ".join(labels) + " |")
        markdown.append("|---|" + "---:|" * len(labels))
        for name, values in rows:
            bold = name.startswith("median")
            shown = f"**{name}**" if bold else name
            markdown.append(f"| {shown} | " + " | ".join(values) + " |")

    kinds = sorted({e["kind"] for e in entries}, key=[e["kind"] for e in entries].index)
    text.append("\nmedian error by kind of image")
    markdown.append("\nmedian error by kind of image\n")
    markdown.append("| kind | images | " + " | ".join(labels) + " |")
    markdown.append("|---|---:|" + "---:|" * len(labels))
    text.append("".join([f"{'kind':{width}}"] + [f"{l:>{col}}" for l in labels]))
    for kind in kinds:
        of_kind = [e["name"] for e in entries if e["kind"] == kind]
        values = [cell("error", v)
                  for v in medians(results, of_kind, tracers, "error").values()]
        shown = f"{kind} ({len(of_kind)})"
        text.append("".join([f"{shown:{width}}"] + [f"{v:>{col}}" for v in values]))
        markdown.append(f"| {kind} | {len(of_kind)} | " + " | ".join(values) + " |")

    failures = [(n, t.label, results[n][t.label].reason) for n in names for t in tracers
                if not results[n][t.label].ok]
    if failures:
        text.append("\nfailures (counted as the worst result in the medians)")
        markdown.append("\nfailures (counted as the worst result in the medians)\n")
        for name, label, reason in failures:
            text.append(f"  {name}, {label}: {reason}")
            markdown.append(f"- {name}, {label}: {reason}")
    return "\n".join(text), "\n".join(markdown), summary


def check_targets(summary, tracers, subset):
    """Prints the faithful mode's targets; returns False when one is missed."""
    faithful = "arvelin faithful"
    peers = [t.label for t in tracers if not t.label.startswith("arvelin")]
    if faithful not in [t.label for t in tracers]:
        return True
    if not peers:
        print("\nthe faithful mode's targets need the peers: not checked")
        return True
    medians_of = summary["all"]
    print(f"\ntargets of the faithful mode (medians over all {summary['count_all']} images"
          + (", a subset of the set" if subset else "") + "):")
    ok = True
    for metric, factor, best, word in (("error", TARGET_ERROR, "best", "error"),
                                       ("bytes", TARGET_BYTES, "best", "SVG bytes"),
                                       ("seconds", TARGET_TIME, "faster", "time")):
        ours = medians_of[metric][faithful]
        peer = min(peers, key=lambda p: medians_of[metric][p])
        theirs = medians_of[metric][peer]
        ratio = ours / theirs if theirs and not math.isinf(theirs) else math.inf
        met = ratio <= factor
        ok = ok and met
        print(f"  {word:10} {ratio:6.2f} x the {best} peer's ({peer})  [<= {factor}]  "
              f"{'ok' if met else 'MISSED'}")
    return ok


# ---------------------------------------------------------------------------------------
# Side-by-side picture


def make_picture(out, names, results, tracers, summary, work, cell_size):
    """One PNG: a row per image (the picture over white, then each tracer's rendering),
    each rendering with its error, and the medians of the whole run in the headings.
    Composed as an SVG with the PNGs embedded, and rendered by rsvg-convert."""
    columns = ["picture"] + [t.label for t in tracers]
    label_height, heading_height, gap = 18, 44, 8
    width = len(columns) * (cell_size + gap) + gap
    height = heading_height + len(names) * (cell_size + label_height + gap) + gap
    font = 'font-family="DejaVu Sans, sans-serif"'
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
             f'width="{width}" height="{height}">',
             f'<rect width="{width}" height="{height}" fill="#e8e8e8"/>']

    def text(x, y, s, size=12, weight="normal"):
        parts.append(f'<text x="{x}" y="{y}" font-size="{size}" font-weight="{weight}" '
                     f'text-anchor="middle" {font}>{html.escape(s)}</text>')

    for c, column in enumerate(columns):
        x = gap + c * (cell_size + gap) + cell_size / 2
        text(x, 18, column, 13, "bold")
        if c > 0:
            error = summary["all"]["error"][column]
            kib = summary["all"]["bytes"][column] / 1024
            text(x, 36, f"median error {cell('error', error)}, "
                        f"{'FAILED' if math.isinf(kib) else f'{kib:.0f} KiB'}", 11)
    for r, name in enumerate(names):
        y = heading_height + r * (cell_size + label_height + gap)
        image = work / "images" / f"{name}.png"
        w, h = png_size(image)
        scale = min(cell_size / w, cell_size / h)
        dw, dh = w * scale, h * scale
        cells = [(image, name)]
        for tracer in tracers:
            outcome = results[name][tracer.label]
            if outcome.ok:
                cells.append((work / "render" / tracer.key / f"{name}.png",
                              f"error {outcome.error:.2f}"))
            else:
                fits = cell_size // 6
                reason = outcome.reason if len(outcome.reason) <= fits else outcome.reason[:fits - 1] + "…"
                cells.append((None, reason))
        for c, (png, caption) in enumerate(cells):
            x = gap + c * (cell_size + gap)
            parts.append(f'<rect x="{x}" y="{y}" width="{cell_size}" height="{cell_size}" fill="#fff"/>')
            if png is not None:
                data = base64.b64encode(png.read_bytes()).decode("ascii")
                parts.append(f'<image x="{x + (cell_size - dw) / 2}" y="{y + (cell_size - dh) / 2}" '
                             f'width="{dw}" height="{dh}" xlink:href="data:image/png;base64,{data}"/>')
            text(x + cell_size / 2, y + cell_size + 13, caption, 10)
    parts.append("</svg>\n")
    composed = work / "picture.svg"
    composed.write_text("".join(parts))
    run(["rsvg-convert", str(composed), "-o", str(out)])


# ---------------------------------------------------------------------------------------


def parse_mode(text):
    name, sep, flags = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError("expected NAME=FLAGS, e.g. faithful='-F -t 4'")
    return name, flags


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    cache_home = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "arvelin-bench"
    ap.add_argument("--build", type=Path, default=REPO / "build" / "release")
    ap.add_argument("--work", type=Path, default=REPO / "build" / "quality-work",
                    help="images, SVGs, renderings and results (default build/quality-work)")
    ap.add_argument("--cache", type=Path, default=cache_home / "quality",
                    help="downloaded and unpacked Debian packages (outside the repository)")
    ap.add_argument("--peers", type=Path, default=cache_home / "peers",
                    help="scratch folder for the npm peers (outside the repository)")
    ap.add_argument("--no-peers", action="store_true", help="measure arvelin only")
    ap.add_argument("--only", nargs="+", metavar="NAME",
                    help="only these images (shell patterns, e.g. 'photo-*')")
    ap.add_argument("--arvelin-mode", action="append", type=parse_mode, default=[],
                    metavar="NAME=FLAGS",
                    help="measure arvelin with these flags as 'arvelin NAME' (repeatable; "
                         "a known NAME is replaced); 'faithful' is checked against the targets")
    ap.add_argument("--runs", type=int, default=1, help="runs per trace; the median time is kept")
    ap.add_argument("--picture", type=Path, metavar="OUT.png",
                    help="also write a side-by-side picture of some images")
    ap.add_argument("--picture-images", nargs="+", metavar="NAME",
                    help="the picture's images (default: the manifest's choice)")
    ap.add_argument("--picture-cell", type=int, default=200, help="picture cell size in pixels")
    ap.add_argument("--list", action="store_true", help="list the image set with origins and stop")
    args = ap.parse_args()

    manifest = json.loads(MANIFEST.read_text())
    entries = manifest["images"]
    if args.list:
        for e in entries:
            origin = (f"generated by make_bench_images ({e['generated']})" if "generated" in e else
                      f"{e['package']} {e['version']}: {e['path']} [{e['licence']}]")
            print(f"{e['name']:30} {e['kind']:11} {origin}")
        return 0
    if args.only:
        entries = [e for e in entries if any(fnmatch.fnmatch(e["name"], p) for p in args.only)]
        if not entries:
            fail("--only matches no image of the set")
    if args.runs < 1:
        fail("--runs must be at least 1")

    build, work, cache, peers = (p.resolve() for p in (args.build, args.work, args.cache, args.peers))
    for folder, what in ((cache, "--cache"), (peers, "--peers")):
        if folder == REPO or REPO in folder.parents:
            fail(f"{what} must be outside the repository")
    if shutil.which("rsvg-convert") is None:
        fail("rsvg-convert is missing (apt-get install librsvg2-bin)")
    if not args.no_peers and (shutil.which("node") is None or shutil.which("npm") is None):
        fail("node and npm are needed for the peers (apt-get install nodejs npm), or use --no-peers")

    if build == REPO / "build" / "release":
        run(["cmake", "--preset", "release"], cwd=REPO, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", str(build), "--target", "arvelin", "make_bench_images",
         "quality_compare"], stdout=subprocess.DEVNULL)
    arvelin = build / "cmd" / "arvelin" / "arvelin"
    compare_tool = build / "bench" / "quality_compare"

    modes = dict(ARVELIN_MODES)
    for name, flags in args.arvelin_mode:
        modes[name] = flags
    tracers = [arvelin_tracer(arvelin, name, flags) for name, flags in modes.items()]
    if not args.no_peers:
        ensure_peers(peers)
        tracers += [peer_tracer(label, script, mode, peers / "node_modules")
                    for label, script, mode in PEERS]

    images = prepare_images(entries, cache, work, build)
    results = {}
    started = time.perf_counter()
    for entry in entries:
        name = entry["name"]
        results[name] = {t.label: measure(t, images[name], work, args.runs, compare_tool)
                         for t in tracers}
        w, h = png_size(images[name])
        line = "  ".join(f"{t.label} {cell('error', results[name][t.label])}"
                         for t in tracers)
        print(f"{name:30} {w:4} x {h:<4}  {line}", file=sys.stderr)
    print(f"traced and compared in {time.perf_counter() - started:.0f} s", file=sys.stderr)

    text, markdown, summary = report_tables(entries, results, tracers)
    print(text)
    (work / "results.md").write_text(markdown.lstrip() + "\n")
    (work / "results.json").write_text(json.dumps(finite_or_none({
        "tracers": [{"label": t.label, "command": t.command} for t in tracers],
        "images": [{**{k: e[k] for k in ("name", "kind")}, "size": png_size(images[e["name"]]),
                    "results": {label: vars(o) for label, o in results[e["name"]].items()}}
                   for e in entries],
        "medians": summary,
    }), indent=1) + "\n")
    print(f"\nrenderings in {work / 'render'}, tables in {work / 'results.md'}")

    if args.picture:
        chosen = args.picture_images or [n for n in manifest["picture"] if n in results]
        missing = [n for n in chosen if n not in results]
        if missing or not chosen:
            fail("the picture's images were not measured in this run: "
                 f"{' '.join(missing) or 'name some with --picture-images'}")
        make_picture(args.picture.resolve(), chosen, results, tracers, summary, work,
                     args.picture_cell)
        print(f"picture written to {args.picture}")

    return 0 if check_targets(summary, tracers, subset=bool(args.only)) else 1


if __name__ == "__main__":
    sys.exit(main())
