"""The tracing calls."""

import os

from . import _core
from ._drawing import Drawing
from ._inputs import encoded_bytes, pixel_array, read_path
from ._options import make_options

_FLAGS_DOC = """
    image: what to trace, one of
        - a path (str or os.PathLike) of a PNG or BMP file;
        - encoded bytes of a PNG or BMP file (bytes, bytearray, memoryview);
        - a NumPy array of H x W (grey), H x W x 2 (grey, alpha), H x W x 3 (RGB) or
          H x W x 4 (RGBA) samples of dtype uint8 or uint16, read as a PNG's samples
          are (alpha not premultiplied); C order is read without a copy, other layouts
          are copied once. An H x W bool array is a mask: True is ink (traced), False
          is background;
        - any object with __array_interface__, such as a Pillow image (a bilevel
          Pillow image, mode "1", is traced as it looks: its True pixels are white).

    The flags are the command-line tool's, with its defaults:
        turdsize (-t): suppress speckles of up to this many pixels.
        turnpolicy (-z): how ambiguous diagonals are resolved: "black", "white",
            "left", "right", "minority", "majority" or "random" (or the tool's numbers
            0 to 6).
        alphamax (-a): corner threshold; 0 gives only corners, above 4/3 none.
        opticurve (-n turns it off): join curve segments where they fit.
        opttolerance (-O): how far joined curves may stray.
        blacklevel (-k): the grey level below which a pixel is dark (0 to 1).
        color (-C): colour layers over a white silhouette instead of the dark pixels.
        faithful (-F): colour layers that look like the picture (implies color).
        centerline (-L): strokes along the middle of the dark pixels, each with its
            width, and the ink too wide to be a stroke as outlines; not with color or
            faithful (ValueError).
        force_black (-K): the base layer in black (color only).
        bg_dilation (-b): extra dilations of the white silhouette (color only).
        threads: None traces on the calling thread; N lends the trace a pool of N
            threads for this image (0: one per processor). The GIL is released while
            tracing either way, so several Python threads may trace at once.

    Raises:
        arvelin.DecodeError (a ValueError): the bytes are no image; the decoder's text.
        TypeError, ValueError: an image or flag of the wrong type, shape or value.
        MemoryError: memory ran out.
        OSError: the file could not be read.
"""


def _native(image, options, from_encoded, from_pixels):
    data = read_path(image)
    if data is None:
        data = encoded_bytes(image)
    if data is not None:
        return from_encoded(data, options)
    return from_pixels(pixel_array(image), options)


def trace(
    image,
    *,
    turdsize=2,
    turnpolicy="minority",
    alphamax=1.0,
    opticurve=True,
    opttolerance=0.2,
    blacklevel=0.5,
    color=False,
    faithful=False,
    force_black=False,
    bg_dilation=-1,
    threads=None,
    centerline=False,
):
    options = make_options(
        turdsize, turnpolicy, alphamax, opticurve, opttolerance, blacklevel, color, faithful,
        force_black, bg_dilation, threads, centerline,
    )
    return _native(image, options, _core.svg_from_encoded, _core.svg_from_pixels)


trace.__doc__ = (
    "Traces an image and returns its SVG document (str): the bytes the tool writes for "
    "the same picture and flags.\n" + _FLAGS_DOC
)


def trace_paths(
    image,
    *,
    turdsize=2,
    turnpolicy="minority",
    alphamax=1.0,
    opticurve=True,
    opttolerance=0.2,
    blacklevel=0.5,
    color=False,
    faithful=False,
    force_black=False,
    bg_dilation=-1,
    threads=None,
    centerline=False,
):
    options = make_options(
        turdsize, turnpolicy, alphamax, opticurve, opttolerance, blacklevel, color, faithful,
        force_black, bg_dilation, threads, centerline,
    )
    native = _native(image, options, _core.drawing_from_encoded, _core.drawing_from_pixels)
    return Drawing(native)


trace_paths.__doc__ = (
    "Traces an image and returns the arvelin.Drawing: its layers with their colours and "
    "paths, each path's curve as NumPy arrays, and with centerline its strokes. "
    "drawing.to_svg() gives the document.\n"
    + _FLAGS_DOC
)


def trace_file(src, dst, **flags):
    """Traces the image file `src` (PNG or BMP) and writes its SVG document to `dst`.

    `dst` is replaced only by a whole document: after any failure it is as it was. The
    input file itself is never overwritten (ValueError). The flags are those of
    arvelin.trace. Raises what arvelin.trace raises, and OSError when `dst` cannot be
    written.
    """
    options = make_options(**flags)
    src = os.fspath(src)
    dst = os.fspath(dst)
    if not isinstance(src, (str, bytes)) or not isinstance(dst, (str, bytes)):
        raise TypeError("src and dst must be paths")
    with open(src, "rb") as f:
        data = f.read()
    if os.path.exists(dst) and os.path.samefile(src, dst):
        raise ValueError(f"refusing to overwrite the input file {os.fsdecode(dst)}")
    native = _core.drawing_from_encoded(data, options)
    native.write(os.fsencode(dst))
