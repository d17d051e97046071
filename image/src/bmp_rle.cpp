#include "bmp_rle.h"

#include <algorithm>
#include <array>
#include <vector>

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

// Walks the stream from `from` on; with `one_row`, only until it leaves from's row.
RleOutcome walk(std::span<const std::uint8_t> stream, unsigned bpp, std::uint64_t width,
                std::uint64_t height, RleTarget* target, std::vector<RleRowStart>* rows,
                const RleRowStart& from, bool one_row) {
  std::array<std::uint8_t, 255> run{};
  std::uint64_t written = 0;
  std::uint64_t pos = from.pos;
  // Some writers code every row at its padded width (a multiple of 4 pixels for RLE8, of 8
  // for RLE4). Runs may reach that far; pixels from `width` on are cut off, never written.
  const std::uint64_t align = bpp == 8 ? 4 : 8;
  const std::uint64_t row_end = (width + align - 1) / align * align;
  // The next pixel of the coded row; x = row_end is its end, y = height past the last row.
  std::uint64_t x = from.x;
  std::uint64_t y = from.y;
  // How many of n pixels from x lie inside the picture.
  auto shown = [&](std::uint64_t n) { return x < width ? std::min(n, width - x) : 0; };
  // Notes the code at `code` as the start of row y's stretch when it is the row's first write.
  auto note_row = [&](std::uint64_t code) {
    if (rows != nullptr && (rows->empty() || rows->back().y != y)) {
      rows->push_back(RleRowStart{y, x, code});
    }
  };
  for (;;) {
    if (pos > stream.size() || stream.size() - pos < 2) {
      return refuse(kTruncated, written);  // no end-of-bitmap mark
    }
    const std::uint64_t code = pos;
    const std::uint8_t count = stream[pos];
    const std::uint8_t value = stream[pos + 1];
    pos += 2;

    if (count > 0) {
      // An encoded run: `count` pixels of one index, or of two alternating ones in RLE4.
      if (y >= height) {
        return refuse(kPastLastRow, written);
      }
      if (count > row_end - x) {
        return refuse(kPastRow, written);
      }
      const std::uint64_t n = shown(count);
      if (n > 0) {
        note_row(code);
      }
      if (target != nullptr && n > 0) {
        for (std::uint64_t i = 0; i < n; ++i) {
          run[i] = bpp == 8 ? value : nibble(value, i);
        }
        target->put(x, y, run.data(), n);
      }
      x += count;
      written += n;
      continue;
    }

    switch (value) {
      case kEndOfLine:
        if (y >= height) {
          return refuse(kPastLastRow, written);
        }
        if (one_row) {
          return RleOutcome{{}, written};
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
        // A delta may end exactly at the end of a row, but not in its padding, past it or
        // past the last row.
        if (x > width || dx > width - x || y >= height || dy >= height - y) {
          return refuse(kDeltaPastImage, written);
        }
        if (one_row && dy > 0) {
          return RleOutcome{{}, written};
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
        if (n > row_end - x) {
          return refuse(kPastRow, written);
        }
        if (stream.size() - pos < padded) {
          return refuse(kTruncated, written);
        }
        const std::uint64_t kept = shown(n);
        if (kept > 0) {
          note_row(code);
        }
        if (target != nullptr && kept > 0) {
          const std::uint8_t* literal = stream.data() + pos;
          if (bpp == 8) {
            target->put(x, y, literal, kept);
          } else {
            for (std::uint64_t i = 0; i < kept; ++i) {
              run[i] = nibble(literal[i / 2], i);
            }
            target->put(x, y, run.data(), kept);
          }
        }
        pos += padded;
        x += n;
        written += kept;
        break;
      }
    }
  }
}

}  // namespace

RleOutcome walk_rle(std::span<const std::uint8_t> stream, unsigned bpp, std::uint64_t width,
                    std::uint64_t height, RleTarget* target, std::vector<RleRowStart>* rows) {
  return walk(stream, bpp, width, height, target, rows, RleRowStart{}, false);
}

void replay_rle_row(std::span<const std::uint8_t> stream, unsigned bpp, std::uint64_t width,
                    std::uint64_t height, const RleRowStart& start, RleTarget& target) {
  walk(stream, bpp, width, height, &target, nullptr, start, true);
}

}  // namespace arvelin::image
