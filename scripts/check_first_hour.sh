#!/usr/bin/env bash
# The commands the README gives a newcomer, run as written and checked: the quick
# start (a second run only traces), installing the tool of the `tool` preset, and
# building and installing the library alone with the `library` preset, whose library
# then writes the tool's documents (scripts/check_package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "first hour: $*" >&2
  failed=1
}

# Configuring says nothing about what the preset leaves out.
configure_quietly() {
  local preset=$1 log="$scratch/configure-$1.log"
  cmake --preset "$preset" >"$log" 2>&1 || {
    cat "$log" >&2
    return 1
  }
  if grep -Eiq 'warning|help2man' "$log"; then
    fail "configuring the $preset preset warns:"
    cat "$log" >&2
  fi
}

echo "=== quick start"
bash scripts/quickstart.sh >"$scratch/first.log"
grep -q '^Traced samples/sample.png to build/tool/sample.svg$' "$scratch/first.log" ||
  fail "the quick start did not say where the document is: $(cat "$scratch/first.log")"
cmp -s build/tool/sample.svg samples/sample.svg ||
  fail "the quick start's document differs from samples/sample.svg"
configure_quietly tool
rm build/tool/sample.svg
bash scripts/quickstart.sh >"$scratch/second.log"
grep -q 'no work to do' "$scratch/second.log" ||
  fail "a second quick start built again: $(cat "$scratch/second.log")"
[ -f build/tool/sample.svg ] || fail "a second quick start did not trace"

echo "=== installing the tool"
cmake --install build/tool --prefix "$scratch/tool" >/dev/null
installed=$(cd "$scratch/tool" && find . -type f | sort)
[ "$installed" = "./bin/arvelin" ] || fail "the tool preset installed: $installed"
"$scratch/tool/bin/arvelin" -v >/dev/null || fail "the installed tool does not run"

echo "=== the library alone"
configure_quietly library
cmake --build --preset library >/dev/null
cmake --install build/library --prefix "$scratch/library" >/dev/null
for file in lib/libarvelin.a include/arvelin/trace.h include/arvelin/image.h \
  lib/cmake/arvelin/arvelinConfig.cmake lib/pkgconfig/arvelin.pc; do
  [ -f "$scratch/library/$file" ] || fail "the library preset did not install $file"
done
[ ! -e "$scratch/library/bin" ] || fail "the library preset installed programs"
bash scripts/check_package.sh build/library build/tool/cmd/arvelin/arvelin

if ((failed)); then exit 1; fi
echo "first hour: the quick start and both install commands work as the README gives them"
