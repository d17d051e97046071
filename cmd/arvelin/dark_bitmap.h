#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "arvelin/bitmap.h"

namespace arvelin::tool {

struct DarkBitmap {
  std::unique_ptr<Bitmap> bitmap;  // null on failure
  std::string decodeError;         // the decoder's text; empty when decoding succeeded
  bool outOfMemory = false;        // the bitmap itself could not be had
};

// Decodes an image straight into the bitmap of its dark pixels (isDark at `blacklevel`),
// one row at a time: the same bitmap as decoding the image and converting it with
// BitmapFromImage, without ever holding the decoded raster.
DarkBitmap DecodeDarkBitmap(std::span<const std::uint8_t> data, double blacklevel);

}  // namespace arvelin::tool
