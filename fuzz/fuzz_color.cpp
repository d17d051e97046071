// The colour-layer pipeline of the tool, from image file to stacked document,
// on arbitrary bytes under fuzzed flags.
#include <cstddef>
#include <cstdint>

#include "fuzz_pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return arvelin::fuzz::runPipeline(data, size, true);
}
