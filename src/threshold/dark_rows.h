#pragma once

#include <cstdint>
#include <span>

#include "arvelin/dark_pixels.h"
#include "arvelin/image.h"
#include "trace/progress.h"

namespace arvelin::detail {

// DecodeDarkBitmap, reporting the rows thresholded into `progress` (null: no reports).
DarkBitmap decode_dark_reporting(std::span<const std::uint8_t> data, double blacklevel,
                                 progressState* progress);
DarkBitmap decode_dark_reporting(image::Source& source, double blacklevel, progressState* progress);

}  // namespace arvelin::detail
