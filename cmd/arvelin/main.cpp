#include <malloc.h>

#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  // Large buffers (the encoded file, decoder rows, bitmaps) come from the heap and freed
  // memory stays there: what decoding gives back is reused for the traced paths instead
  // of being returned to the system and faulted in again, which costs more than the
  // tracing itself on big scans.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  return arvelin::tool::execute(std::vector<std::string>(argv + 1, argv + argc));
}
