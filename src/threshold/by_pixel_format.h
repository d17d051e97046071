#pragma once

#include <memory>

#include "arvelin/bitmap.h"
#include "arvelin/image.h"

namespace arvelin::detail {

// Kind-specific converters: each reads the stored samples of its own kind directly. Given an
// image of another kind they take the generic path instead. Without a threshold each applies
// its kind's default test; the result is null only when memory for the bitmap cannot be had.
std::unique_ptr<Bitmap> BitmapFromRGBA(const image::Image& img, const Threshold& threshold);
std::unique_ptr<Bitmap> BitmapFromGray(const image::Image& img, const Threshold& threshold);
std::unique_ptr<Bitmap> BitmapFromGray16(const image::Image& img, const Threshold& threshold);
std::unique_ptr<Bitmap> BitmapFromNRGBA(const image::Image& img, const Threshold& threshold);

// Any kind, through the image's 16-bit premultiplied colour view.
std::unique_ptr<Bitmap> bitmap_from_generic(const image::Image& img, const Threshold& threshold);

}  // namespace arvelin::detail
