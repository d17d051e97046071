// Decodes arbitrary bytes as BMP.
#include <cstddef>
#include <cstdint>
#include <span>

#include "arvelin/image.h"
#include "decoded_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkDecoded(arvelin::image::DecodeBmp(std::span<const std::uint8_t>(data, size)));
  return 0;
}
