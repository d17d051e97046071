#pragma once

#include <cstdint>
#include <optional>

#include "bmp_header.h"

namespace arvelin::image {

// One channel of bit-field pixels: a run of contiguous bits, or none (mask 0).
struct BitField {
  std::uint32_t mask = 0;
  unsigned shift = 0;     // of the lowest bit
  std::uint64_t max = 0;  // 2^bits - 1

  // The channel of pixel value v as an 8-bit sample: v·255/max rounded to nearest, as
  // (v·510 + max) / (2·max); 0 for a channel the pixels do not hold.
  std::uint8_t sample(std::uint32_t pixel) const {
    if (mask == 0) {
      return 0;
    }
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 510 + max) / (2 * max));
  }
};

struct BitFields {
  BitField r, g, b, a;
  unsigned bytes_per_pixel = 4;  // 2 or 4, little-endian
  bool has_alpha() const { return a.mask != 0; }
};

// The channels of masks for pixels of `bpp` bits (16 or 32); nothing when a mask is not
// one run of contiguous bits, overlaps another or has bits beyond the pixel's width.
std::optional<BitFields> make_bit_fields(const BmpMasks& masks, unsigned bpp);

// Converts `width` pixels into R, G, B, A samples: A = 255 without an alpha channel.
void convert_bit_field_row(const std::uint8_t* src, std::uint64_t width, const BitFields& fields,
                           std::uint8_t* dst);

}  // namespace arvelin::image
