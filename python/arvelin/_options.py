"""The keyword flags of the tracing calls, checked and handed to the extension."""

import operator

from . import _core

# The tool's -z numbers, by name.
TURN_POLICIES = {
    "black": 0,
    "white": 1,
    "left": 2,
    "right": 3,
    "minority": 4,
    "majority": 5,
    "random": 6,
}


def _integer(name, value):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _int64(name, value):
    value = _integer(name, value)
    if not -(2**63) <= value < 2**63:
        raise ValueError(f"{name} out of range: {value}")
    return value


def _number(name, value):
    if isinstance(value, (bool, str, bytes)) or not hasattr(value, "__float__"):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    try:
        return float(value)
    except OverflowError as e:
        raise ValueError(f"{name}: {e}") from None


def _flag(name, value):
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return value


def _turn_policy(value):
    if isinstance(value, str):
        try:
            return TURN_POLICIES[value.lower()]
        except KeyError:
            names = ", ".join(TURN_POLICIES)
            raise ValueError(f"unknown turnpolicy {value!r}; one of {names}") from None
    # A number is taken as the tool takes -z: any other than 0 to 6 turns left.
    return _int64("turnpolicy", value)


def make_options(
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
    """The extension's options for the flags of one call (TypeError/ValueError)."""
    if threads is not None:
        threads = _integer("threads", threads)
        if threads < 0:
            raise ValueError(f"threads must be 0 (every processor) or more, not {threads}")
    color = _flag("color", color)
    faithful = _flag("faithful", faithful)
    centerline = _flag("centerline", centerline)
    if centerline and (color or faithful):
        # The tool's own words for -L with -C or -F.
        raise ValueError(
            "the -L/--centerline flag cannot be used with -C/--color or -F/--faithful"
        )
    mode = 2 if faithful else 1 if color else 3 if centerline else 0
    return _core.Options(
        turdsize=_int64("turdsize", turdsize),
        turnpolicy=_turn_policy(turnpolicy),
        alphamax=_number("alphamax", alphamax),
        opticurve=_flag("opticurve", opticurve),
        opttolerance=_number("opttolerance", opttolerance),
        blacklevel=_number("blacklevel", blacklevel),
        mode=mode,
        force_black=_flag("force_black", force_black),
        bg_dilation=_int64("bg_dilation", bg_dilation),
        threads=threads,
    )
