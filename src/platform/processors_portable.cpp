#include <thread>

#include "platform/processors.h"

namespace arvelin::platform {

// Standard C++ knows only the machine's processors, not which of them this process
// may use.
std::size_t AvailableProcessors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace arvelin::platform
