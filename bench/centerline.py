#!/usr/bin/env python3
"""Measures centre-line tracing (arvelin -L) on drawings whose strokes are known.

The drawings are made here: single-stroke letters of Debian's hershey-fonts-data
(/usr/share/hershey-fonts), and generated lines, polylines, arcs, circles, X crossings,
T junctions and dots. Each is drawn as stroked paths with round caps and joins at stroke
widths 1 to 15 pixels and scales 1 to 4, clean, blurred, and blurred with noise, rendered
by rsvg-convert (librsvg2-bin) into a grey PNG, and traced with `arvelin -L` and, for the
time, with plain `arvelin`. Measured for each drawing:

- IoU: intersection over union of the traced document rendered back (rsvg-convert) with
  the clean drawing, both thresholded at half grey;
- the mean and worst distance of the traced centre lines (sampled along each stroke
  element) from the true ones, in pixels;
- paths, end points and junctions of the traced strokes against the truth, counted by
  the same rule on both sides (an end of one path on another path, or two paths
  crossing, is a junction; contacts closer than two widths are one);
- dots no larger than the default speckle size (width 1) are left out: the speckle rule
  drops them, as the user asks of it;
- the time of `arvelin -L` against `arvelin` on the same image.

    python3 bench/centerline.py [--build DIR] [--work DIR] [--quick] [--check]

Printed: a table by kind and width, and the totals against the goals (IoU at least 0.90
from width 2 up, centre lines within 0.5 pixel on average, exact counts on at least 95 %
of drawings, time at most twice the outline trace). --check exits 1 when a goal is
missed. Needs Python's standard library only, with rsvg-convert.
"""

import argparse
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

sys.dont_write_bytecode = True

REPO = Path(__file__).resolve().parent.parent
HERSHEY = Path("/usr/share/hershey-fonts/futural.jhf")
WORDS = ["stroke", "Tyx", "line", "Kafe"]

WIDTHS = [1, 2, 3, 4, 6, 8, 11, 15]
SCALES = [1, 2, 3, 4]
VARIANTS = ["clean", "blur", "noise"]

# The tool's default speckle size: a dot no larger is dropped as a speck, as the user
# asked, so dots that small are not in the set.
SPECK_AREA = 2

GOAL_IOU = 0.90
GOAL_MEAN_DISTANCE = 0.5
GOAL_EXACT = 0.95
GOAL_TIME = 2.0


def fail(message):
    print(f"centerline: {message}", file=sys.stderr)
    sys.exit(2)


# ---------------------------------------------------------------------------
# PNG in and out (8-bit grey out; what rsvg-convert writes in)


def write_grey_png(path, width, height, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                           chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def read_png_grey(path):
    """The picture as rows of grey values 0..255 (over white where it has alpha)."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, width, height, depth, colour, interlace = 8, b"", 0, 0, 0, 0, 0
    palette = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        tag = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if tag == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif tag == b"PLTE":
            palette = body
        elif tag == b"IDAT":
            idat += body
        elif tag == b"IEND":
            break
    if depth != 8 or interlace != 0 or colour not in (0, 2, 3, 4, 6):
        raise ValueError(f"unsupported PNG (depth {depth}, colour {colour})")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 255
        prev = line
        grey = []
        for x in range(width):
            px = line[x * channels:(x + 1) * channels]
            if colour == 3:
                r, g, bl = palette[3 * px[0]:3 * px[0] + 3]
                value, alpha = (r + g + bl) // 3, 255
            elif channels <= 2:
                value, alpha = px[0], px[1] if channels == 2 else 255
            else:
                value, alpha = (px[0] + px[1] + px[2]) // 3, px[3] if channels == 4 else 255
            grey.append((value * alpha + 255 * (255 - alpha)) // 255)
        rows.append(grey)
    return width, height, rows


def dark(rows):
    return [[v < 128 for v in row] for row in rows]


# ---------------------------------------------------------------------------
# Drawings with known strokes. A stroke is (points, closed); points in pixels, y down.


def hershey_glyphs():
    """The glyphs of the font, by character, as lists of strokes in font units."""
    if not HERSHEY.exists():
        return {}
    text = HERSHEY.read_text(encoding="latin-1")
    # Records start with a five-digit number; longer ones continue on the next lines.
    records, current = [], ""
    for line in text.splitlines():
        if re.match(r"^\s*\d+\s*\d+", line[:8]) and current:
            records.append(current)
            current = line
        else:
            current += line
    if current:
        records.append(current)
    glyphs = {}
    for index, record in enumerate(records):
        count = int(record[5:8])
        pairs = record[8:8 + 2 * count]
        left = ord(pairs[0]) - ord("R")
        right = ord(pairs[1]) - ord("R")
        strokes, stroke = [], []
        for k in range(1, count):
            a, b = pairs[2 * k], pairs[2 * k + 1]
            if a == " " and b == "R":
                if stroke:
                    strokes.append(stroke)
                stroke = []
                continue
            stroke.append((ord(a) - ord("R"), ord(b) - ord("R")))
        if stroke:
            strokes.append(stroke)
        glyphs[chr(32 + index)] = (left, right, strokes)
    return glyphs


def word_strokes(glyphs, word):
    out, pen = [], 0.0
    for ch in word:
        if ch not in glyphs:
            continue
        left, right, strokes = glyphs[ch]
        for s in strokes:
            out.append(([(pen + x - left, y + 16) for x, y in s], False))
        pen += right - left
    return out


def polyline(points):
    return [(list(points), False)]


def arc_points(cx, cy, r, a0, a1, steps=48):
    return [(cx + r * math.cos(a0 + (a1 - a0) * i / steps), cy + r * math.sin(a0 + (a1 - a0) * i / steps))
            for i in range(steps + 1)]


# Unit drawings on a 0..1 square, each with what it holds: paths, ends, junctions.
def unit_drawings(glyphs):
    drawings = {
        "line": polyline([(0.1, 0.5), (0.9, 0.5)]),
        "diagonal": polyline([(0.1, 0.8), (0.9, 0.25)]),
        "polyline": polyline([(0.1, 0.9), (0.3, 0.15), (0.6, 0.8), (0.9, 0.2)]),
        "arc": [(arc_points(0.5, 0.6, 0.38, math.pi * 1.05, math.pi * 1.95), False)],
        "circle": [(arc_points(0.5, 0.5, 0.36, 0, 2 * math.pi)[:-1], True)],
        "crossing": polyline([(0.1, 0.1), (0.9, 0.9)]) + polyline([(0.1, 0.9), (0.9, 0.1)]),
        "t-junction": polyline([(0.1, 0.2), (0.9, 0.2)]) + polyline([(0.5, 0.2), (0.5, 0.9)]),
        "dots": [([(0.2, 0.3)], False), ([(0.75, 0.35)], False), ([(0.45, 0.8)], False)],
    }
    for word in WORDS:
        strokes = word_strokes(glyphs, word)
        if not strokes:
            continue
        xs = [x for s, _ in strokes for x, _ in s]
        ys = [y for s, _ in strokes for _, y in s]
        span = max(max(xs) - min(xs), max(ys) - min(ys), 1)
        drawings["hershey " + word] = [
            ([((x - min(xs)) / span * 0.9 + 0.05, (y - min(ys)) / span * 0.9 + 0.05) for x, y in s], c)
            for s, c in strokes]
    return drawings


def placed(unit, width, scale):
    """The drawing in pixels: large enough that its strokes keep apart at this width."""
    side = int(scale * (48 + 10 * width))
    margin = width + 4
    size = side + 2 * margin
    # On pixel centres where the unit drawing has round numbers, so that a thin line along
    # a row is one row of pixels rather than two half-covered ones.
    origin = margin + 0.5
    strokes = [([(origin + x * side, origin + y * side) for x, y in pts], closed) for pts, closed in unit]
    return size, strokes


def truth_svg(size, strokes, width, blur):
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
             f'viewBox="0 0 {size} {size}">',
             f'<rect width="{size}" height="{size}" fill="white"/>']
    if blur:
        parts.append('<filter id="b"><feGaussianBlur stdDeviation="0.7"/></filter>')
    blurred = ' filter="url(#b)"' if blur else ""
    parts.append(f'<g fill="none" stroke="black" stroke-width="{width}" stroke-linecap="round" '
                 f'stroke-linejoin="round"{blurred}>')
    for pts, closed in strokes:
        d = "M " + " L ".join(f"{x:.3f} {y:.3f}" for x, y in pts)
        if len(pts) == 1:
            d += " l 0 0"
        if closed:
            d += " Z"
        parts.append(f'<path d="{d}"/>')
    parts.append("</g></svg>")
    return "\n".join(parts)


# ---------------------------------------------------------------------------
# The traced document's strokes


def stroke_elements(svg_text):
    """The stroke elements' centre lines in pixels (y down), sampled, with their widths and
    whether each is closed, and each one's list of polyline points."""
    g = re.search(r'<g transform="(?:translate\(([-\d.]+),([-\d.]+)\) )?scale\(([-\d.]+),([-\d.]+)\)"', svg_text)
    tx, ty = (float(g.group(1)), float(g.group(2))) if g.group(1) else (0.0, 0.0)
    sx, sy = float(g.group(3)), float(g.group(4))
    out = []
    for m in re.finditer(r'<path fill="none"[^>]*?stroke-width="([-\d.]+)"[^>]*? d="([^"]*)"/>', svg_text, re.S):
        width = float(m.group(1)) * abs(sx)
        tokens = re.findall(r"[MmLlCcZz]|-?\d+(?:\.\d+)?", m.group(2))
        pts, cur, cmd, i, closed = [], (0.0, 0.0), None, 0, False
        start = None
        while i < len(tokens):
            t = tokens[i]
            if t in "MmLlCcZz":
                cmd = t
                i += 1
                if t in "Zz":
                    closed = True
                    if start:
                        pts.append(start)
                continue
            if cmd in ("M", "m"):
                x, y = float(tokens[i]), float(tokens[i + 1])
                cur = (x, y) if cmd == "M" else (cur[0] + x, cur[1] + y)
                start = cur
                pts.append(cur)
                i += 2
                cmd = "l" if cmd == "m" else "L"
            elif cmd in ("L", "l"):
                x, y = float(tokens[i]), float(tokens[i + 1])
                cur = (x, y) if cmd == "L" else (cur[0] + x, cur[1] + y)
                pts.append(cur)
                i += 2
            else:
                v = [float(tokens[i + k]) for k in range(6)]
                if cmd == "c":
                    v = [v[k] + cur[k % 2] for k in range(6)]
                p0, p1, p2, p3 = cur, (v[0], v[1]), (v[2], v[3]), (v[4], v[5])
                for k in range(1, 9):
                    t = k / 8
                    s = 1 - t
                    pts.append((s * s * s * p0[0] + 3 * s * s * t * p1[0] + 3 * s * t * t * p2[0] + t * t * t * p3[0],
                                s * s * s * p0[1] + 3 * s * s * t * p1[1] + 3 * s * t * t * p2[1] + t * t * t * p3[1]))
                cur = p3
                i += 6
        pixels = [(tx + sx * x, ty + sy * y) for x, y in pts]
        out.append((pixels, closed, width))
    return out


def segments_of(strokes):
    segs = []
    for index, (pts, _) in enumerate(strokes):
        if len(pts) == 1:
            segs.append((pts[0], pts[0], index))
        for a, b in zip(pts, pts[1:]):
            segs.append((a, b, index))
    return segs


def point_segment(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length))
    return math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy)


def densified(pts, step=0.5):
    out = [pts[0]]
    for a, b in zip(pts, pts[1:]):
        n = max(1, int(math.hypot(b[0] - a[0], b[1] - a[1]) / step))
        out += [(a[0] + (b[0] - a[0]) * k / n, a[1] + (b[1] - a[1]) * k / n) for k in range(1, n + 1)]
    return out


def crossing(a, b, c, d):
    def orient(p, q, r):
        return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])
    o1, o2, o3, o4 = orient(a, b, c), orient(a, b, d), orient(c, d, a), orient(c, d, b)
    # Touching counts: two strokes drawn through a shared point cross there.
    if o1 * o2 <= 0 and o3 * o4 <= 0 and o1 != o2 and o3 != o4:
        t = o1 / (o1 - o2)
        return (c[0] + t * (d[0] - c[0]), c[1] + t * (d[1] - c[1]))
    return None


def topology(strokes, width):
    """Paths, end points and junctions, by one rule for the truth and the trace."""
    paths = len(strokes)
    ends = sum(2 for pts, closed in strokes if not closed and len(pts) > 1 and
               math.dist(pts[0], pts[-1]) > 0.5)
    segs = segments_of(strokes)
    touch = max(1.5, 0.75 * width)
    contacts = []
    for index, (pts, closed) in enumerate(strokes):
        if closed or len(pts) < 2:
            continue
        for end in (pts[0], pts[-1]):
            if any(i != index and point_segment(end, a, b) <= touch for a, b, i in segs):
                contacts.append(end)
    for k, (a, b, i) in enumerate(segs):
        for c, d, j in segs[k + 1:]:
            if i != j:
                p = crossing(a, b, c, d)
                if p:
                    contacts.append(p)
    clusters = []
    for p in contacts:
        for cl in clusters:
            if math.dist(cl, p) <= 2 * width + 2:
                break
        else:
            clusters.append(p)
    return paths, ends, len(clusters)


# ---------------------------------------------------------------------------


def timed(cmd):
    start = time.perf_counter()
    result = subprocess.run(cmd, capture_output=True)
    return time.perf_counter() - start, result


def rasterise(svg_path, size, out_png):
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-b", "white", "-o",
                    str(out_png), str(svg_path)], check=True, capture_output=True)


def measure(arvelin, work, name, unit, width, scale, variant, rng):
    size, strokes = placed(unit, width, scale)
    tag = f"{name.replace(' ', '_')}-w{width}-s{scale}-{variant}"
    truth = work / f"{tag}.truth.svg"
    truth.write_text(truth_svg(size, strokes, width, variant != "clean"))
    clean_png, input_png = work / f"{tag}.clean.png", work / f"{tag}.png"
    clean_svg = work / f"{tag}.clean.svg"
    clean_svg.write_text(truth_svg(size, strokes, width, False))
    rasterise(clean_svg, size, clean_png)
    rasterise(truth, size, input_png)
    if variant == "noise":
        w, h, rows = read_png_grey(input_png)
        for row in rows:
            for x in range(w):
                if rng.random() < 0.01:
                    row[x] = 255 - row[x]
        write_grey_png(input_png, w, h, rows)

    out_svg, outline_svg = work / f"{tag}.out.svg", work / f"{tag}.outline.svg"
    t_centre, r = timed([arvelin, "-L", "-o", str(out_svg), str(input_png)])
    if r.returncode != 0:
        return {"failed": r.stderr.decode(errors="replace").strip()}
    t_outline, _ = timed([arvelin, "-o", str(outline_svg), str(input_png)])

    traced_png = work / f"{tag}.out.png"
    rasterise(out_svg, size, traced_png)
    _, _, truth_rows = read_png_grey(clean_png)
    _, _, traced_rows = read_png_grey(traced_png)
    a, b = dark(truth_rows), dark(traced_rows)
    inter = sum(1 for y in range(size) for x in range(size) if a[y][x] and b[y][x])
    union = sum(1 for y in range(size) for x in range(size) if a[y][x] or b[y][x])
    iou = inter / union if union else 1.0

    traced = stroke_elements(out_svg.read_text())
    truth_segs = segments_of(strokes)
    distances = []
    for pts, _, _ in traced:
        for p in densified(pts) if len(pts) > 1 else pts:
            distances.append(min(point_segment(p, s0, s1) for s0, s1, _ in truth_segs))
    truth_count = topology([(densified(p, 2.0) if len(p) > 1 else p, c) for p, c in strokes], width)
    traced_count = topology([(p, c) for p, c, _ in traced], width)
    return {
        "iou": iou,
        "mean": sum(distances) / len(distances) if distances else float("inf"),
        "worst": max(distances) if distances else float("inf"),
        "exact": truth_count == traced_count,
        "truth": truth_count,
        "traced": traced_count,
        "ratio": t_centre / t_outline if t_outline > 0 else float("inf"),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPO / "build" / "release"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--quick", action="store_true", help="a few widths and scales, clean only")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is missed")
    args = parser.parse_args()

    arvelin = Path(args.build) / "cmd" / "arvelin" / "arvelin"
    if not arvelin.exists():
        fail(f"no tool at {arvelin}: build the arvelin target first")
    if shutil.which("rsvg-convert") is None:
        fail("rsvg-convert not found (apt-get install librsvg2-bin)")
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="centerline-"))
    work.mkdir(parents=True, exist_ok=True)

    glyphs = hershey_glyphs()
    if not glyphs:
        print(f"centerline: warning: {HERSHEY} not found (hershey-fonts-data); letters left out",
              file=sys.stderr)
    drawings = unit_drawings(glyphs)
    widths = [1, 3, 8, 15] if args.quick else WIDTHS
    scales = [1, 2] if args.quick else SCALES
    variants = ["clean"] if args.quick else VARIANTS
    rng = random.Random(1)

    results = []
    for name, unit in drawings.items():
        for width in widths:
            if name == "dots" and math.pi * width * width / 4 <= SPECK_AREA:
                continue
            for scale in scales:
                for variant in variants:
                    r = measure(str(arvelin), work, name, unit, width, scale, variant, rng)
                    r.update(name=name, width=width, scale=scale, variant=variant)
                    results.append(r)
                    if "failed" in r:
                        print(f"{name} w{width} s{scale} {variant}: FAILED {r['failed']}")

    ok = [r for r in results if "failed" not in r]
    print(f"{'drawing':<18} {'width':>5} {'IoU':>6} {'mean':>6} {'worst':>6} {'exact':>6} {'time':>6}")
    for name in drawings:
        for width in widths:
            rows = [r for r in ok if r["name"] == name and r["width"] == width]
            if not rows:
                continue
            n = len(rows)
            print(f"{name:<18} {width:>5} {sum(r['iou'] for r in rows) / n:6.3f} "
                  f"{sum(r['mean'] for r in rows) / n:6.2f} {max(r['worst'] for r in rows):6.2f} "
                  f"{sum(r['exact'] for r in rows) / n:6.0%} {sum(r['ratio'] for r in rows) / n:5.2f}x")

    failed = len(results) - len(ok)
    iou_low = [r for r in ok if r["width"] >= 2 and r["iou"] < GOAL_IOU]
    generated = [r for r in ok if not r["name"].startswith("hershey")]
    # A drawing with no stroke traced has no distance; it counts among the missed counts.
    measured = [r for r in generated if math.isfinite(r["mean"])]
    mean = sum(r["mean"] for r in measured) / max(1, len(measured))
    exact = sum(r["exact"] for r in generated) / max(1, len(generated))
    ratio = sorted(r["ratio"] for r in ok)[len(ok) // 2] if ok else float("inf")
    print()
    print(f"drawings: {len(results)} ({failed} failed); documents in {work}")
    print(f"IoU below {GOAL_IOU} from width 2 up: {len(iou_low)} drawings")
    print(f"mean centre-line distance (generated set): {mean:.3f} px (goal {GOAL_MEAN_DISTANCE}); "
          f"{len(generated) - len(measured)} drawings with no stroke traced")
    print(f"exact path, end and junction counts (generated set): {exact:.1%} (goal {GOAL_EXACT:.0%})")
    print(f"median time against outline tracing: {ratio:.2f}x (goal {GOAL_TIME}x)")
    missed = (failed or iou_low or mean > GOAL_MEAN_DISTANCE or len(measured) < len(generated) or
              exact < GOAL_EXACT or ratio > GOAL_TIME)
    if args.check and missed:
        sys.exit(1)


if __name__ == "__main__":
    main()
