/*
 * Turns an image into a black/white bitmap by asking one yes/no question per pixel.
 * BitmapFromImage picks a converter by the image's kind, and each converter checks the kind again,
 * so a direct call with a mismatched image takes the generic path. The converters differ only in
 * the pixel test they hand to convert_stored, which owns the loop and the vertical flip. A
 * caller's threshold replaces the default test and is given 16-bit premultiplied colour, whichever
 * path is taken.
 */
#include "threshold/by_pixel_format.h"

#include <cstdint>

namespace arvelin {

namespace detail {

namespace {

// Walks the image top row first and puts row y at bitmap row h - 1 - y, since the bitmap
// grows upward. `pixel` maps a pointer to the stored sample bytes to the black/white answer.
template <typename PixelTest>
std::unique_ptr<Bitmap> convert_stored(const image::Image& img, PixelTest pixel) {
  const std::int64_t w = img.Width;
  const std::int64_t h = img.Height;
  auto bm = NewBitmap(w, h);
  if (!bm) {
    return nullptr;
  }
  const auto bpp = static_cast<std::int64_t>(image::BytesPerPixel(img.kind));
  for (std::int64_t y = 0; y < h; ++y) {
    // Rows are found by Stride, so it may exceed w * bpp. Counting starts at the first stored
    // byte, so MinX and MinY play no part here.
    const std::uint8_t* row = img.Pix.data() + y * img.Stride;
    for (std::int64_t x = 0; x < w; ++x) {
      bm->Put(x, h - 1 - y, pixel(row + x * bpp));
    }
  }
  return bm;
}

std::uint32_t load16(const std::uint8_t* p) {
  // High byte first: bytes 0x12, 0x34 give 0x1234.
  return (static_cast<std::uint32_t>(p[0]) << 8) | static_cast<std::uint32_t>(p[1]);
}

}  // namespace

std::unique_ptr<Bitmap> BitmapFromRGBA(const image::Image& img, const Threshold& threshold) {
  if (img.kind != image::Kind::RGBA) {
    return bitmap_from_generic(img, threshold);
  }
  if (threshold) {
    return convert_stored(img, [&](const std::uint8_t* p) {
      // Multiplying by 0x101 repeats the byte in both halves, so 0xab becomes 0xabab and 0xff
      // reaches exactly 0xffff.
      return threshold(image::Color16{std::uint32_t{p[0]} * 0x101, std::uint32_t{p[1]} * 0x101,
                                      std::uint32_t{p[2]} * 0x101, std::uint32_t{p[3]} * 0x101});
    });
  }
  return convert_stored(img, [](const std::uint8_t* p) {
    // The colour bound applies to the sum of the three samples, not their average: 42 + 42 + 43 =
    // 127 is black, 128 is not.
    return p[3] < 128 || std::uint32_t{p[0]} + p[1] + p[2] < 128;
  });
}

std::unique_ptr<Bitmap> BitmapFromGray(const image::Image& img, const Threshold& threshold) {
  if (img.kind != image::Kind::Gray) {
    return bitmap_from_generic(img, threshold);
  }
  if (threshold) {
    return convert_stored(img, [&](const std::uint8_t* p) {
      const std::uint32_t v = std::uint32_t{p[0]} * 0x101;
      return threshold(image::Color16{v, v, v, 0xffff});
    });
  }
  // 126 is black, 127 is white.
  return convert_stored(img, [](const std::uint8_t* p) { return p[0] < 127; });
}

std::unique_ptr<Bitmap> BitmapFromGray16(const image::Image& img, const Threshold& threshold) {
  if (img.kind != image::Kind::Gray16) {
    return bitmap_from_generic(img, threshold);
  }
  if (threshold) {
    return convert_stored(img, [&](const std::uint8_t* p) {
      const std::uint32_t v = load16(p);
      return threshold(image::Color16{v, v, v, 0xffff});
    });
  }
  return convert_stored(img, [](const std::uint8_t* p) { return load16(p) < 32767; });
}

std::unique_ptr<Bitmap> BitmapFromNRGBA(const image::Image& img, const Threshold& threshold) {
  if (img.kind != image::Kind::NRGBA) {
    return bitmap_from_generic(img, threshold);
  }
  if (threshold) {
    return convert_stored(img, [&](const std::uint8_t* p) {
      const std::uint32_t a = p[3];
      // Widened first, then scaled by alpha: sample 255 at alpha 128 gives 65535 * 128 / 255 =
      // 32896, equal to the widened alpha. The largest product, 65535 * 255, fits in 32 bits.
      return threshold(image::Color16{(std::uint32_t{p[0]} * 0x101) * a / 0xff,
                                      (std::uint32_t{p[1]} * 0x101) * a / 0xff,
                                      (std::uint32_t{p[2]} * 0x101) * a / 0xff, a * 0x101});
    });
  }
  // The default test looks at the stored, unpremultiplied samples.
  return convert_stored(img, [](const std::uint8_t* p) {
    return p[3] < 128 || std::uint32_t{p[0]} + p[1] + p[2] < 128;
  });
}

std::unique_ptr<Bitmap> bitmap_from_generic(const image::Image& img, const Threshold& threshold) {
  const std::int64_t w = img.Width;
  const std::int64_t h = img.Height;
  auto bm = NewBitmap(w, h);
  if (!bm) {
    return nullptr;
  }
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      // At takes image coordinates, which start at MinX and MinY, while the bitmap counts from 0.
      const image::Color16 c = img.At(img.MinX + x, img.MinY + y);
      const bool black = threshold ? threshold(c) : c.a < 128 || c.r + c.g + c.b < 128;
      bm->Put(x, h - 1 - y, black);
    }
  }
  return bm;
}

}  // namespace detail

std::unique_ptr<Bitmap> BitmapFromImage(const image::Image& img, const Threshold& threshold) {
  switch (img.kind) {
    case image::Kind::RGBA:
      return detail::BitmapFromRGBA(img, threshold);
    case image::Kind::Gray:
      return detail::BitmapFromGray(img, threshold);
    case image::Kind::Gray16:
      return detail::BitmapFromGray16(img, threshold);
    case image::Kind::NRGBA:
      return detail::BitmapFromNRGBA(img, threshold);
    // Kinds without a converter of their own, such as Paletted, are read through At.
    default:
      return detail::bitmap_from_generic(img, threshold);
  }
}

}  // namespace arvelin
