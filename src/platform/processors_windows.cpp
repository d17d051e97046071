#include <windows.h>

#include <bit>
#include <thread>

#include "platform/processors.h"

namespace arvelin::platform {

// The processors of this process's affinity mask, which a job or the user can make
// fewer than the machine has.
std::size_t AvailableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0)
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace arvelin::platform
