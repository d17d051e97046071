#!/usr/bin/env bash
# The whole test suite: set-up, then the release build, the address/undefined
# sanitizer build, the installed library built against by examples/, the
# thread-sanitizer build of the parts that run tasks, and a short run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

for preset in release asan; do
  echo "=== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== installed package"
bash scripts/check_package.sh build/release

if [ -f scripts/tsan.sh ]; then
  bash scripts/tsan.sh
fi

if [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
fi

# The Windows programs, cross-built and tested under Wine (ARVELIN_WINDOWS=0 skips).
if [ "${ARVELIN_WINDOWS:-1}" != 0 ]; then
  bash scripts/build-windows.sh
  bash scripts/test-windows.sh
fi
