#pragma once
#include <cstdint>
#include <vector>
#include "arvelin/bitmap.h"
#include "arvelin/error.h"
#include "arvelin/path.h"  // DPoint

namespace arvelin::detail {

// One stroke found along the middle of a run of ink: its centre line through pixel
// centres, in the bitmap's frame (x to the right, y up, pixel (x, y) centred at
// (x + 0.5, y + 0.5)), in drawing order. A closed stroke does not repeat its first point.
struct Stroke {
  std::vector<DPoint> Points;
  bool Closed = false;
  double Width = 0;  // the stroke's full width in pixels (twice its half-width)
};

// What the centre-line search makes of a dark-pixel bitmap: the strokes, and the ink too
// wide to be a stroke (filled areas), left to be traced as outlines.
struct StrokeSearch {
  std::vector<Stroke> Strokes;
  Bitmap Wide;  // same size as the input; set where a filled area is
};

struct StrokeConf {
  std::int64_t TurdSize =
      2;  // ink components of at most this many pixels are dropped (as outline tracing does)
  double MaxStrokeWidth = 0;  // 0: decided from the picture (see the unit); wider ink is Wide
};

// Error: OutOfMemory (and Stopped if a stop flag is later passed in).
[[nodiscard]] Error FindStrokes(const Bitmap& dark, const StrokeConf& conf, StrokeSearch& out);

}  // namespace arvelin::detail
