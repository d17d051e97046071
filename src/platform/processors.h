#pragma once

// The operating-system services the library uses, one unit per platform
// (platform_linux.cpp, ...) and one in standard C++ alone for any other
// (platform_portable.cpp). CMake picks the unit of the platform built for.

#include <cstddef>

namespace arvelin::platform {

// The number of processors this process may run on, which an affinity mask or a
// container can make fewer than the machine has. At least 1.
std::size_t AvailableProcessors();

}  // namespace arvelin::platform
