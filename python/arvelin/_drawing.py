"""A traced drawing as Python objects: layers of paths whose curves are NumPy arrays."""

from dataclasses import dataclass, field

import numpy as np

# Segment tags of Path.tags.
CURVETO = 1
CORNER = 2

_MODES = ("mono", "color", "faithful", "centerline")


@dataclass(eq=False, repr=False)
class Path:
    """One closed outline.

    sign: "+" for the outline of a dark region, "-" for the outline of a hole.
    area: the pixels it encloses.
    tags: int8 array of N segment tags, CURVETO (1) or CORNER (2).
    points: float64 array N x 3 x 2. For a CURVETO segment, points[i, 0] and points[i, 1]
        are the control points; for a CORNER, points[i, 1] is the corner. points[i, 2] is
        where segment i ends; segment 0 starts where segment N-1 ends. Coordinates are in
        pixels with y pointing up from the picture's bottom edge.
    children: the paths lying directly inside this one (holes, or islands in a hole).
    """

    sign: str
    area: int
    tags: np.ndarray
    points: np.ndarray
    children: list = field(default_factory=list)

    def __repr__(self):
        return (
            f"Path(sign={self.sign!r}, area={self.area}, segments={len(self.tags)}, "
            f"children={len(self.children)})"
        )


@dataclass(eq=False, repr=False)
class Stroke:
    """One centre line, drawn with a pen of its width.

    width: the stroke's full width in pixels.
    closed: whether it is a loop, ending where it starts.
    start: float64 array of 2, where it starts.
    tags: int8 array of N segment tags, CURVETO (1) or CORNER (2).
    points: float64 array N x 3 x 2, as a Path's: points[i, 2] is where segment i ends,
        and segment 0 starts at `start`. A plain straight segment is a CORNER whose corner
        is its end. An open stroke with no segment is a dot at `start`.
    """

    width: float
    closed: bool
    start: np.ndarray
    tags: np.ndarray
    points: np.ndarray

    def __repr__(self):
        return (
            f"Stroke(width={self.width}, closed={self.closed}, segments={len(self.tags)})"
        )


@dataclass(eq=False, repr=False)
class Layer:
    """One layer of a drawing, filled with `color` (r, g, b).

    paths: the top-level paths (each with its children); walk() visits all of them.
    base: whether this is the layer of the dark pixels (the drawing's outline).
    """

    color: tuple
    base: bool
    paths: list

    def walk(self):
        """Every path of the layer, each outline before the paths inside it."""
        stack = list(reversed(self.paths))
        while stack:
            p = stack.pop()
            yield p
            stack.extend(reversed(p.children))

    def __repr__(self):
        return f"Layer(color={self.color}, base={self.base}, paths={len(self.paths)})"


class Drawing:
    """A traced picture: `layers` in drawing order (bottom first), its `width` and
    `height` in pixels and the `mode` it was traced in ("mono", "color", "faithful",
    "centerline"). A centerline drawing's `strokes` are drawn over its layers (the ink
    too wide to be a stroke); every other mode has none. to_svg() gives the document
    arvelin.trace would have given."""

    def __init__(self, native):
        self._native = native
        self.width = native.width
        self.height = native.height
        self.mode = _MODES[native.mode]
        self.layers = [_layer(*described) for described in native.describe()]
        self.strokes = [Stroke(*described) for described in native.describe_strokes()]

    def to_svg(self):
        """The SVG document of the drawing."""
        return self._native.to_svg()

    def __repr__(self):
        return (
            f"Drawing({self.width}x{self.height}, mode={self.mode!r}, "
            f"layers={len(self.layers)}, strokes={len(self.strokes)})"
        )


def _layer(r, g, b, base, described, top):
    paths = [Path(sign, area, tags, points) for sign, area, tags, points, _ in described]
    for p, (*_, children) in zip(paths, described):
        p.children = [paths[i] for i in children]
    return Layer((r, g, b), base, [paths[i] for i in top])
