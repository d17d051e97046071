#!/usr/bin/env bash
# Cross-builds arvelin.exe and arvelin-gui.exe for 64-bit Windows on Debian 12:
#   bash scripts/build-windows.sh            both programs and their tests
#   bash scripts/build-windows.sh --no-tests the two programs alone
# Leaves build/windows/arvelin.exe and build/windows/arvelin-gui.exe, each one
# self-contained file needing only the system's DLLs. ARVELIN_WERROR=ON (as
# scripts/test.sh sets it) makes warnings errors.
#
# Missing packages are installed with apt-get (as root). libspng, which Debian
# packages for Linux only, is compiled from Debian's source package; its source
# is fetched with a deb-src list and apt state of this script's own under
# build/windows-deps, so the system's apt configuration is never changed.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=debian_packages.sh
source scripts/debian_packages.sh
root=$PWD

tests=ON
case "${1:-}" in
  "") ;;
  --no-tests) tests=OFF ;;
  *)
    echo "usage: $0 [--no-tests]" >&2
    exit 2
    ;;
esac

deps=$root/build/windows-deps
xroot=$deps/xroot
out=$root/build/windows
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32

# --- packages ---------------------------------------------------------------
packages=(cmake ninja-build pkg-config dpkg-dev libcli11-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64)
[ "$tests" = ON ] && packages+=(googletest xvfb xauth locales)
install_missing build-windows "${packages[@]}"

mkdir -p "$xroot/include" "$xroot/lib/pkgconfig" "$xroot/share/cmake"

# --- libspng from Debian's source package ------------------------------------
if [ ! -f "$xroot/lib/libspng.a" ]; then
  fetch_source build-windows "$deps" libspng
  spng_src=$(find "$deps/src/libspng" -path '*/spng/spng.c' | head -n 1)
  [ -n "$spng_src" ] || {
    echo "build-windows: spng.c not found in the source package" >&2
    exit 1
  }
  spng_dir=$(dirname "$spng_src")
  spng_version=$(sed -n 's/^#define SPNG_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)/\2/p' \
    "$spng_dir/spng.h" | paste -sd.)
  "$host-gcc-posix" -O2 -ffp-contract=off -DSPNG_STATIC -c "$spng_src" -o "$deps/spng.o"
  "$host-ar" rcs "$xroot/lib/libspng.a" "$deps/spng.o"
  cp "$spng_dir/spng.h" "$xroot/include/"
  cat >"$xroot/lib/pkgconfig/spng.pc" <<EOF
prefix=$xroot
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: spng
Description: PNG decoding, built from Debian's source package for MinGW
Version: $spng_version
Cflags: -I\${includedir} -DSPNG_STATIC
Libs: -L\${libdir} -lspng -lz
EOF
fi

# --- CLI11: headers only, taken from the system's package ---------------------
if [ ! -d "$xroot/share/cmake/CLI11" ]; then
  cp -r /usr/include/CLI "$xroot/include/"
  cp -r /usr/share/cmake/CLI11 "$xroot/share/cmake/"
fi

# --- Wine, private and headless -----------------------------------------------
export WINEPREFIX=$deps/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if [ "$tests" = ON ]; then
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "build-windows: preparing a Wine prefix"
    env -u DISPLAY "$wine" wineboot -i >/dev/null 2>&1 || true
  fi
  # Test discovery runs every test program once at build time: one running
  # server makes each start cost a fraction of a second instead of seconds.
  env -u DISPLAY "$wineserver" -p 2>/dev/null || true  # one may be running already
  trap 'env -u DISPLAY "$wineserver" -k 2>/dev/null || true' EXIT
  # The first program of a server's life starts Wine's own background services,
  # which inherit its output and keep it open while the server runs: a caller
  # reading that output to its end (test discovery, ctest) would wait for ever.
  # Starting them here, with the output going nowhere, spares the tests that.
  env -u DISPLAY "$wine" wineboot </dev/null >/dev/null 2>&1 || true
fi

# --- GoogleTest, built from the system's sources ------------------------------
toolchain=$root/cmake/mingw64.cmake
export ARVELIN_XROOT=$xroot
if [ "$tests" = ON ] && [ ! -f "$xroot/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$deps/googletest" -G Ninja --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DARVELIN_XROOT="$xroot" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$xroot" >/dev/null
  cmake --build "$deps/googletest" -j "$jobs" >/dev/null
  cmake --install "$deps/googletest" >/dev/null
fi

# --- arvelin -------------------------------------------------------------------
cmake -S . -B "$out" -G Ninja --log-level=WARNING \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DARVELIN_XROOT="$xroot" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$out" \
  -DARVELIN_BUILD_TESTS="$tests" -DARVELIN_BUILD_GUI=ON -DARVELIN_WERROR="${ARVELIN_WERROR:-OFF}" \
  -DARVELIN_BUILD_BENCH=OFF -DARVELIN_BUILD_FUZZ=OFF -DARVELIN_BUILD_MAN=OFF >/dev/null
env -u DISPLAY cmake --build "$out" -j "$jobs"

# Only system DLLs may be needed: nothing of the C++ runtime, winpthreads or zlib.
for exe in arvelin.exe arvelin-gui.exe; do
  foreign=$("$host-objdump" -p "$out/$exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|comctl32|shell32|ole32|advapi32|msvcrt|ucrtbase|api-ms-win-.*|ws2_32|bcrypt|shlwapi|comdlg32|uxtheme|dwmapi)\.dll$' || true)
  if [ -n "$foreign" ]; then
    echo "build-windows: $exe needs DLLs that Windows does not have: $foreign" >&2
    exit 1
  fi
done
echo "build-windows: $out/arvelin.exe and $out/arvelin-gui.exe"
