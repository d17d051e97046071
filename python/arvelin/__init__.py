"""Trace raster images (PNG, BMP, NumPy arrays) into SVG drawings.

Three calls:

* ``arvelin.trace(image, **flags)`` returns the SVG document as ``str``;
* ``arvelin.trace_paths(image, **flags)`` returns the drawing as Python objects
  (layers, paths, curves as NumPy arrays);
* ``arvelin.trace_file(src, dst, **flags)`` writes the document of one image file.

The flags and their defaults are the command-line tool's; the same picture and flags
give the same bytes as ``arvelin`` does. See ``help(arvelin.trace)``.
"""

from ._core import DecodeError
from ._drawing import Drawing, Layer, Path, Stroke
from ._trace import trace, trace_file, trace_paths
from ._version import __version__

__all__ = [
    "DecodeError",
    "Drawing",
    "Layer",
    "Path",
    "Stroke",
    "trace",
    "trace_file",
    "trace_paths",
    "__version__",
]
