#!/usr/bin/env bash
# Runs the tests of the parts that run tasks under the thread sanitizer: the
# thread pool and the several-files runs of the program, the progress
# line drawn beside them, the worker pool with the colour layers it closes and
# traces in parallel, and the fitting of a large trace's paths on several
# threads. The program's
# own runs (e2e and hostile tests) use the instrumented binary as well, so a
# race inside it fails the test that started it. ARVELIN_WERROR=ON (as
# scripts/test.sh sets it) makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(arvelin cli_test thread_pool_test color_test parallel_fitting_test trace_entry_test straight_runs_test e2e_test hostile_test)
tests='^(ThreadPool|Driver|ProgressLineDrawing|WorkerPool|Morphology|Layers|CombinedSvg|Output|ParallelFitting|FittingCrew)\.'
tests+='|^TraceStop\.|^Trace\.RunningOutOfMemoryOnEveryThread|^StraightRunPivots\.AStopEndsTheWalks'
tests+='|^Hostile\.(InputsSharing|OutputsThatCannot|FilesThatAreNo|HeadersClaiming|DeeplyNested|AnInterrupted)'

cmake --preset tsan -DARVELIN_WERROR="${ARVELIN_WERROR:-OFF}" >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target "${targets[@]}"

# Some kernels randomise mappings more widely than the sanitizer's memory
# layout allows; without address randomisation it always starts.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66"
"${norandom[@]}" ctest --test-dir build/tsan -j "$(nproc)" --output-on-failure -R "$tests" \
  --no-tests=error
