import os
from typing import Iterator, Literal, Protocol, Union

import numpy as np
import numpy.typing as npt

__version__: str

class _ArrayInterface(Protocol):
    @property
    def __array_interface__(self) -> dict: ...

Image = Union[str, os.PathLike[str], bytes, bytearray, memoryview, npt.NDArray[np.generic], _ArrayInterface]
TurnPolicy = Union[
    Literal["black", "white", "left", "right", "minority", "majority", "random"], int
]

class DecodeError(ValueError): ...

class Path:
    sign: Literal["+", "-"]
    area: int
    tags: npt.NDArray[np.int8]
    points: npt.NDArray[np.float64]
    children: list[Path]

class Layer:
    color: tuple[int, int, int]
    base: bool
    paths: list[Path]
    def walk(self) -> Iterator[Path]: ...

class Stroke:
    width: float
    closed: bool
    start: npt.NDArray[np.float64]
    tags: npt.NDArray[np.int8]
    points: npt.NDArray[np.float64]

class Drawing:
    width: int
    height: int
    mode: Literal["mono", "color", "faithful", "centerline"]
    layers: list[Layer]
    strokes: list[Stroke]
    def to_svg(self) -> str: ...

def trace(
    image: Image,
    *,
    turdsize: int = 2,
    turnpolicy: TurnPolicy = "minority",
    alphamax: float = 1.0,
    opticurve: bool = True,
    opttolerance: float = 0.2,
    blacklevel: float = 0.5,
    color: bool = False,
    faithful: bool = False,
    force_black: bool = False,
    bg_dilation: int = -1,
    threads: int | None = None,
    centerline: bool = False,
) -> str: ...
def trace_paths(
    image: Image,
    *,
    turdsize: int = 2,
    turnpolicy: TurnPolicy = "minority",
    alphamax: float = 1.0,
    opticurve: bool = True,
    opttolerance: float = 0.2,
    blacklevel: float = 0.5,
    color: bool = False,
    faithful: bool = False,
    force_black: bool = False,
    bg_dilation: int = -1,
    threads: int | None = None,
    centerline: bool = False,
) -> Drawing: ...
def trace_file(
    src: str | os.PathLike[str],
    dst: str | os.PathLike[str],
    *,
    turdsize: int = 2,
    turnpolicy: TurnPolicy = "minority",
    alphamax: float = 1.0,
    opticurve: bool = True,
    opttolerance: float = 0.2,
    blacklevel: float = 0.5,
    color: bool = False,
    faithful: bool = False,
    force_black: bool = False,
    bg_dilation: int = -1,
    threads: int | None = None,
    centerline: bool = False,
) -> None: ...
