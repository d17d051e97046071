#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "arvelin/error.h"

namespace arvelin {

namespace image {
struct Image;
struct Color16;
}  // namespace image

using Word = std::uint64_t;

// Bilevel raster, 64 pixels to a word. Pixel (x, y) is bit 63 - (x mod 64) of
// Map[y * Dy + x / 64]; a set bit is black. Row 0 is the bottom of the picture
// (y grows upward). Bits past column W in each row's last word are padding.
struct Bitmap {
  std::int64_t W = 0;
  std::int64_t H = 0;
  std::int64_t Dy = 0;
  std::vector<Word> Map;  // Dy * H words, never fewer than one

  // Clear outside the picture. Defined here: tracing asks for pixels one at a time.
  bool Get(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= W || y >= H) return false;
    return (Map[static_cast<std::size_t>(y * Dy + x / 64)] >> (63 - x % 64) & 1) != 0;
  }
  void Put(std::int64_t x, std::int64_t y, bool value);
};

// A new all-clear bitmap, or null when it cannot be had. With `error`, the reason of a
// null is stored there: ErrorCode::InvalidArgument for a negative width or height
// ("bitmap: negative size"), ErrorCode::OutOfMemory ("out of memory") for memory that
// cannot be had, a size whose byte count overflows a signed 64-bit integer included.
[[nodiscard]] std::unique_ptr<Bitmap> NewBitmap(std::int64_t w, std::int64_t h,
                                                Error* error = nullptr);

// Threshold callback: true for a pixel that is to be black. It receives the
// pixel's 16-bit premultiplied colour, read from the stored samples.
using Threshold = std::function<bool(const image::Color16&)>;

// Converts a decoded image, top image row to top bitmap row. Without a
// threshold each image kind uses its default test (transparent counts black).
std::unique_ptr<Bitmap> BitmapFromImage(const image::Image& img, const Threshold& threshold = {});

}  // namespace arvelin
