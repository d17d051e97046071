// Decodes arbitrary bytes as PNG.
#include <cstddef>
#include <cstdint>
#include <span>

#include "arvelin/image.h"
#include "decoded_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Refusals return quietly; only an accepted image with inconsistent size, palette or
  // premultiplied colours traps.
  checkDecoded(arvelin::image::DecodePng(std::span<const std::uint8_t>(data, size)));
  return 0;
}
