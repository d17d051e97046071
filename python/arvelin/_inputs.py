"""What the tracing calls accept as an image, made into what the extension reads."""

import os

import numpy as np

# Element types read as they are (grey levels or colour samples, as in a PNG).
_SAMPLE_TYPES = (np.dtype(np.uint8), np.dtype(np.uint16))


def encoded_bytes(image):
    """A contiguous byte view of encoded bytes, or None when `image` is no bytes object."""
    if not isinstance(image, (bytes, bytearray, memoryview)):
        return None
    view = memoryview(image)
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    return view.cast("B") if view.ndim != 1 or view.format != "B" else view


def read_path(image):
    """The encoded bytes of the file at a path, or None when `image` is no path."""
    if not isinstance(image, (str, os.PathLike)):
        return None
    with open(image, "rb") as f:
        return f.read()


def pixel_array(image):
    """The pixels of an array (or an object with __array_interface__) as the extension
    reads them: uint8/uint16 in the machine's byte order, H x W or H x W x C with C from 1
    to 4, each row's samples packed. Arrays laid out so already are not copied."""
    if not isinstance(image, np.ndarray):
        if not hasattr(image, "__array_interface__") and not hasattr(image, "__array__"):
            raise TypeError(
                "image must be a path, encoded bytes, a NumPy array or an object with "
                f"__array_interface__, not {type(image).__name__}"
            )
        # A bilevel Pillow image ("1") is white where it is True: traced as it looks.
        looks_white_where_true = getattr(image, "mode", None) == "1"
        image = np.asarray(image)
        if looks_white_where_true and image.dtype == np.bool_:
            image = np.where(image, np.uint8(255), np.uint8(0))
    if image.ndim not in (2, 3):
        raise ValueError(f"image array must be H x W or H x W x C, not {image.ndim}-dimensional")
    if image.ndim == 3 and not 1 <= image.shape[2] <= 4:
        raise ValueError(f"image array must have 1 to 4 channels, not {image.shape[2]}")
    if image.shape[0] == 0 or image.shape[1] == 0:
        raise ValueError(f"image array is empty: {image.shape}")
    dtype = image.dtype
    if dtype == np.bool_:
        if image.ndim == 3:
            raise ValueError("a bool image must be H x W: True for ink")
        # True is ink: black on white.
        image = np.where(image, np.uint8(0), np.uint8(255))
        dtype = image.dtype
    if dtype.kind != "u" or dtype.itemsize not in (1, 2):
        raise TypeError(f"image array must be bool, uint8 or uint16, not {dtype}")
    if not dtype.isnative:
        image = image.astype(dtype.newbyteorder("="))
    if not _packed_rows(image):
        image = np.ascontiguousarray(image)
    return image


def _packed_rows(a):
    item = a.dtype.itemsize
    channels = a.shape[2] if a.ndim == 3 else 1
    if a.ndim == 3 and a.strides[2] != item:
        return False
    return a.strides[1] == channels * item and a.strides[0] >= a.shape[1] * channels * item
