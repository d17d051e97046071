#pragma once

#include <cstdint>

#include "arvelin/path.h"

namespace arvelin::detail {

// An extent along one direction.
struct intervalT {
  double Min = 0;
  double Max = 0;
};

inline double iprod(DPoint a, DPoint b) {
  return a.X * b.X + a.Y * b.Y;
}

// Widens i to hold x. A NaN fails both tests and changes nothing.
inline void extend(intervalT& i, double x) {
  if (i.Min > x) {
    i.Min = x;
  } else if (x > i.Max) {
    i.Max = x;
  }
}

inline bool in_interval(const intervalT& i, double x) {
  return i.Min <= x && x <= i.Max;
}
inline void singleton(intervalT& i, double x) {
  i.Min = i.Max = x;
}
inline void interval(intervalT& i, double a, double b) {
  i.Min = a;
  i.Max = b;
}

// Value at t of the one-dimensional cubic Bezier x0..x3; the products and sums
// run left to right so that results are reproducible bit for bit.
inline double bezier(double t, double x0, double x1, double x2, double x3) {
  double s = 1 - t;
  return s * s * s * x0 + s * s * t * 3 * x1 + s * (t * t) * 3 * x2 + t * t * t * x3;
}

// A curve the tracing stages finished: at least one segment and both arrays
// that long. Others (an interrupted trace) are left out of bounds and drawings.
inline bool curve_is_drawable(const Curve& c) {
  return c.N >= 1 && c.Tag.size() >= static_cast<std::size_t>(c.N) &&
         c.C.size() >= static_cast<std::size_t>(c.N);
}

// Extent of all curves of the list projected on dir; [0, 0] for an empty list.
void path_limits(const Path* plist, intervalT& i, DPoint dir);
// Widens i by one closed curve.
void curve_limits(const Curve& curve, intervalT& i, DPoint dir);
// Widens i by one segment starting at start; c holds the segment's points.
void segment_limits(SegmentTag tag, intervalT& i, DPoint start, DPoint dir, const Segment& c);
// Widens i by the exact extent of a cubic Bezier with projected control values
// x0..x3. x0 must already lie in i (it ends the previous segment).
void bezier_limits(intervalT& i, double x0, double x1, double x2, double x3);

}  // namespace arvelin::detail
