#!/usr/bin/env bash
# The whole test suite: set-up and the format check, then the release build
# (warnings are errors in the Linux builds), the address/undefined
# sanitizer build, the installed library built against by examples/, the quick
# start and install commands of the README, the thread-sanitizer build of the
# parts that run tasks, a short run of every fuzz target, the Windows programs, and
# the WebAssembly module with its page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "=== format"
bash scripts/check_format.sh

# The suite's builds treat warnings as errors (tsan.sh, fuzz.sh and build-windows.sh
# read this too); a user's build leaves it off.
export ARVELIN_WERROR=ON

jobs=$(nproc)
# How long each part took, printed at the end.
timings=()
part_start=$SECONDS
took() {
  timings+=("$(printf '%-24s %4d s' "$1" $((SECONDS - part_start)))")
  part_start=$SECONDS
}

for preset in release asan; do
  echo "=== $preset build"
  # The release run covers the Python package too; it is never built with sanitizers.
  python=()
  [ "$preset" = release ] && python=(-DARVELIN_BUILD_PYTHON=ON)
  cmake --preset "$preset" -DARVELIN_WERROR="$ARVELIN_WERROR" "${python[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset tests"
  ctest --preset "$preset" -j "$jobs"
  took "$preset"
done

echo "=== installed package"
bash scripts/check_package.sh build/release
took "installed package"

echo "=== Python wheel"
bash scripts/check_python_wheel.sh
took "Python wheel"

# The README's quick start and install commands, as a newcomer types them.
bash scripts/check_first_hour.sh
took "first-hour commands"

if [ -f scripts/tsan.sh ]; then
  bash scripts/tsan.sh
  took "thread sanitizer"
fi

if [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
  took "fuzzing"
fi

# The Windows programs, cross-built and tested under Wine (ARVELIN_WINDOWS=0 skips).
if [ "${ARVELIN_WINDOWS:-1}" != 0 ]; then
  bash scripts/build-windows.sh
  took "Windows build"
  # The release build's program is the Linux side of the comparison.
  ARVELIN_LINUX=$PWD/build/release/cmd/arvelin/arvelin bash scripts/test-windows.sh
  took "Windows tests"
fi

# The WebAssembly module and the page, in Node and in headless Chromium
# (ARVELIN_WEB=0 skips).
if [ "${ARVELIN_WEB:-1}" != 0 ]; then
  bash scripts/build-web.sh
  took "web build"
  ARVELIN_TOOL=$PWD/build/release/cmd/arvelin/arvelin bash scripts/test-web.sh
  took "web tests"
fi

echo "=== times"
printf '%s\n' "${timings[@]}"
printf '%-24s %4d s\n' "whole run" "$SECONDS"

