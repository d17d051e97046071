#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "arvelin/image.h"

namespace arvelin::image {

namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionBitFields = 3;

DecodeResult fail(std::string message) {
  DecodeResult result;
  result.error = std::move(message);
  return result;
}

// Little-endian reads that refuse to run past the buffer.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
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

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace

DecodeResult DecodeBmp(std::span<const std::uint8_t> data) {
  const Reader in(data);
  if (!in.has(0, 2) || data[0] != 'B' || data[1] != 'M') {
    return fail("bmp: invalid signature");
  }
  const auto data_offset = in.u32(10);
  const auto header_size = in.u32(14);
  if (!data_offset || !header_size) {
    return fail("bmp: truncated header");
  }
  if (*header_size != kInfoHeaderSize && *header_size != kV4HeaderSize &&
      *header_size != kV5HeaderSize) {
    return fail("bmp: unsupported header size");
  }
  if (!in.has(kFileHeaderSize, *header_size)) {
    return fail("bmp: truncated header");
  }
  const auto raw_width = static_cast<std::int32_t>(*in.u32(18));
  const auto raw_height = static_cast<std::int32_t>(*in.u32(22));
  const std::uint16_t planes = *in.u16(26);
  const std::uint16_t bpp = *in.u16(28);
  const std::uint32_t compression = *in.u32(30);
  const std::uint32_t colors_used = *in.u32(46);

  if (planes != 1) {
    return fail("bmp: unsupported number of planes");
  }
  // As in PNG, an image needs at least one pixel.
  if (raw_width <= 0 || raw_height == 0) {
    return fail("bmp: invalid dimensions");
  }
  // A negative height marks rows stored top row first; its magnitude is the height.
  const bool top_down = raw_height < 0;
  if (raw_height == std::numeric_limits<std::int32_t>::min()) {
    return fail("bmp: invalid height");
  }
  const std::uint64_t width = static_cast<std::uint64_t>(raw_width);
  const std::uint64_t height = static_cast<std::uint64_t>(top_down ? -raw_height : raw_height);

  const bool paletted = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8;
  if (!paletted && bpp != 24 && bpp != 32) {
    return fail("bmp: unsupported bits per pixel");
  }
  std::uint64_t headers_end = kFileHeaderSize + *header_size;
  bool has_alpha = false;
  if (compression == kCompressionBitFields) {
    if (bpp != 32) {
      return fail("bmp: unsupported compression");
    }
    // A 40-byte header is followed by the three colour masks; later headers hold them and
    // the alpha mask inside.
    const std::uint64_t masks = kFileHeaderSize + kInfoHeaderSize;
    if (*header_size == kInfoHeaderSize) {
      headers_end += 12;
    }
    const auto r = in.u32(masks);
    const auto g = in.u32(masks + 4);
    const auto b = in.u32(masks + 8);
    if (!r || !g || !b) {
      return fail("bmp: truncated header");
    }
    if (*r != 0xff0000 || *g != 0xff00 || *b != 0xff) {
      return fail("bmp: unsupported bit fields");
    }
    if (*header_size != kInfoHeaderSize) {
      const std::uint32_t a = *in.u32(masks + 12);
      if (a != 0xff000000 && a != 0) {
        return fail("bmp: unsupported bit fields");
      }
      has_alpha = a != 0;
    }
  } else if (compression == kCompressionNone) {
    has_alpha = bpp == 32 && *header_size != kInfoHeaderSize;
  } else {
    return fail("bmp: unsupported compression");
  }

  std::vector<PaletteEntry> palette;
  if (paletted) {
    const std::uint32_t capacity = std::uint32_t{1} << bpp;
    const std::uint32_t count = colors_used == 0 ? capacity : colors_used;
    if (count > capacity) {
      return fail("bmp: palette too large");
    }
    if (!in.has(headers_end, std::uint64_t{count} * 4)) {
      return fail("bmp: truncated palette");
    }
    palette.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* p = in.at(headers_end + std::uint64_t{i} * 4);
      palette.push_back(PaletteEntry{p[2], p[1], p[0], 0xff});
    }
    headers_end += std::uint64_t{count} * 4;
  }
  if (*data_offset < headers_end) {
    return fail("bmp: invalid pixel data offset");
  }

  const Kind kind = paletted ? Kind::Paletted : bpp == 24 ? Kind::RGBA : Kind::NRGBA;
  const std::uint64_t out_bpp = BytesPerPixel(kind);
  if (width > MaxDimension || height > MaxDimension || width * out_bpp > MaxPixelBytes ||
      height * width * out_bpp > MaxPixelBytes) {
    return fail("bmp: image too large");
  }
  // Rows are padded to whole 32-bit words. width < 2^31, so none of this overflows.
  const std::uint64_t row_size = (width * bpp + 31) / 32 * 4;
  if (!in.has(*data_offset, row_size * height)) {
    return fail("bmp: truncated pixel data");
  }

  DecodeResult result;
  Image& img = result.image;
  try {
    img.kind = kind;
    img.Width = static_cast<std::int64_t>(width);
    img.Height = static_cast<std::int64_t>(height);
    img.Stride = static_cast<std::int64_t>(width * out_bpp);
    img.Pix.assign(static_cast<std::size_t>(width * height * out_bpp), 0);
    img.Palette = std::move(palette);
  } catch (const std::bad_alloc&) {
    return fail("bmp: out of memory");
  }

  std::uint8_t max_index = 0;
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t stored_row = top_down ? y : height - 1 - y;
    const std::uint8_t* src = in.at(*data_offset + stored_row * row_size);
    std::uint8_t* dst = img.Pix.data() + y * static_cast<std::uint64_t>(img.Stride);
    for (std::uint64_t x = 0; x < width; ++x) {
      switch (bpp) {
        case 1:
        case 2:
        case 4:
        case 8: {
          // Indices are packed most significant bits first.
          const std::uint64_t bit = x * bpp;
          const unsigned shift = 8 - bpp - static_cast<unsigned>(bit % 8);
          const auto index = static_cast<std::uint8_t>((src[bit / 8] >> shift) & ((1u << bpp) - 1));
          dst[x] = index;
          max_index = std::max(max_index, index);
          break;
        }
        case 24: {
          const std::uint8_t* p = src + x * 3;
          std::uint8_t* q = dst + x * 4;
          q[0] = p[2];
          q[1] = p[1];
          q[2] = p[0];
          q[3] = 0xff;
          break;
        }
        default: {
          const std::uint8_t* p = src + x * 4;
          std::uint8_t* q = dst + x * 4;
          q[0] = p[2];
          q[1] = p[1];
          q[2] = p[0];
          q[3] = has_alpha ? p[3] : 0xff;
          break;
        }
      }
    }
  }
  if (paletted && max_index >= img.Palette.size()) {
    // An index past the palette reads as opaque black.
    img.Palette.resize(std::size_t{max_index} + 1, PaletteEntry{0, 0, 0, 0xff});
  }
  return result;
}

}  // namespace arvelin::image
