#!/usr/bin/env bash
# Runs the tests of the parts that run tasks (several files at once, colour
# layers in parallel) under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(arvelin cli_test color_test)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target "${targets[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --preset tsan -R '^(Cli|Color|EndToEnd)' 
