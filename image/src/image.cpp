/*
 * Turns stored pixels into 16-bit colours whose channels are multiplied by alpha, and allocates
 * zeroed images whose size has been checked. A lookup by coordinates checks the bounds, computes a
 * byte offset from the image's origin and stride, and lets the pixel kind decide how the bytes
 * there are read. Allocation takes its stride from the same bytes-per-pixel table as the offset,
 * so the two must stay in step.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "arvelin/image.h"

namespace arvelin::image {

namespace {

std::uint32_t load8(const std::uint8_t* p) {
  return p[0];
}
// High byte first, as the PNG decoder stores wide samples: bytes 0x12, 0x34 give 0x1234.
std::uint32_t load16(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 8) | static_cast<std::uint32_t>(p[1]);
}

}  // namespace

std::size_t BytesPerPixel(Kind kind) {
  switch (kind) {
    case Kind::Paletted:
    case Kind::Gray:
      return 1;
    case Kind::Gray16:
      return 2;
    case Kind::RGBA:
    case Kind::NRGBA:
      return 4;
    case Kind::RGBA64:
    case Kind::NRGBA64:
      return 8;
  }
  // Reached only by a value outside the enumerators; being non-zero, it keeps MakeImage's division
  // by it valid.
  return 1;
}

Color16 PaletteColor(const PaletteEntry& e) {
  // An opaque entry gives the same values through this formula (A = 255 divides out exactly).
  const std::uint32_t a = e.A;
  // Multiplying by 0x101 repeats the byte, so 0xff becomes 0xffff. The product with alpha comes
  // before the division to keep precision: R = 0xff with A = 0x80 gives 65535 * 128 / 255 =
  // 0x8080.
  return Color16{(std::uint32_t{e.R} * 0x101) * a / 0xff, (std::uint32_t{e.G} * 0x101) * a / 0xff,
                 (std::uint32_t{e.B} * 0x101) * a / 0xff, a * 0x101};
}

// Checks no bounds: a position outside the image gives an offset that must not be used, which is
// why At tests first.
std::size_t Image::Offset(std::int64_t x, std::int64_t y) const {
  return static_cast<std::size_t>((y - MinY) * Stride) +
         static_cast<std::size_t>(x - MinX) * BytesPerPixel(kind);
}

Color16 Image::At(std::int64_t x, std::int64_t y) const {
  if (x < MinX || y < MinY || x >= MaxX() || y >= MaxY()) {
    return Color16{};
  }
  return StoredColor(kind, Palette, Pix.data() + Offset(x, y));
}

Color16 StoredColor(Kind kind, std::span<const PaletteEntry> palette, const std::uint8_t* p) {
  switch (kind) {
    case Kind::Paletted: {
      const std::size_t index = load8(p);
      // Decoders extend the palette so this cannot miss; a hand-made image gets opaque black.
      if (index >= palette.size()) {
        return Color16{0, 0, 0, 0xffff};
      }
      return PaletteColor(palette[index]);
    }
    case Kind::Gray: {
      const std::uint32_t v = load8(p) * 0x101;
      return Color16{v, v, v, 0xffff};
    }
    case Kind::Gray16: {
      const std::uint32_t v = load16(p);
      return Color16{v, v, v, 0xffff};
    }
    case Kind::RGBA:
      // Colour channels are only widened here, since this kind holds them already multiplied by
      // alpha.
      return Color16{load8(p) * 0x101, load8(p + 1) * 0x101, load8(p + 2) * 0x101,
                     load8(p + 3) * 0x101};
    case Kind::NRGBA: {
      const std::uint32_t a = load8(p + 3);
      return Color16{(load8(p) * 0x101) * a / 0xff, (load8(p + 1) * 0x101) * a / 0xff,
                     (load8(p + 2) * 0x101) * a / 0xff, a * 0x101};
    }
    case Kind::RGBA64:
      return Color16{load16(p), load16(p + 2), load16(p + 4), load16(p + 6)};
    case Kind::NRGBA64: {
      const std::uint32_t a = load16(p + 6);
      // The largest product, 0xffff * 0xffff = 0xfffe0001, still fits in 32 unsigned bits.
      return Color16{load16(p) * a / 0xffff, load16(p + 2) * a / 0xffff, load16(p + 4) * a / 0xffff,
                     a};
    }
  }
  return Color16{};
}

namespace {

// Made at start-up: reporting that memory ran out must not need any.
const Error kOutOfMemory(ErrorCode::OutOfMemory, "out of memory");
const Error kNegativeSize(ErrorCode::InvalidArgument, "image: negative size");

}  // namespace

// On success `error` is left untouched, so a caller that reuses one must clear it first.
Image MakeImage(Kind kind, std::int64_t width, std::int64_t height, Error* error) {
  const auto refuse = [&](const Error& reason) {
    if (error != nullptr) *error = reason;
    Image empty;
    empty.kind = kind;
    return empty;
  };
  if (width < 0 || height < 0) {
    return refuse(kNegativeSize);
  }
  const auto bpp = static_cast<std::uint64_t>(BytesPerPixel(kind));
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  // The byte count must fit the stride's type and the buffer's, whose size type has
  // only 32 bits on some targets: a larger count would wrap to a small buffer.
  constexpr std::uint64_t limit = std::min<std::uint64_t>(std::numeric_limits<std::int64_t>::max(),
                                                          std::numeric_limits<std::size_t>::max());
  // Dividing the limit avoids products that could wrap. The width test runs first, so w * bpp is
  // exact in the second, and h != 0 guards the division.
  if (w > limit / bpp || (h != 0 && w * bpp > limit / h)) {
    return refuse(kOutOfMemory);
  }
  Image img;
  img.kind = kind;
  img.Width = width;
  img.Height = height;
  img.Stride = static_cast<std::int64_t>(w * bpp);
  try {
    img.Pix.assign(static_cast<std::size_t>(w * bpp * h), 0);
  } catch (const std::bad_alloc&) {
    return refuse(kOutOfMemory);
  } catch (const std::length_error&) {
    return refuse(kOutOfMemory);
  }
  return img;
}

}  // namespace arvelin::image
