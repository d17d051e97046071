/*
 * Turns channel masks into a shift and a maximum each, then uses these to expand packed 16- or
 * 32-bit pixels into four 8-bit samples. make_bit_fields does all the checking before the first
 * row; convert_bit_field_row relies on its result and tests neither masks nor buffer sizes.
 * Neither keeps state, so rows can be converted in any order.
 */
#include "bmp_bitfields.h"

#include <bit>

namespace arvelin::image {

namespace {

std::optional<BitField> field_of(std::uint32_t mask) {
  // Must come first: countr_zero(0) is 32, and shifting a 32-bit value that far is undefined.
  if (mask == 0) {
    return BitField{};
  }
  const auto shift = static_cast<unsigned>(std::countr_zero(mask));
  // Mask 0x7e0 gives shift 5 and bits 0x3f; 0x3f & 0x40 is 0, so it passes. Mask 0x5 leaves 0x5 &
  // 0x6 = 4 and is refused.
  const std::uint32_t bits = mask >> shift;
  // Contiguous: the bits above the lowest set one form a run of ones.
  if ((bits & (bits + std::uint64_t{1})) != 0) {
    return std::nullopt;
  }
  return BitField{mask, shift, std::uint64_t{bits}};
}

}  // namespace

std::optional<BitFields> make_bit_fields(const BmpMasks& masks, unsigned bpp) {
  const std::uint64_t pixel_bits = bpp == 16 ? 0xffff : 0xffffffff;
  const std::uint32_t all[4] = {masks.r, masks.g, masks.b, masks.a};
  std::uint64_t seen = 0;
  for (std::uint32_t mask : all) {
    // Zero masks pass both tests, so absent channels never count as overlapping.
    if ((mask & seen) != 0 || (mask & ~pixel_bits) != 0) {
      return std::nullopt;
    }
    seen |= mask;
  }
  const auto r = field_of(masks.r);
  const auto g = field_of(masks.g);
  const auto b = field_of(masks.b);
  const auto a = field_of(masks.a);
  if (!r || !g || !b || !a) {
    return std::nullopt;
  }
  return BitFields{*r, *g, *b, *a, bpp / 8};
}

void convert_bit_field_row(const std::uint8_t* src, std::uint64_t width, const BitFields& fields,
                           std::uint8_t* dst) {
  const bool alpha = fields.has_alpha();
  for (std::uint64_t x = 0; x < width; ++x) {
    const std::uint8_t* p = src + x * fields.bytes_per_pixel;
    std::uint32_t pixel =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
    // In a 16-bit row the next two bytes belong to the following pixel or lie past the row.
    if (fields.bytes_per_pixel == 4) {
      pixel |= (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::uint8_t* q = dst + x * 4;
    q[0] = fields.r.sample(pixel);
    q[1] = fields.g.sample(pixel);
    q[2] = fields.b.sample(pixel);
    q[3] = alpha ? fields.a.sample(pixel) : 0xff;
  }
}

}  // namespace arvelin::image
