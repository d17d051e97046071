#include "bmp_rle.h"

#include <array>

namespace arvelin::image {

namespace {

constexpr std::uint8_t kEndOfLine = 0;
constexpr std::uint8_t kEndOfBitmap = 1;
constexpr std::uint8_t kDelta = 2;

constexpr const char* kTruncated = "bmp: truncated pixel data";
constexpr const char* kPastRow = "bmp: RLE run past the end of a row";
constexpr const char* kPastLastRow = "bmp: RLE data past the last row";
constexpr const char* kDeltaPastImage = "bmp: RLE delta past the image";

RleOutcome refuse(const char* text, std::uint64_t written) {
  return RleOutcome{text, written};
}

// RLE4 packs two pixels in a byte, the first in the high nibble.
std::uint8_t nibble(std::uint8_t byte, std::uint64_t i) {
  return i % 2 == 0 ? static_cast<std::uint8_t>(byte >> 4) : static_cast<std::uint8_t>(byte & 0xf);
}

}  // namespace

RleOutcome walk_rle(std::span<const std::uint8_t> stream, unsigned bpp, std::uint64_t width,
                    std::uint64_t height, RleTarget* target) {
  std::array<std::uint8_t, 255> run{};
  std::uint64_t written = 0;
  std::uint64_t pos = 0;
  // The next pixel to be written; x = width is the end of a row, y = height past the last.
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  for (;;) {
    if (stream.size() - pos < 2) {
      return refuse(kTruncated, written);  // no end-of-bitmap mark
    }
    const std::uint8_t count = stream[pos];
    const std::uint8_t value = stream[pos + 1];
    pos += 2;

    if (count > 0) {
      // An encoded run: `count` pixels of one index, or of two alternating ones in RLE4.
      if (y >= height) {
        return refuse(kPastLastRow, written);
      }
      if (count > width - x) {
        return refuse(kPastRow, written);
      }
      if (target != nullptr) {
        for (std::uint64_t i = 0; i < count; ++i) {
          run[i] = bpp == 8 ? value : nibble(value, i);
        }
        target->put(x, y, run.data(), count);
      }
      x += count;
      written += count;
      continue;
    }

    switch (value) {
      case kEndOfLine:
        if (y >= height) {
          return refuse(kPastLastRow, written);
        }
        x = 0;
        ++y;
        break;
      case kEndOfBitmap:
        return RleOutcome{{}, written};
      case kDelta: {
        if (stream.size() - pos < 2) {
          return refuse(kTruncated, written);
        }
        const std::uint8_t dx = stream[pos];
        const std::uint8_t dy = stream[pos + 1];
        pos += 2;
        // A delta may end exactly at the end of a row, but not past it or the last row.
        if (dx > width - x || y >= height || dy >= height - y) {
          return refuse(kDeltaPastImage, written);
        }
        x += dx;
        y += dy;
        break;
      }
      default: {
        // Absolute mode: `value` pixels as they stand, padded to a whole 16-bit word.
        const std::uint64_t n = value;
        const std::uint64_t bytes = bpp == 8 ? n : (n + 1) / 2;
        const std::uint64_t padded = bytes + (bytes % 2);
        if (y >= height) {
          return refuse(kPastLastRow, written);
        }
        if (n > width - x) {
          return refuse(kPastRow, written);
        }
        if (stream.size() - pos < padded) {
          return refuse(kTruncated, written);
        }
        if (target != nullptr) {
          const std::uint8_t* literal = stream.data() + pos;
          if (bpp == 8) {
            target->put(x, y, literal, n);
          } else {
            for (std::uint64_t i = 0; i < n; ++i) {
              run[i] = nibble(literal[i / 2], i);
            }
            target->put(x, y, run.data(), n);
          }
        }
        pos += padded;
        x += n;
        written += n;
        break;
      }
    }
  }
}

}  // namespace arvelin::image
