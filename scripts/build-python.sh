#!/usr/bin/env bash
# Builds the Python package's wheel offline, from Debian's packages only:
#   bash scripts/build-python.sh   ->  build/python/arvelin-VERSION-TAG.whl
# Install it into a virtual environment that sees Debian's NumPy (and Dask):
#   /usr/bin/python3 -m venv --system-site-packages ENV
#   ENV/bin/pip install --no-index build/python/arvelin-*.whl
set -euo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3
bash scripts/setup.sh --python --check >/dev/null || bash scripts/setup.sh --python

build=build/wheel
out=build/python
stage=$out/stage
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPython3_EXECUTABLE="$python" -DARVELIN_BUILD_PYTHON=ON \
  -DARVELIN_BUILD_TESTS=OFF -DARVELIN_BUILD_GUI=OFF -DARVELIN_BUILD_BENCH=OFF \
  -DARVELIN_BUILD_FUZZ=OFF -DARVELIN_BUILD_MAN=OFF -DARVELIN_INSTALL=OFF \
  -DARVELIN_PYTHON_INSTALL_DIR=. >/dev/null
cmake --build "$build" --target arvelin_python

rm -rf "$stage"
mkdir -p "$stage"
cmake --install "$build" --component python --prefix "$stage" --strip >/dev/null
cp python/setup.py "$stage/"
version=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$stage/arvelin/_version.py")
rm -f "$out"/arvelin-"$version"-*.whl
# setuptools talks at length about deprecations; its words are shown only on failure.
if ! (cd "$stage" && "$python" setup.py -q bdist_wheel --dist-dir ../ >setup.log 2>&1); then
  cat "$stage/setup.log" >&2
  exit 1
fi
rm -rf "$stage"
ls "$out"/arvelin-"$version"-*.whl
