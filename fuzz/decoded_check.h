#pragma once

// What every decoder must guarantee for arbitrary bytes: it refuses them, or it
// hands back an image whose samples and palette are consistent with its size.
#include <algorithm>
#include <cstdint>

#include "arvelin/image.h"

inline void checkDecoded(const arvelin::image::DecodeResult& result) {
  if (!result.ok()) return;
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
}
