#pragma once

#include <memory>

#include "arvelin/bitmap.h"

namespace arvelin::detail {

// Deep copy, padding bits included; null when memory cannot be had.
std::unique_ptr<Bitmap> bm_dup(const Bitmap& bm);
// Every word becomes 0.
void bm_clear(Bitmap& bm);
// Clears the padding bits past column W in every row.
void bm_clearexcess(Bitmap& bm);

}  // namespace arvelin::detail
