#pragma once

#include <cstdint>
#include <span>

#include "arvelin/centreline.h"
#include "arvelin/path.h"
#include "arvelin/render.h"
#include "render/page_transform.h"

namespace arvelin::detail {

// The page handed to a backend. Sizes and margins are in backend units.
struct imgInfo {
  std::int64_t Pixwidth = 0;  // traced bitmap size, set by the caller
  std::int64_t Pixheight = 0;
  double Width = 0;
  double Height = 0;
  double Lmar = 0;
  double Rmar = 0;
  double Tmar = 0;
  double Bmar = 0;
  transT Trans;
};

// X * D, or X * def when D is 0.
double double_of_dim(Dim d, double def);

// Fills every field of info but the pixel size, which it only lifts from 0 to
// 1. `backend` (the flags of the backend rendering) selects the branches.
void calc_dimensions(const RenderConf& conf, const BackendInfo& backend, imgInfo& info,
                     const Path* plist);
// The same for a centre-line drawing, whose strokes a tight page holds too.
void calc_dimensions(const RenderConf& conf, const BackendInfo& backend, imgInfo& info,
                     const Path* plist, std::span<const StrokePath> strokes);

}  // namespace arvelin::detail
