/*
 * Parses the headers at the start of a bitmap into a BmpHeader and, for bit-field pixels, the
 * colour masks. The size stored in the info header selects its family, which decides how the
 * remaining fields are read. read_bmp_header has to run first, because read_bmp_masks depends on
 * the compression, header size and headers_end it sets. Both report failure through a non-empty
 * text.
 */
#include "bmp_header.h"

#include <algorithm>

namespace arvelin::image {

namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint32_t kOs2CoreHeaderSize = 12;
constexpr std::uint32_t kMinOs2HeaderSize = 16;
constexpr std::uint32_t kMaxOs2HeaderSize = 64;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV2HeaderSize = 52;  // with colour masks
constexpr std::uint32_t kV3HeaderSize = 56;  // with colour and alpha masks
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;

// Offsets of the 40-byte header's fields from the start of the info header. An OS/2 header
// of 16 to 64 bytes has the same first fields, as many as its size holds.
constexpr std::uint32_t kWidthField = 4;
constexpr std::uint32_t kHeightField = 8;
constexpr std::uint32_t kPlanesField = 12;
constexpr std::uint32_t kBppField = 14;
constexpr std::uint32_t kCompressionField = 16;
constexpr std::uint32_t kColorsUsedField = 32;
constexpr std::uint32_t kMasksField = 40;

std::optional<BmpFamily> family_of(std::uint32_t header_size) {
  switch (header_size) {
    case kOs2CoreHeaderSize:
      return BmpFamily::Os2Core;
    case kInfoHeaderSize:
    case kV2HeaderSize:
    case kV3HeaderSize:
    case kV4HeaderSize:
    case kV5HeaderSize:
      return BmpFamily::Windows;
    default:
      // The exact Windows sizes are matched above because 40, 52 and 56 also fall within this
      // range.
      if (header_size >= kMinOs2HeaderSize && header_size <= kMaxOs2HeaderSize) {
        return BmpFamily::Os2;
      }
      return std::nullopt;
  }
}

}  // namespace

std::string read_bmp_header(const BmpReader& in, BmpHeader& header) {
  if (!in.has(0, 2) || *in.at(0) != 'B' || *in.at(1) != 'M') {
    return "bmp: invalid signature";
  }
  const auto data_offset = in.u32(10);
  const auto header_size = in.u32(kFileHeaderSize);
  if (!data_offset || !header_size) {
    return "bmp: truncated header";
  }
  const std::optional<BmpFamily> family = family_of(*header_size);
  if (!family) {
    return "bmp: unsupported header size";
  }
  // Covers the unchecked dereferences below: the 12-byte layout reads up to byte 12 of the info
  // header, the others up to byte 16, the smallest size accepted for them.
  if (!in.has(kFileHeaderSize, *header_size)) {
    return "bmp: truncated header";
  }
  header.family = *family;
  header.header_size = *header_size;
  header.data_offset = *data_offset;
  header.headers_end = kFileHeaderSize + *header_size;
  const std::uint64_t info = kFileHeaderSize;

  // Compression and colors_used are not assigned here and keep the values the caller's header came
  // with, 0 by default.
  if (*family == BmpFamily::Os2Core) {
    header.width = *in.u16(info + 4);
    header.height = *in.u16(info + 6);
    header.planes = *in.u16(info + 8);
    header.bpp = *in.u16(info + 10);
    header.palette_entry_size = 3;
    return {};
  }
  header.width = static_cast<std::int32_t>(*in.u32(info + kWidthField));
  // The cast keeps the sign: a stored 0xffffffff becomes -1, one row stored top down.
  header.height = static_cast<std::int32_t>(*in.u32(info + kHeightField));
  header.planes = *in.u16(info + kPlanesField);
  header.bpp = *in.u16(info + kBppField);
  // Fields past a shortened OS/2 header's end are absent and read as 0.
  auto field = [&](std::uint32_t offset) -> std::uint32_t {
    // A 16-byte header fails 20 <= 16, so its compression reads as 0, uncompressed.
    return offset + 4 <= *header_size ? *in.u32(info + offset) : 0;
  };
  header.compression = field(kCompressionField);
  header.colors_used = field(kColorsUsedField);
  header.alpha_in_fourth_byte = *family == BmpFamily::Windows && *header_size >= kV3HeaderSize;
  return {};
}

std::string read_bmp_masks(const BmpReader& in, BmpHeader& header, BmpMasks& masks) {
  const std::uint32_t wanted = header.compression == kBmpAlphaBitFields ? 4 : 3;
  const std::uint32_t held = header.header_size >= kV3HeaderSize   ? 4
                             : header.header_size >= kV2HeaderSize ? 3
                                                                   : 0;
  // Taking the larger count lets a 56-byte header supply its alpha mask even with compression 3. A
  // mask that is not read stays 0.
  const std::uint32_t count = std::max(wanted, held);
  std::uint32_t values[4] = {0, 0, 0, 0};
  for (std::uint32_t i = 0; i < count; ++i) {
    // The first `held` masks lie inside the header, the others follow it in turn.
    const std::uint64_t offset =
        i < held ? kFileHeaderSize + kMasksField + 4 * i : header.headers_end + 4 * (i - held);
    const auto mask = in.u32(offset);
    if (!mask) {
      return "bmp: truncated header";
    }
    values[i] = *mask;
  }
  // Moved only after the loop, whose offsets are computed from the old value. A 40-byte header
  // with compression 3 reads masks at 54, 58 and 62, and headers_end goes from 54 to 66; a second
  // call would move it again.
  if (wanted > held) {
    header.headers_end += 4 * (wanted - held);
  }
  masks = BmpMasks{values[0], values[1], values[2], values[3]};
  return {};
}

}  // namespace arvelin::image
