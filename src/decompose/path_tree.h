#pragma once

#include <cstdint>

#include "arvelin/bitmap.h"
#include "arvelin/path.h"
#include "trace/progress.h"

namespace arvelin::detail {

// Integer bounding box of a path's lattice points.
struct pathBBox {
  std::int64_t MinX = 0;
  std::int64_t MaxX = 0;
  std::int64_t MinY = 0;
  std::int64_t MaxY = 0;
};

void setbbox_path(pathBBox& bbox, const Path& p);

// Zeroes the words covering the box's pixels, row by row.
void clear_bm_with_bbox(Bitmap& bm, const pathBBox& bbox);

// Nests the found-order list starting at plist into a tree (Childlist/Sibling)
// and rewrites Next into the flat output order; plist stays first. bm is
// scratch space of the traced size and is left clear. False, with the links in
// disorder, only when `stop` was requested.
bool pathlist_to_tree(Path* plist, Bitmap& bm, const StopCheck& stop = {});

}  // namespace arvelin::detail
