#include "render/bounds.h"

#include <cmath>
#include <cstddef>

namespace arvelin::detail {

void bezier_limits(intervalT& i, double x0, double x1, double x2, double x3) {
  extend(i, x3);
  if (in_interval(i, x1) && in_interval(i, x2)) {
    return;  // the curve stays within the hull of its control values
  }

  // Extremes lie where the derivative a*t^2 + b*t + c vanishes.
  double a = -3 * x0 + 9 * x1 - 9 * x2 + 3 * x3;
  double b = 6 * x0 - 12 * x1 + 6 * x2;
  double c = 3 * x1 - 3 * x0;
  double d = b * b - 4 * a * c;
  if (!(d > 0)) {
    return;
  }
  double r = std::sqrt(d);
  // With a = 0 these divide by zero (IEEE: an infinity or NaN, never a trap),
  // and the strict range tests reject the result.
  double t = (-b - r) / (2 * a);
  if (t > 0 && t < 1) {
    extend(i, bezier(t, x0, x1, x2, x3));
  }
  t = (-b + r) / (2 * a);
  if (t > 0 && t < 1) {
    extend(i, bezier(t, x0, x1, x2, x3));
  }
}

void segment_limits(SegmentTag tag, intervalT& i, DPoint start, DPoint dir, const Segment& c) {
  switch (tag) {
    case TagCurveTo:
      bezier_limits(i, iprod(start, dir), iprod(c[0], dir), iprod(c[1], dir), iprod(c[2], dir));
      break;
    case TagCorner:
      extend(i, iprod(c[1], dir));
      extend(i, iprod(c[2], dir));
      break;
    default:
      break;
  }
}

void curve_limits(const Curve& curve, intervalT& i, DPoint dir) {
  if (!curve_is_drawable(curve)) {
    return;
  }
  auto n = static_cast<std::size_t>(curve.N);
  segment_limits(curve.Tag[0], i, curve.C[n - 1][2], dir, curve.C[0]);
  for (std::size_t k = 1; k < n; k++) {
    segment_limits(curve.Tag[k], i, curve.C[k - 1][2], dir, curve.C[k]);
  }
}

void path_limits(const Path* plist, intervalT& i, DPoint dir) {
  const Path* first = plist;
  while (first != nullptr && !curve_is_drawable(first->Curve)) {
    first = first->next();
  }
  if (first == nullptr) {
    interval(i, 0, 0);
    return;
  }
  singleton(i, iprod(first->Curve.C[0][2], dir));
  for (const Path* p = plist; p != nullptr; p = p->next()) {
    curve_limits(p->Curve, i, dir);
  }
}

}  // namespace arvelin::detail
