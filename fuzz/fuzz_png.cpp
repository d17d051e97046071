// Decodes arbitrary bytes as PNG: the decoder must either refuse them or hand back an image
// whose samples and palette are consistent with its size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "arvelin/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = arvelin::image::Decode(std::span<const std::uint8_t>(data, size));
  if (!result.ok()) {
    return 0;
  }
  const arvelin::image::Image& img = result.image;
  const auto bpp = static_cast<std::int64_t>(arvelin::image::BytesPerPixel(img.kind));
  if (img.Width < 0 || img.Height < 0 || img.Stride != img.Width * bpp ||
      img.Pix.size() != static_cast<std::size_t>(img.Stride * img.Height)) {
    __builtin_trap();
  }
  // Enough pixels to exercise every view without making large images slow to check.
  const std::int64_t count = std::min<std::int64_t>(img.Width * img.Height, 1 << 16);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t x = i % img.Width;
    const std::int64_t y = i / img.Width;
    if (img.kind == arvelin::image::Kind::Paletted &&
        img.Pix[img.Offset(x, y)] >= img.Palette.size()) {
      __builtin_trap();
    }
    const auto c = img.At(x, y);
    if (c.r > c.a || c.g > c.a || c.b > c.a || c.a > 0xffff) {
      __builtin_trap();
    }
  }
  return 0;
}
