#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace arvelin::image {

// Little-endian reads that refuse to run past the buffer.
class BmpReader {
 public:
  explicit BmpReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t size() const { return data_.size(); }
  bool has(std::uint64_t offset, std::uint64_t length) const {
    if (offset <= data_.size() && length <= data_.size() - offset) {
      return true;
    }
    ran_short_ = true;
    return false;
  }
  // Whether some read asked for bytes past the end: a verdict drawn from these bytes then
  // need not hold for a longer file that starts with them.
  bool ran_short() const { return ran_short_; }
  std::optional<std::uint32_t> u32(std::uint64_t offset) const {
    if (!has(offset, 4)) {
      return std::nullopt;
    }
    const std::uint8_t* p = data_.data() + offset;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::optional<std::uint16_t> u16(std::uint64_t offset) const {
    if (!has(offset, 2)) {
      return std::nullopt;
    }
    const std::uint8_t* p = data_.data() + offset;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  const std::uint8_t* at(std::uint64_t offset) const { return data_.data() + offset; }
  // The bytes from `offset` to the end; empty when `offset` lies past it.
  std::span<const std::uint8_t> from(std::uint64_t offset) const {
    return offset <= data_.size() ? data_.subspan(static_cast<std::size_t>(offset))
                                  : std::span<const std::uint8_t>{};
  }

 private:
  std::span<const std::uint8_t> data_;
  mutable bool ran_short_ = false;
};

// Which program family wrote the info header; each has its own layout and compression codes.
enum class BmpFamily {
  Os2Core,  // 12 bytes: 16-bit unsigned width and height, palette entries of 3 bytes
  Os2,      // 16 to 64 bytes (but 40, 52, 56): the first fields of the 40-byte header
  Windows,  // 40, 52, 56, 108 or 124 bytes
};

// Compression codes of Windows headers. OS/2 headers share 0 to 2; their 3 and 4 are
// Huffman and RLE24 coding.
enum : std::uint32_t {
  kBmpUncompressed = 0,
  kBmpRle8 = 1,
  kBmpRle4 = 2,
  kBmpBitFields = 3,
  kBmpJpeg = 4,
  kBmpPng = 5,
  kBmpAlphaBitFields = 6,
};

// Colour masks of bit-field pixels; a zero mask is a channel the pixels do not hold.
struct BmpMasks {
  std::uint32_t r = 0;
  std::uint32_t g = 0;
  std::uint32_t b = 0;
  std::uint32_t a = 0;
};

// The fields of the file and info headers that decoding uses. Fields that a short OS/2
// header does not hold read as 0.
struct BmpHeader {
  BmpFamily family = BmpFamily::Windows;
  std::uint32_t header_size = 0;
  std::uint32_t data_offset = 0;
  std::int64_t width = 0;   // as stored (the 12-byte header's are unsigned)
  std::int64_t height = 0;  // as stored; negative: rows stored top row first
  std::uint16_t planes = 0;
  std::uint16_t bpp = 0;
  std::uint32_t compression = kBmpUncompressed;
  std::uint32_t colors_used = 0;
  // Whether the fourth byte of uncompressed 32-bit pixels is alpha: only headers that
  // have room for an alpha mask (56 bytes and more, Windows) say so.
  bool alpha_in_fourth_byte = false;
  // Where the palette starts: after the info header, and after the masks that follow it
  // once read_bmp_masks has read them.
  std::uint64_t headers_end = 0;
  std::uint32_t palette_entry_size = 4;
};

// Reads the file header and the info header. Returns the decoder's error text, or an empty
// string.
std::string read_bmp_header(const BmpReader& in, BmpHeader& header);

// Reads the bit-field masks of a Windows header with compression 3 (colour masks) or 6
// (colour and alpha masks): headers of 52 bytes and more hold the colour masks, of 56 and
// more the alpha mask too (used with compression 3 as well); the masks a header lacks follow
// it, and headers_end moves past them. Returns the decoder's error text, or an empty string.
std::string read_bmp_masks(const BmpReader& in, BmpHeader& header, BmpMasks& masks);

}  // namespace arvelin::image
