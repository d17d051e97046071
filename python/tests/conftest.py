import os
import pathlib
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

TOOL = os.environ.get("ARVELIN_BINARY", "")
GOLDEN = pathlib.Path(
    os.environ.get("ARVELIN_GOLDEN_DIR", pathlib.Path(__file__).parents[2] / "tests" / "golden")
)


@pytest.fixture(scope="session")
def tool():
    if not TOOL or not os.path.exists(TOOL):
        pytest.fail("ARVELIN_BINARY must name the tool built with the package")
    return TOOL


def run_tool(*args, **kwargs):
    return subprocess.run([TOOL, *args], capture_output=True, **kwargs)


def golden_inputs():
    return sorted((GOLDEN / "mono").glob("*.png"))
