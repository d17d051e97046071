#!/usr/bin/env bash
# Checks the installed library as a user of it meets it:
#   scripts/check_package.sh BUILD_DIR [TOOL]
# installs the library of BUILD_DIR (built already) into a scratch prefix, builds
# examples/ against that prefix alone, and compares what trace_png writes, in
# monochrome and in colour layers, byte for byte with the documents of TOOL (by
# default the tool BUILD_DIR built; a build of the library alone needs one named).
# A one-file program then builds with the flags pkg-config gives for the prefix, traces
# bytes to a string in one call (the tool's document again) and tells out of memory by
# its code.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: $0 BUILD_DIR [TOOL]}
tool=${2:-$build/cmd/arvelin/arvelin}
if [ ! -x "$tool" ]; then
  echo "check_package: no tool at $tool to compare with; name one: $0 $build TOOL" >&2
  exit 2
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

cmake --install "$build" --prefix "$prefix" --component library >/dev/null
cmake -S examples -B "$scratch/examples" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$scratch/examples" >/dev/null

failed=0
for image in samples/sample.png tests/golden/mono/{alpha,glyphs,gray16-disc,palette,ring}.png; do
  name=$(basename "$image" .png)
  for mode in mono colour; do
    flag=()
    [ "$mode" = colour ] && flag=(-C)
    "$scratch/examples/trace_png" "${flag[@]}" "$image" "$scratch/$name.$mode.library.svg"
    "$tool" "${flag[@]}" "$image" -o "$scratch/$name.$mode.tool.svg"
    if ! cmp -s "$scratch/$name.$mode.library.svg" "$scratch/$name.$mode.tool.svg"; then
      echo "trace_png and arvelin differ on $image ($mode)" >&2
      failed=1
    fi
  done
done

# A one-file program as most users write one: encoded bytes to an SVG string in one call,
# and out of memory told apart by its code, built with the flags pkg-config gives.
cat >"$scratch/consumer.cpp" <<'PROGRAM'
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <arvelin/arvelin.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
  const arvelin::Result<std::string> svg = arvelin::TraceToSvg(png);
  if (!svg) return 3;
  std::ofstream(argv[2], std::ios::binary) << svg.value();

  // Noise of 4000 x 4000 grey pixels, traced with only a few megabytes to spare.
  const std::int64_t side = 4000;
  std::vector<std::uint8_t> noise(static_cast<std::size_t>(side * side));
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& v : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    v = static_cast<std::uint8_t>(state);
  }
  const arvelin::PixelBuffer pixels{side, side, side, arvelin::PixelFormat::Grey8, false, noise};
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) return 4;
  std::fclose(statm);
  const rlim_t spare = rlim_t{24} << 20;
  const rlimit tight{static_cast<rlim_t>(pages) * 4096 + spare, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 4;
  const arvelin::Result<std::string> starved = arvelin::TraceToSvg(pixels);
  if (starved) return 5;
  return starved.error().Code() == arvelin::ErrorCode::OutOfMemory ? 0 : 6;
}
PROGRAM
read -r -a pc_flags < <(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs arvelin)
"${CXX:-c++}" -std=c++20 "$scratch/consumer.cpp" -o "$scratch/consumer" "${pc_flags[@]}"
status=0
"$scratch/consumer" samples/sample.png "$scratch/sample.consumer.svg" || status=$?
"$tool" samples/sample.png -o "$scratch/sample.tool.svg"
if ((status != 0)); then
  echo "the pkg-config consumer failed (status $status: 3 no document, 5 or 6 out of memory not told by its code)" >&2
  failed=1
elif ! cmp -s "$scratch/sample.consumer.svg" "$scratch/sample.tool.svg"; then
  echo "the pkg-config consumer's document differs from the tool's" >&2
  failed=1
fi

if ((failed)); then exit 1; fi
echo "package: the installed library builds its users and writes the tool's documents"
