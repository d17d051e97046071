#!/usr/bin/env bash
# Builds the WebAssembly module and the page on Debian 12:
#   bash scripts/build-web.sh
# Leaves in build/web/ the module (arvelin.mjs, arvelin.wasm, arvelin.d.ts and the
# package.json that `npm pack build/web` packs) and the page (index.html and its files),
# ready for any static host.
#
# Missing packages are installed with apt-get (as root). zlib and libspng are compiled
# for WebAssembly from Debian's source packages, fetched with a deb-src list and apt
# state of this script's own under build/web-deps, so the system's apt configuration is
# never changed; nothing else is downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=debian_packages.sh
source scripts/debian_packages.sh
root=$PWD

deps=$root/build/web-deps
xroot=$deps/xroot
lib_build=$deps/library
out=$root/build/web
jobs=${JOBS:-$(nproc)}

# --- packages ---------------------------------------------------------------
packages=(cmake ninja-build pkg-config dpkg-dev emscripten)
install_missing build-web "${packages[@]}"

# Debian's toolchain keeps its prebuilt system libraries in a read-only cache; the
# build must use them as they are and never try to add to it.
export EM_FROZEN_CACHE=1
# The toolchain's JavaScript tools need Debian's node modules (acorn), which a node
# from elsewhere does not look for.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# ccache does not know emcc's arguments.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

# Floating point exactly as written, as in every other build: the documents' bytes
# depend on it.
exact_fp=(-ffp-contract=off -fno-fast-math)

mkdir -p "$xroot/include" "$xroot/lib/pkgconfig"

# --- zlib and libspng from Debian's source packages ------------------------------

if [ ! -f "$xroot/lib/libz.a" ]; then
  fetch_source build-web "$deps" zlib
  zlib_dir=$(dirname "$(find "$deps/src/zlib" -maxdepth 2 -name inflate.c | head -n 1)")
  [ -f "$zlib_dir/inflate.c" ] || {
    echo "build-web: inflate.c not found in the zlib source package" >&2
    exit 1
  }
  rm -rf "$deps/zlib-obj"
  mkdir -p "$deps/zlib-obj"
  for c in adler32 crc32 deflate inflate infback inftrees inffast trees zutil compress uncompr; do
    emcc -O3 "${exact_fp[@]}" -c "$zlib_dir/$c.c" -o "$deps/zlib-obj/$c.o"
  done
  emar rcs "$xroot/lib/libz.a" "$deps"/zlib-obj/*.o
  cp "$zlib_dir/zlib.h" "$zlib_dir/zconf.h" "$xroot/include/"
fi

if [ ! -f "$xroot/lib/libspng.a" ]; then
  fetch_source build-web "$deps" libspng
  spng_src=$(find "$deps/src/libspng" -path '*/spng/spng.c' | head -n 1)
  [ -n "$spng_src" ] || {
    echo "build-web: spng.c not found in the libspng source package" >&2
    exit 1
  }
  spng_dir=$(dirname "$spng_src")
  spng_version=$(sed -n 's/^#define SPNG_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)/\2/p' \
    "$spng_dir/spng.h" | paste -sd.)
  emcc -O3 "${exact_fp[@]}" -DSPNG_STATIC -I"$xroot/include" -c "$spng_src" -o "$deps/spng.o"
  emar rcs "$xroot/lib/libspng.a" "$deps/spng.o"
  cp "$spng_dir/spng.h" "$xroot/include/"
  cat >"$xroot/lib/pkgconfig/spng.pc" <<PC
prefix=$xroot
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: spng
Description: PNG decoding, built from Debian's source package for WebAssembly
Version: $spng_version
Cflags: -I\${includedir} -DSPNG_STATIC
Libs: -L\${libdir} -lspng -lz
PC
fi

# --- the library and decoders ---------------------------------------------------------
# The standard library shims go into every unit of this build alone. The trace runs on
# the calling thread: the module is built without threads, and no executor is given.
# The library counts and indexes in 64-bit integers; WebAssembly's sizes are 32 bits,
# and clang's -Wconversion reports every such index (the module's 2 GB of memory bound
# them). emcc puts EMCC_CFLAGS last, after the project's own warning flags.
export EMCC_CFLAGS=-Wno-shorten-64-to-32
export PKG_CONFIG_LIBDIR=$xroot/lib/pkgconfig PKG_CONFIG_PATH=
emcmake cmake -S . -B "$lib_build" -G Ninja --log-level=WARNING \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="-include $root/web/module/std_compat.h" \
  -DARVELIN_BUILD_TOOL=OFF -DARVELIN_BUILD_TESTS=OFF -DARVELIN_BUILD_GUI=OFF \
  -DARVELIN_BUILD_BENCH=OFF -DARVELIN_BUILD_FUZZ=OFF -DARVELIN_INSTALL=OFF \
  -DARVELIN_WERROR="${ARVELIN_WERROR:-OFF}" >/dev/null
cmake --build "$lib_build" --target arvelin_library -j "$jobs"

# --- the module -------------------------------------------------------------------------
mkdir -p "$out"
warnings=(-Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wno-sign-conversion)
[ "${ARVELIN_WERROR:-OFF}" = ON ] && warnings+=(-Werror)
em++ -std=c++20 -O3 "${exact_fp[@]}" "${warnings[@]}" \
  -include "$root/web/module/std_compat.h" \
  -I"$root/include" -I"$root/image/include" -I"$lib_build/generated/include" \
  "$root/web/module/binding.cpp" "$lib_build/libarvelin.a" \
  "$xroot/lib/libspng.a" "$xroot/lib/libz.a" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createArvelinCore \
  -sENVIRONMENT=web,worker,node -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB \
  -sFILESYSTEM=0 -sEXIT_RUNTIME=0 -sINCOMING_MODULE_JS_API=wasmBinary,onAbort,print,printErr \
  -sEXPORTED_FUNCTIONS=_malloc,_free -sEXPORTED_RUNTIME_METHODS=[] \
  --extern-pre-js "$root/web/module/pre.js" --extern-post-js "$root/web/module/api.js" \
  -o "$out/arvelin.mjs"
cp "$root/web/module/arvelin.d.ts" "$root/web/module/package.json" "$root/web/module/README.md" \
  "$root/LICENSE" "$out/"

# --- the page ----------------------------------------------------------------------------
cp "$root"/web/index.html "$root"/web/*.css "$root"/web/*.mjs "$out/"
echo "build-web: $out/arvelin.mjs, $out/arvelin.wasm and the page $out/index.html"
