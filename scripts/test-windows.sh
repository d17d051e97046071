#!/usr/bin/env bash
# The Windows build's tests, under Wine on Debian (run scripts/build-windows.sh
# first):
#   1. the unit, golden and end-to-end tests of build/windows, through ctest;
#   2. arvelin-gui.exe under Xvfb: a drop through its test hook, the settings
#      file after closing, and a screenshot of the window
#      (build/windows/gui-test/screenshot.bmp); flags ending in -o, which run
#      nothing, and -F, which takes a truecolour PNG;
#   3. arvelin.exe's documents compared byte for byte with the Linux build's,
#      on the golden inputs under several flag sets, through standard input and
#      output, with a Japanese file name, and the Japanese help.
# The Linux program compared with is $ARVELIN_LINUX, or build/tool's, built
# here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
deps=$root/build/windows-deps
start=$SECONDS

for exe in arvelin.exe arvelin-gui.exe; do
  [ -f "$out/$exe" ] || {
    echo "test-windows: $out/$exe is missing; run scripts/build-windows.sh first" >&2
    exit 1
  }
done

export WINEPREFIX=$deps/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
# Wine turns the Unix command line into UTF-16 by the character type of the
# locale: UTF-8, so that names in any script arrive intact. The programs read
# no LC_CTYPE themselves.
export LC_CTYPE=C.UTF-8
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
env -u DISPLAY "$wineserver" -p 2>/dev/null || true  # one may be running already
trap 'env -u DISPLAY "$wineserver" -k 2>/dev/null || true' EXIT
# The first program of a server's life starts Wine's own background services,
# which inherit its output and keep it open while the server runs: a caller
# reading that output to its end (test discovery, ctest) would wait for ever.
# Starting them here, with the output going nowhere, spares the tests that.
env -u DISPLAY "$wine" wineboot </dev/null >/dev/null 2>&1 || true

failures=0
fail() {
  echo "test-windows: FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- 1. the test suite ----------------------------------------------------------
echo "=== Windows tests (ctest through Wine)"
# Left out: runs that need what only a POSIX system offers (a full device,
# a pseudo-terminal, shell limits), and the language from the POSIX locale
# variables, which Windows replaces by the user's Windows locale (checked below),
# and the check of the Linux installation layout.
# Not built for Windows at all (tests/CMakeLists.txt): render_test, svg_writer_test,
# cli_test, messages_test, color_test and hostile_test, which drive POSIX services
# themselves (resource limits, SIGPIPE and SIGXFSZ, /dev/full, O_TMPFILE, fork and
# wait, setenv and the POSIX locale names); their portable cases are covered for
# Windows by the end-to-end and golden tests and the comparison below.
posix_only='Output\.WritesToStandardOutputThatFailAreReported|Output\.AFailedWriteLeavesThePreviousDocument'
posix_only+='|packaging_install|Terminal\.ALongRunShowsItsProgressThereOnly|Language\.JapaneseFromLangOrThePosixLocale'
# Standard streams redirected by the shell; names holding control characters.
posix_only+='|Streams\.|Messages\.NamesWithControlCharactersAreQuoted'
if ! env -u DISPLAY ctest --test-dir "$out" -j "${JOBS:-2}" --output-on-failure -E "$posix_only"; then
  fail "ctest"
fi

# --- 2. the drop window -----------------------------------------------------------
echo "=== arvelin-gui.exe under Xvfb"
gui=$out/gui-test
rm -rf "$gui"
mkdir -p "$gui"
cp "$out/arvelin.exe" "$out/arvelin-gui.exe" "$gui/"
cp tests/golden/mono/palette.png "$gui/palette.png"       # indexed: accepted
cp tests/data/images/filters_rgb8.png "$gui/truecolour.png" # RGB: left out
printf '{"flags": "-n"}' >"$gui/config.json"
(
  cd "$gui"
  ARVELIN_GUI_TEST_DROP="truecolour.png|palette.png" ARVELIN_GUI_TEST_SCREENSHOT=screenshot.bmp \
    timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" "$wine" arvelin-gui.exe >/dev/null 2>&1
) || fail "arvelin-gui.exe did not end by itself"
[ -f "$gui/palette.svg" ] || fail "the accepted drop was not traced"
[ ! -e "$gui/truecolour.svg" ] || fail "a truecolour PNG was traced"
expected_config=$'{\n  "flags": "-n"\n}'
[ "$(cat "$gui/config.json")" = "$expected_config" ] && [ "$(tail -c 1 "$gui/config.json")" = "}" ] ||
  fail "config.json after closing: $(cat "$gui/config.json")"
if [ "$(head -c 2 "$gui/screenshot.bmp" 2>/dev/null)" != "BM" ]; then
  fail "no screenshot"
else
  echo "screenshot: $gui/screenshot.bmp"
fi
# Flags ending in -o would make the first dropped image the output of the
# second: the window runs nothing and says so under the bar. With -F among the
# flags, a truecolour PNG is taken.
gui_drop() { # flags, dropped paths, screenshot
  printf '{"flags": "%s"}' "$1" >"$gui/config.json"
  (
    cd "$gui"
    ARVELIN_GUI_TEST_DROP="$2" ARVELIN_GUI_TEST_SCREENSHOT="$3" \
      timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" "$wine" arvelin-gui.exe >/dev/null 2>&1
  ) || fail "arvelin-gui.exe did not end by itself (flags $1)"
}
cp tests/golden/mono/palette.png "$gui/second.png"
gui_drop "-C -o" "palette.png|second.png" refused.bmp
cmp -s tests/golden/mono/palette.png "$gui/palette.png" || fail "flags ending in -o: palette.png was overwritten"
[ ! -e "$gui/second.svg" ] || fail "flags ending in -o: the tracer ran"
echo "screenshot: $gui/refused.bmp"
gui_drop "-F" "truecolour.png" faithful.bmp
[ -f "$gui/truecolour.svg" ] || fail "with -F, the truecolour PNG was not traced"

# --- 3. the same bytes as the Linux build -------------------------------------------
echo "=== arvelin.exe against the Linux build"
linux=${ARVELIN_LINUX:-$root/build/tool/cmd/arvelin/arvelin}
if [ ! -x "$linux" ]; then
  cmake --preset tool >/dev/null
  cmake --build --preset tool -j "${JOBS:-2}" >/dev/null
fi
cmp_dir=$out/compare
rm -rf "$cmp_dir"
mkdir -p "$cmp_dir/linux" "$cmp_dir/windows" "$cmp_dir/inputs"
cp tests/golden/mono/*.png "$cmp_dir/inputs/"
# A name in Japanese must reach the program intact.
cp tests/golden/mono/glyphs.png "$cmp_dir/inputs/日本語の名前.png"

runs=0
exec 3>&2  # the script's own messages, apart from what a run writes
windows_arvelin() {
  local status=0 attempt errors="$out/compare-run.err"
  for attempt in 1 2; do
    status=0
    env -u DISPLAY LANG="${LANG_FOR_RUN:-en}" "$wine" "$out/arvelin.exe" "$@" 2>"$errors" || status=$?
    # A run ended by Wine itself (status 128 and up; seen once in over a thousand runs
    # while another Wine session was busy) is run once more, and said so; a wrong
    # document or an error of the program's own still fails the comparison.
    [ "$status" -ge 128 ] && [ "$attempt" = 1 ] || break
    echo "warning: arvelin.exe $* ended with status $status under Wine; running it again" >&3
  done
  cat "$errors" >&2
  return "$status"
}
linux_arvelin() { LANG="${LANG_FOR_RUN:-en}" "$linux" "$@"; }
same() { # label, file, file
  runs=$((runs + 1))
  cmp -s "$2" "$3" || fail "$1 differs"
}

flagsets=("" "-C" "-a 0 -O 0.5" "-n" "-z 1 -t 0" "-C -K -b 2" "-k 0.25 -a 1.2")
i=0
for flags in "${flagsets[@]}"; do
  for f in "$cmp_dir"/inputs/*.png; do
    name=$(basename "$f" .png)
    # shellcheck disable=SC2086 # the flags are words
    linux_arvelin $flags -o "$cmp_dir/linux/$i-$name.svg" "$f" 2>"$cmp_dir/linux/$i-$name.err" || true
    # shellcheck disable=SC2086
    windows_arvelin $flags -o "$cmp_dir/windows/$i-$name.svg" "$f" 2>"$cmp_dir/windows/$i-$name.err" || true
    same "set $i ($flags) $name.svg" "$cmp_dir/linux/$i-$name.svg" "$cmp_dir/windows/$i-$name.svg"
    same "set $i ($flags) $name errors" "$cmp_dir/linux/$i-$name.err" "$cmp_dir/windows/$i-$name.err"
  done
  i=$((i + 1))
done

# Standard input to standard output, both in binary.
for f in "$cmp_dir"/inputs/{palette,glyphs,ring}.png; do
  name=$(basename "$f" .png)
  linux_arvelin -C <"$f" >"$cmp_dir/linux/stdio-$name.svg" 2>/dev/null || true
  windows_arvelin -C <"$f" >"$cmp_dir/windows/stdio-$name.svg" 2>/dev/null || true
  same "standard streams $name" "$cmp_dir/linux/stdio-$name.svg" "$cmp_dir/windows/stdio-$name.svg"
done

# The help in Japanese, and the errors of a missing file, through a pipe.
for lang in ja en; do
  LANG_FOR_RUN=$lang linux_arvelin --help >"$cmp_dir/linux/help-$lang.txt" 2>&1 || true
  LANG_FOR_RUN=$lang windows_arvelin --help >"$cmp_dir/windows/help-$lang.txt" 2>&1 || true
  same "help ($lang)" "$cmp_dir/linux/help-$lang.txt" "$cmp_dir/windows/help-$lang.txt"
  LANG_FOR_RUN=$lang linux_arvelin "$cmp_dir/missing.png" >"$cmp_dir/linux/missing-$lang.txt" 2>&1 || true
  LANG_FOR_RUN=$lang windows_arvelin "$cmp_dir/missing.png" >"$cmp_dir/windows/missing-$lang.txt" 2>&1 || true
  same "missing file ($lang)" "$cmp_dir/linux/missing-$lang.txt" "$cmp_dir/windows/missing-$lang.txt"
done
# The user's Windows locale: Wine takes it from LC_ALL where that locale
# exists, and the program skips the POSIX-style value itself, so Japanese can
# only come from the Windows call.
locales=$deps/locale
[ -d "$locales/ja_JP.UTF-8" ] || { mkdir -p "$locales" && localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" 2>/dev/null || true; }
env -u LANG -u DISPLAY LC_ALL=ja_JP.UTF-8 LOCPATH="$locales" "$wine" "$out/arvelin.exe" --help \
  >"$cmp_dir/windows/help-locale.txt" 2>&1 || true
runs=$((runs + 1))
cmp -s "$cmp_dir/windows/help-locale.txt" "$cmp_dir/linux/help-ja.txt" ||
  fail "the Japanese Windows locale did not give the Japanese help"
# The window's drop ran the tracer with the flags of its settings file.
if [ -f "$gui/palette.svg" ]; then
  linux_arvelin -n -o "$cmp_dir/linux/gui-palette.svg" "$gui/palette.png" 2>/dev/null || true
  same "the window's document (-n)" "$cmp_dir/linux/gui-palette.svg" "$gui/palette.svg"
fi
echo "compared $runs outputs"

echo "test-windows: $((SECONDS - start)) s, $failures failure(s)"
[ "$failures" -eq 0 ]
