"""cmake --install --component python puts the package into a prefix's site-packages."""

import os
import subprocess
import sys

import pytest


def test_the_python_component_installs_an_importable_package(tmp_path):
    build = os.environ.get("ARVELIN_BUILD_DIR")
    if not build:
        pytest.fail("ARVELIN_BUILD_DIR must name the build of the package")
    subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix", str(tmp_path)],
                   check=True, capture_output=True)
    version = f"python{sys.version_info.major}.{sys.version_info.minor}"
    site = tmp_path / "lib" / version / "site-packages"
    installed = sorted(os.listdir(site / "arvelin"))
    assert "__init__.pyi" in installed and "batch.py" in installed and "py.typed" in installed
    assert any(name.startswith("_core.") and name.endswith(".so") for name in installed)
    # Nothing of the library or the tool comes with the component.
    assert sorted(os.listdir(tmp_path)) == ["lib"]
    env = {**os.environ, "PYTHONPATH": str(site)}
    r = subprocess.run(
        [sys.executable, "-c",
         "import arvelin, numpy; print(arvelin.__file__); "
         "print(arvelin.trace(numpy.eye(9, dtype=bool), turdsize=0).count('<path'))"],
        env=env, capture_output=True, text=True, cwd=tmp_path, check=True)
    where, paths = r.stdout.split()
    assert where == str(site / "arvelin" / "__init__.py") and int(paths) >= 1
