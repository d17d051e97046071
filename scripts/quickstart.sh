#!/usr/bin/env bash
# The command-line tool from a fresh clone on Debian 12: installs what building it
# needs (only what is missing), builds it in build/tool, and traces the bundled
# sample. Run again, it finds nothing to install or build and only traces.
#   bash scripts/quickstart.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# What is missing is installed as root; another user is asked through sudo.
if ((EUID == 0)); then
  bash scripts/setup.sh --tool
elif ! bash scripts/setup.sh --tool --check; then
  if command -v sudo >/dev/null; then
    sudo bash scripts/setup.sh --tool
  else
    echo "quickstart: installing them needs root: run this as root" >&2
    exit 1
  fi
fi

# The build reconfigures itself when a CMakeLists.txt changes, so the preset is
# configured again only when the presets changed.
if [ ! -f build/tool/build.ninja ] || [ CMakePresets.json -nt build/tool/CMakeCache.txt ]; then
  cmake --preset tool
fi
cmake --build --preset tool

tool=build/tool/cmd/arvelin/arvelin
out=build/tool/sample.svg
"$tool" samples/sample.png -o "$out"
echo
echo "Traced samples/sample.png to $out"
if cmp -s "$out" samples/sample.svg; then
  echo "(byte for byte the document in samples/sample.svg, as on every machine)"
else
  echo "quickstart: the document differs from samples/sample.svg, which it should match byte for byte" >&2
fi
echo "The tool is $tool; '$tool -h' lists its flags."
