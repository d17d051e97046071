#pragma once

#include "arvelin/bitmap.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"
#include "progress.h"

namespace arvelin::detail {

// Decomposes bm into closed boundary paths (speckles of at most TurdSize pixels
// dropped), nested and put in tree order. On success returns 0 and fills plist
// (its head is null when no path survived); returns -1 when memory runs out.
int bm_to_pathlist(const Bitmap& bm, PathList& plist, const Config& config, progressState* progress);

}  // namespace arvelin::detail
