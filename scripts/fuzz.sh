#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each for a while, two at a time.
#   scripts/fuzz.sh [seconds per target] [target...]
# New corpus entries go to build/fuzz/corpus/<target>; a crash, hang or leak
# leaves its input in build/fuzz/artifacts/ and fails the run. ARVELIN_FUZZ_BUILD
# names another build folder; ARVELIN_WERROR=ON (as scripts/test.sh sets it)
# makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${ARVELIN_FUZZ_BUILD:-build/fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DARVELIN_BUILD_FUZZ=ON -DARVELIN_SANITIZE=address,undefined \
  -DARVELIN_BUILD_TESTS=OFF -DARVELIN_BUILD_GUI=OFF -DARVELIN_WERROR="${ARVELIN_WERROR:-OFF}" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build"/artifacts "$build"/logs
run_one() {
  local t=$1
  local corpus=$build/corpus/$t
  mkdir -p "$corpus"
  local seeds=()
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do [ -d "$d" ] && seeds+=("$d"); done
  if "$build"/fuzz/"$t" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$build"/artifacts/"$t"- >"$build"/logs/"$t".log 2>&1; then
    echo "fuzz $t: ok, $(grep -E 'stat::number_of_executed_units' "$build/logs/$t.log" | awk '{print $2}') runs, $(grep -oE 'cov: [0-9]+' "$build/logs/$t.log" | tail -1)"
  else
    echo "fuzz $t: FAILED (see $build/logs/$t.log)"
    tail -40 "$build"/logs/"$t".log
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if ((${#pids[@]} >= 2)); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
