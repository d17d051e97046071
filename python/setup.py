"""Packs the built package (the folder arvelin/ beside this file, with its compiled
module) into a wheel; scripts/build-python.sh puts the two together and runs it."""

import re

from setuptools import setup
from setuptools.dist import Distribution


class CompiledDistribution(Distribution):
    # The package holds a compiled module: the wheel is for this Python and platform.
    def has_ext_modules(self):
        return True


with open("arvelin/_version.py") as f:
    version = re.search(r'__version__ = "(.*)"', f.read()).group(1)

setup(
    name="arvelin",
    version=version,
    description="Trace raster images (PNG, BMP, NumPy arrays) into SVG drawings",
    packages=["arvelin"],
    package_data={"arvelin": ["_core*.so", "*.pyi", "py.typed"]},
    python_requires=">=3.11",
    install_requires=["numpy"],
    extras_require={"batch": ["distributed"]},
    distclass=CompiledDistribution,
    zip_safe=False,
)
