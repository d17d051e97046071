#!/usr/bin/env bash
# Checks the installed library as a user of it meets it:
#   scripts/check_package.sh BUILD_DIR [TOOL]
# installs the library of BUILD_DIR (built already) into a scratch prefix, builds
# examples/ against that prefix alone, and compares what trace_png writes, in
# monochrome and in colour layers, byte for byte with the documents of TOOL (by
# default the tool BUILD_DIR built; a build of the library alone needs one named).
# A one-file program then builds with the flags pkg-config gives for the prefix.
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

cat >"$scratch/consumer.cpp" <<'PROGRAM'
#include <arvelin/render.h>
#include <arvelin/trace.h>

int main() {
  auto bm = arvelin::NewBitmap(8, 8);
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) bm->Put(x, y, true);
  const arvelin::Config config = arvelin::DefaultConfig();
  const arvelin::TraceResult traced = arvelin::Trace(*bm, &config);
  arvelin::StringSink sink;
  if (arvelin::Render("svg", arvelin::NewRenderConf(), sink, traced.paths.head(), 8, 8)) return 1;
  return sink.text.find("<path") == std::string::npos ? 1 : 0;
}
PROGRAM
read -r -a pc_flags < <(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs arvelin)
"${CXX:-c++}" -std=c++20 "$scratch/consumer.cpp" -o "$scratch/consumer" "${pc_flags[@]}"
if ! "$scratch/consumer"; then
  echo "the pkg-config consumer did not trace its square" >&2
  failed=1
fi

if ((failed)); then exit 1; fi
echo "package: the installed library builds its users and writes the tool's documents"
