# Cross-building for 64-bit Windows with Debian's MinGW-w64 (POSIX thread
# model: the win32 model has no std::mutex). scripts/build-windows.sh fills the
# prefix named by ARVELIN_XROOT with what Debian does not package for MinGW:
# libspng, CLI11's CMake files and GoogleTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(ARVELIN_XROOT "$ENV{ARVELIN_XROOT}" CACHE PATH "Prefix holding the cross-built dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ARVELIN_XROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ARVELIN_XROOT}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained program needing only the system's DLLs: the C++ runtime,
# winpthreads and zlib are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_LIBRARY /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/x86_64-w64-mingw32/include CACHE PATH "")
set(pkgcfg_lib_SPNG_z /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "")

# Test discovery and the tests themselves run the programs through Wine.
find_program(ARVELIN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ARVELIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARVELIN_WINE})
endif()
