import gc
import os
import pathlib
import subprocess
import sys
import threading
import zlib

import numpy as np
import pytest

import arvelin
from conftest import TOOL, golden_inputs, run_tool
from pngread import read_png

# The tool's flags as keywords.
_KEYWORDS = {
    "-t": ("turdsize", int),
    "-z": ("turnpolicy", int),
    "-a": ("alphamax", float),
    "-O": ("opttolerance", float),
    "-k": ("blacklevel", float),
    "-b": ("bg_dilation", int),
}
_SWITCHES = {"-n": ("opticurve", False), "-C": ("color", True), "-F": ("faithful", True),
             "-K": ("force_black", True), "-L": ("centerline", True)}


def keywords(args):
    out, words = {}, list(args)
    while words:
        w = words.pop(0)
        if w in _SWITCHES:
            name, value = _SWITCHES[w]
            out[name] = value
        else:
            name, kind = _KEYWORDS[w]
            out[name] = kind(words.pop(0))
    return out


def case_args(png):
    extra = png.with_suffix(".args")
    return extra.read_text().split() if extra.exists() else []


class InterfaceOnly:
    """An image known only by __array_interface__, as a Pillow image is."""

    def __init__(self, array):
        self._array = array
        self.__array_interface__ = array.__array_interface__


def tool_svg(args, png):
    r = run_tool(*args, "-o", "-", str(png))
    return r.returncode, r.stdout.decode()


CASES = [(png, mode) for png in golden_inputs() for mode in ([], ["-C"], ["-F"], ["-L"])]


@pytest.mark.parametrize("png,mode", CASES, ids=[f"{p.stem}{''.join(m)}" for p, m in CASES])
def test_every_input_kind_gives_the_tools_bytes(tool, png, mode):
    args = mode + case_args(png)
    status, expected = tool_svg(args, png)
    flags = keywords(args)
    array = read_png(png)
    inputs = {
        "path": str(png),
        "pathlike": pathlib.Path(png),
        "bytes": png.read_bytes(),
        "array": array,
        "fortran": np.asfortranarray(array),
        "interface": InterfaceOnly(array),
    }
    for kind, image in inputs.items():
        if status != 0:
            with pytest.raises(ValueError):
                arvelin.trace(image, **flags)
            continue
        assert arvelin.trace(image, **flags) == expected, kind
    if status == 0:
        assert arvelin.trace_paths(png, **flags).to_svg() == expected


def picture():
    """A grey picture with a ring, a bar and grey levels on both sides of the threshold."""
    y, x = np.mgrid[0:40, 0:56]
    grey = np.full((40, 56), 250, dtype=np.uint8)
    r = np.hypot(x - 18, y - 20)
    grey[(r > 6) & (r < 14)] = 10
    grey[5:35, 40:46] = 100
    grey[30:34, 2:50] = 140
    return grey


def layouts(grey):
    """The same pixels in every dtype and layout the package reads."""
    wide = grey.astype(np.uint16) * 257
    padded = np.zeros((grey.shape[0], grey.shape[1] * 2), dtype=np.uint8)
    padded[:, ::2] = grey
    flipped = np.ascontiguousarray(grey[::-1, ::-1])[::-1, ::-1]
    rgb = np.dstack([grey] * 3)
    readonly = grey.copy()
    readonly.flags.writeable = False
    roomy = np.zeros((grey.shape[0], grey.shape[1] + 7), dtype=np.uint8)
    roomy[:, : grey.shape[1]] = grey
    return {
        "uint8": grey,
        "readonly": readonly,
        "row padding": roomy[:, : grey.shape[1]],
        "fortran": np.asfortranarray(grey),
        "every other column": padded[:, ::2],
        "reversed strides": flipped,
        "transposed twice": np.ascontiguousarray(grey.T).T,
        "HxWx1": grey[:, :, None],
        "uint16": wide,
        "uint16 big-endian": wide.astype(">u2"),
        "grey+alpha": np.dstack([grey, np.full_like(grey, 255)]),
        "rgb": rgb,
        "rgb16": rgb.astype(np.uint16) * 257,
        "rgba": np.dstack([rgb, np.full_like(grey, 255)]),
        "rgba fortran": np.asfortranarray(np.dstack([rgb, np.full_like(grey, 255)])),
        "rgba16": np.dstack([rgb, np.full_like(grey, 255)]).astype(np.uint16) * 257,
    }


@pytest.mark.parametrize("flags", [{}, {"color": True}, {"faithful": True}], ids=["mono", "C", "F"])
def test_every_dtype_and_layout_traces_the_same_pixels(flags):
    grey = picture()
    expected = arvelin.trace(grey, **flags)
    assert "<path" in expected
    for name, array in layouts(grey).items():
        assert arvelin.trace(array, **flags) == expected, name


def test_a_bool_mask_is_ink_where_true():
    grey = picture()
    mask = grey < 128
    ink = np.where(mask, np.uint8(0), np.uint8(255))
    assert arvelin.trace(mask) == arvelin.trace(ink)
    assert arvelin.trace(mask) == arvelin.trace(np.asfortranarray(mask))
    assert arvelin.trace(np.zeros((8, 8), dtype=bool)) == arvelin.trace(np.full((8, 8), 255, np.uint8))


def test_an_array_freed_by_its_caller_stays_alive_for_the_trace():
    expected = arvelin.trace(picture())
    results = []
    worker = threading.Thread(target=lambda: results.append(arvelin.trace(picture().copy())))
    worker.start()
    gc.collect()
    worker.join()
    assert results == [expected]


def png_bytes():
    return (pathlib.Path(golden_inputs()[0])).read_bytes()


BAD_INPUTS = [
    ("not an image", b"GIF89a not an image", {}, arvelin.DecodeError),
    ("empty bytes", b"", {}, arvelin.DecodeError),
    ("truncated PNG", "truncated", {}, arvelin.DecodeError),
    ("float array", np.zeros((4, 4)), {}, TypeError),
    ("int32 array", np.zeros((4, 4), dtype=np.int32), {}, TypeError),
    ("int8 array", np.zeros((4, 4), dtype=np.int8), {}, TypeError),
    ("1-D array", np.zeros(16, dtype=np.uint8), {}, ValueError),
    ("4-D array", np.zeros((2, 2, 2, 2), dtype=np.uint8), {}, ValueError),
    ("five channels", np.zeros((4, 4, 5), dtype=np.uint8), {}, ValueError),
    ("no rows", np.zeros((0, 4), dtype=np.uint8), {}, ValueError),
    ("no columns", np.zeros((4, 0, 3), dtype=np.uint8), {}, ValueError),
    ("colour mask", np.zeros((4, 4, 3), dtype=bool), {}, ValueError),
    ("no image at all", object(), {}, TypeError),
    ("a number", 42, {}, TypeError),
    ("missing file", "/nonexistent/picture.png", {}, FileNotFoundError),
    ("unknown turnpolicy", None, {"turnpolicy": "sideways"}, ValueError),
    ("turdsize not an integer", None, {"turdsize": 1.5}, TypeError),
    ("turdsize as text", None, {"turdsize": "2"}, TypeError),
    ("turdsize past 64 bits", None, {"turdsize": 2**63}, ValueError),
    ("alphamax as text", None, {"alphamax": "1"}, TypeError),
    ("opttolerance none", None, {"opttolerance": None}, TypeError),
    ("opticurve as number", None, {"opticurve": 1}, TypeError),
    ("color as text", None, {"color": "yes"}, TypeError),
    ("negative threads", None, {"threads": -1}, ValueError),
    ("threads as float", None, {"threads": 2.0}, TypeError),
]


@pytest.mark.parametrize("image,flags,error", [c[1:] for c in BAD_INPUTS], ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_raises_its_exception(image, flags, error):
    if image is None:
        image = picture()
    elif isinstance(image, str) and image == "truncated":
        image = png_bytes()[:60]
    for call in (arvelin.trace, arvelin.trace_paths):
        with pytest.raises(error):
            call(image, **flags)


def test_decode_errors_carry_the_decoders_text(tool):
    bad = b"\x89PNG\r\n\x1a\n" + b"\0" * 40
    r = subprocess.run([tool, "-o", "-"], input=bad, capture_output=True)
    first = r.stderr.decode().splitlines()[0]
    with pytest.raises(arvelin.DecodeError) as caught:
        arvelin.trace(bad)
    assert isinstance(caught.value, ValueError)
    assert first == "Error: failed to decode image: " + str(caught.value)


@pytest.mark.parametrize(
    "args",
    [["-t", "-1"], ["-t", "0"], ["-a", "5"], ["-a", "-1"], ["-z", "9"], ["-z", "6"], ["-k", "1.5"],
     ["-O", "0"]],
)
def test_values_the_tool_accepts_are_accepted(tool, args):
    png = golden_inputs()[0].parent / "glyphs.png"
    status, expected = tool_svg(args, png)
    assert status == 0
    assert arvelin.trace(png, **keywords(args)) == expected


def test_named_turn_policies_are_the_tools_numbers(tool):
    png = golden_inputs()[0].parent / "checker.png"
    for number, name in enumerate(["black", "white", "left", "right", "minority", "majority", "random"]):
        assert arvelin.trace(png, turnpolicy=name) == tool_svg(["-z", str(number)], png)[1], name


def test_threads_at_once_and_a_lent_pool_give_the_same_bytes():
    images = [p for p in golden_inputs()]
    expected = {p: [arvelin.trace(p), arvelin.trace(p, color=True)] for p in images}
    failures = []

    def work(k):
        for round_ in range(3):
            for p in images[k::2] + images[1 - k % 2 :: 2]:
                got = [arvelin.trace(p, threads=k if round_ == 1 else None),
                       arvelin.trace(read_png(p), color=True)]
                if got != expected[p]:
                    failures.append((k, p.name))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_trace_paths_gives_the_geometry():
    # A ring: one outline with one hole.
    y, x = np.mgrid[0:40, 0:40]
    r = np.hypot(x - 20, y - 20)
    ring = (r > 8) & (r < 15)
    drawing = arvelin.trace_paths(ring)
    assert (drawing.width, drawing.height, drawing.mode) == (40, 40, "mono")
    [layer] = drawing.layers
    assert layer.color == (0, 0, 0) and layer.base
    [outline] = layer.paths
    [hole] = outline.children
    assert (outline.sign, hole.sign, hole.children) == ("+", "-", [])
    assert outline.area > hole.area > 0
    assert [p.sign for p in layer.walk()] == ["+", "-"]
    for p in (outline, hole):
        n = len(p.tags)
        assert n > 0 and p.tags.dtype == np.int8 and set(p.tags) <= {1, 2}
        assert p.points.shape == (n, 3, 2) and p.points.dtype == np.float64
        assert np.all((p.points[:, 2] >= 0) & (p.points[:, 2] <= 40))
    # The outline encloses the hole: compare the spans of their end points.
    assert np.ptp(outline.points[:, 2, 0]) > np.ptp(hole.points[:, 2, 0])
    assert drawing.to_svg() == arvelin.trace(ring)


def test_centre_lines_give_the_strokes():
    # An X of two 3-pixel-wide diagonals, 44 pixels long.
    side = 60
    y, x = np.mgrid[0:side, 0:side]
    ink = (abs(x - y) <= 1) | (abs(x + y - (side - 1)) <= 1)
    ink[:, :8] = ink[:, side - 8:] = False
    drawing = arvelin.trace_paths(ink, centerline=True)
    assert drawing.mode == "centerline"
    assert len(drawing.strokes) == 2
    for s in drawing.strokes:
        n = len(s.tags)
        assert not s.closed and 1.5 < s.width < 4
        assert s.tags.dtype == np.int8 and set(s.tags) <= {1, 2}
        assert s.points.shape == (n, 3, 2) and s.points.dtype == np.float64
        assert s.start.shape == (2,) and s.start.dtype == np.float64
        # Corner to corner through the middle, along a diagonal.
        span = s.points[-1, 2] - s.start
        assert abs(abs(span[0]) - abs(span[1])) < 3 and abs(span[0]) > 35
        assert np.allclose((s.points[-1, 2] + s.start) / 2, side / 2, atol=3)
    # The two strokes cross: one rises, the other falls.
    slopes = sorted(np.sign(np.prod(s.points[-1, 2] - s.start)) for s in drawing.strokes)
    assert slopes == [-1, 1]
    assert drawing.to_svg() == arvelin.trace(ink, centerline=True)
    assert arvelin.trace_paths(ink).strokes == []


@pytest.mark.parametrize("flags", [{"color": True}, {"faithful": True}], ids=["C", "F"])
def test_centre_lines_are_refused_with_colour_in_the_tools_words(tool, tmp_path, flags):
    png = golden_inputs()[0]
    said = run_tool("-L", "-C", "-o", "-", str(png)).stderr.decode()
    calls = [
        lambda: arvelin.trace(png, centerline=True, **flags),
        lambda: arvelin.trace_paths(png, centerline=True, **flags),
        lambda: arvelin.trace_file(png, tmp_path / "out.svg", centerline=True, **flags),
    ]
    for call in calls:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) and str(e.value) in said
    assert not (tmp_path / "out.svg").exists()


def test_colour_drawings_have_their_layers(tool):
    png = golden_inputs()[0].parent / "palette.png"
    drawing = arvelin.trace_paths(png, color=True)
    assert drawing.mode == "color"
    assert drawing.layers[0].color == (255, 255, 255)
    assert sum(layer.base for layer in drawing.layers) == 1
    for layer in drawing.layers:
        assert '#%02x%02x%02x' % layer.color in drawing.to_svg()


def test_deep_nesting_is_described_without_recursion():
    # Concentric one-pixel rings, each inside the last.
    size = 420
    y, x = np.mgrid[0:size, 0:size]
    ring = (np.maximum(abs(x - size // 2), abs(y - size // 2)) // 2) % 2 == 0
    drawing = arvelin.trace_paths(ring, turdsize=0)
    depth, level = 0, drawing.layers[0].paths
    while level:
        depth += 1
        level = level[0].children
    assert depth > 100
    assert sum(1 for _ in drawing.layers[0].walk()) == depth


def test_trace_file_writes_the_tools_document(tool, tmp_path):
    png = golden_inputs()[0].parent / "glyphs.png"
    dst = tmp_path / "out.svg"
    for flags, args in (({"color": True}, ["-C"]), ({"centerline": True}, ["-L"])):
        arvelin.trace_file(png, dst, **flags)
        assert dst.read_text() == tool_svg(args, png)[1], args


def test_trace_file_replaces_only_with_a_whole_document(tmp_path):
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n broken")
    dst = tmp_path / "kept.svg"
    dst.write_text("before")
    with pytest.raises(arvelin.DecodeError):
        arvelin.trace_file(bad, dst)
    assert dst.read_text() == "before"
    with pytest.raises(OSError):
        arvelin.trace_file(golden_inputs()[0], tmp_path / "no" / "such" / "dir.svg")
    assert sorted(os.listdir(tmp_path)) == ["bad.png", "kept.svg"]


def test_trace_file_never_overwrites_its_input(tmp_path):
    src = tmp_path / "in.png"
    src.write_bytes(golden_inputs()[0].read_bytes())
    with pytest.raises(ValueError, match="refusing to overwrite the input file"):
        arvelin.trace_file(src, tmp_path / "." / "in.png")
    assert src.read_bytes() == golden_inputs()[0].read_bytes()


def test_help_shows_the_docstrings():
    import pydoc

    text = pydoc.render_doc(arvelin.trace)
    assert "turnpolicy" in text and "DecodeError" in text and "__array_interface__" in text
    assert "to_svg" in pydoc.render_doc(arvelin.trace_paths)
    stubs = pathlib.Path(arvelin.__file__).with_name("__init__.pyi")
    assert "def trace(" in stubs.read_text()


def test_packed_rows_are_read_in_place_and_other_layouts_copied_once():
    import tracemalloc

    # NumPy reports its allocations to tracemalloc; the library's own do not count.
    big = np.full((1500, 2000), 255, dtype=np.uint8)
    big[100:1400, 100:1900] = 0
    views = {
        "C order": (big, 0),
        "rows with padding": (np.pad(big, ((0, 0), (0, 64)))[:, :2000], 0),
        "Fortran order": (np.asfortranarray(big), big.nbytes),
        "every other column": (np.repeat(big, 2, axis=1)[:, ::2], big.nbytes),
    }
    expected = arvelin.trace(big)
    for name, (image, copied) in views.items():
        tracemalloc.start()
        try:
            assert arvelin.trace(image) == expected, name
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert copied <= peak < copied + big.nbytes // 4, name


class BilevelImage(InterfaceOnly):
    """What a bilevel Pillow image shows through __array_interface__: True is white."""

    mode = "1"


def test_bilevel_images_are_traced_as_they_look():
    grey = picture()
    white = grey >= 128
    expected = arvelin.trace(np.where(white, np.uint8(255), np.uint8(0)))
    assert arvelin.trace(BilevelImage(white)) == expected
    assert arvelin.trace(~white) == expected  # a mask: True is ink
    try:
        from PIL import Image
    except ImportError:
        return  # Pillow is no dependency; the stand-in above covers the rule
    pillow = Image.fromarray(np.where(white, np.uint8(255), np.uint8(0))).convert("1")
    assert arvelin.trace(pillow) == expected
    assert arvelin.trace(pillow.convert("L")) == expected


_OUT_OF_MEMORY = """
import resource, sys
import numpy as np
import arvelin
limit = int(sys.argv[1])
noise = np.random.default_rng(1).integers(0, 256, (4000, 4000), dtype=np.uint8)
small = np.eye(8, dtype=bool)
expected = arvelin.trace(small)
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
try:
    arvelin.trace(noise, turdsize=0)
except MemoryError:
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    # The process goes on: the next trace is whole.
    sys.exit(7 if arvelin.trace(small) == expected else 8)
sys.exit(0)
"""


def test_memory_running_out_is_a_memory_error():
    # The limit leaves room for the interpreter and the picture, not for its trace.
    used = int(subprocess.run(
        [sys.executable, "-c", "import resource, numpy, arvelin; "
         "print(open('/proc/self/statm').read().split()[0])"],
        capture_output=True, text=True, check=True).stdout) * os.sysconf("SC_PAGE_SIZE")
    limit = used + 200 * 2**20
    r = subprocess.run([sys.executable, "-c", _OUT_OF_MEMORY, str(limit)],
                       capture_output=True, text=True)
    assert r.returncode == 7, (r.returncode, r.stderr[-2000:])
    # A fresh process traces as ever.
    r = subprocess.run([sys.executable, "-c", "import arvelin, numpy as np; "
                        "print(arvelin.trace(np.eye(8, dtype=bool)).startswith('<?xml'))"],
                       capture_output=True, text=True)
    assert r.stdout.strip() == "True", r.stderr
