#pragma once

#include <array>
#include <span>

#include "arvelin/centreline.h"
#include "arvelin/path.h"

namespace arvelin::detail {

// Maps a traced point p (pixels, y up) to Orig + p.X * X + p.Y * Y inside an
// output box with its lower-left corner at the origin and size Bb. The rotation
// is baked into X and Y; its angle is not kept.
struct transT {
  std::array<double, 2> Bb{};
  std::array<double, 2> Orig{};
  std::array<double, 2> X{};
  std::array<double, 2> Y{};
  double Scalex = 0;  // scale accumulated along x since the identity
  double Scaley = 0;
};

// Identity transform of a w x h box.
void trans_from_rect(transT& t, double w, double h);
// Multiplies all ten numbers by s.
void trans_rescale(transT& t, double s);
// Stretches the transform so that its box becomes w x h; a negative size
// mirrors the drawing and keeps the box positive.
void trans_scale_to_size(transT& t, double w, double h);
// Rotates by alpha degrees (counter-clockwise) and recomputes the box.
void trans_rotate(transT& t, double alpha);
// Shrinks the box to the exact extent of the curves of the list under the
// transform; a null list leaves it unchanged.
void trans_tighten(transT& t, const Path* plist);
// The same for the curves and the strokes of a centre-line drawing; a stroke reaches half
// its width beyond its centre line. With no strokes, as above.
void trans_tighten(transT& t, const Path* plist, std::span<const StrokePath> strokes);

}  // namespace arvelin::detail
