#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "arvelin/bitmap.h"
#include "arvelin/error.h"
#include "arvelin/image.h"

namespace arvelin {

// The black level the command-line tool uses unless told otherwise (-k).
inline constexpr double DefaultBlackLevel = 0.5;

// The dark-pixel test that turns a picture into the drawing to trace: a pixel is dark
// (black in the bitmap) when it is at least half opaque and its premultiplied 16-bit
// components sum to no more than three times `blacklevel` of full intensity. So a
// partly transparent pixel counts darker than its colour. 0 makes only pure black
// dark, 1 every pixel at least half opaque; other values are used as they are.
bool isDark(const image::Color16& c, double blacklevel = DefaultBlackLevel);

// The bitmap of the image's dark pixels, the image's top row becoming the bitmap's top
// row: what the tool traces in monochrome. The same as BitmapFromImage with isDark as
// the threshold, only faster. Null when memory cannot be had.
std::unique_ptr<Bitmap> DarkPixelBitmap(const image::Image& img,
                                        double blacklevel = DefaultBlackLevel);

struct DarkBitmap {
  std::unique_ptr<Bitmap> bitmap;  // null on failure
  // Empty on success. Otherwise the decoder's text (as image::Decode gives it), or
  // "out of memory" when the bitmap itself could not be had (outOfMemory set).
  Error error;
  bool outOfMemory = false;
};

// Decodes a PNG or BMP image straight into the bitmap of its dark pixels, one row at a
// time: the same bitmap as DarkPixelBitmap of the decoded image, without ever holding
// the decoded raster: a large scan costs little more than its bitmap's one bit a pixel.
DarkBitmap DecodeDarkBitmap(std::span<const std::uint8_t> data,
                            double blacklevel = DefaultBlackLevel);
// The same from a source (image::Decode(Source&) tells how it is read): a PNG file is never
// held whole either. A failed read fails with the source's text; the whole BMP file that
// cannot be held counts as the bitmap that cannot be had (outOfMemory set).
DarkBitmap DecodeDarkBitmap(image::Source& source, double blacklevel = DefaultBlackLevel);

}  // namespace arvelin
