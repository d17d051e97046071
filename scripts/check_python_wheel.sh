#!/usr/bin/env bash
# The Python package as a user installs it: the wheel that scripts/build-python.sh
# leaves, installed with pip into a new virtual environment that sees Debian's NumPy,
# must trace the bundled sample to the tool's document, by call and as `-m arvelin`.
set -euo pipefail
cd "$(dirname "$0")/.."

wheel=$(bash scripts/build-python.sh | tail -n 1)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

/usr/bin/python3 -m venv --system-site-packages "$scratch/env"
# Run from the scratch folder, so that the checkout's python/ folder cannot stand in
# for the installed package.
(cd "$scratch" && env/bin/pip install -q --no-index "$OLDPWD/$wheel")

expected=$PWD/samples/sample.svg
sample=$PWD/samples/sample.png
(cd "$scratch" && env/bin/python - "$sample" "$expected" <<'PY'
import sys
import arvelin
sample, expected = sys.argv[1], sys.argv[2]
assert "site-packages" in arvelin.__file__, arvelin.__file__
with open(expected, encoding="utf-8") as f:
    want = f.read()
got = arvelin.trace(sample)
if got != want:
    sys.exit("python wheel: arvelin.trace gives another document than the tool's")
PY
)
(cd "$scratch" && env/bin/python -m arvelin -o "$scratch/by-module.svg" "$sample")
cmp "$scratch/by-module.svg" "$expected" ||
  { echo "python wheel: python -m arvelin gives another document than the tool's" >&2; exit 1; }
echo "python wheel: $(basename "$wheel") installs and traces the sample to the tool's bytes"
