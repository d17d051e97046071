/*
 * Sizes the curve records of fitting and publishes a finished curve as views into storage the path
 * keeps. Both functions turn a failed allocation into a return of 1, so callers must check the
 * result before reading the arrays.
 */
#include "paths/working_curve.h"

#include <new>
#include <stdexcept>

namespace arvelin::detail {

int privcurve_init(privCurve& curve, std::int64_t n) {
  // Assigned in place rather than replaced, so that a reused record keeps its capacity.
  curve.N = 0;
  curve.Alphacurve = 0;
  if (n < 0) {
    curve.Tag.clear();
    curve.C.clear();
    curve.Vertex.clear();
    curve.Alpha.clear();
    curve.Alpha0.clear();
    curve.Beta.clear();
    return 1;
  }
  curve.N = n;
  const auto size = static_cast<std::size_t>(n);
  try {
    curve.Tag.assign(size, SegmentTag{});
    curve.C.assign(size, Segment{});
    curve.Vertex.assign(size, DPoint{});
    curve.Alpha.assign(size, 0.0);
    curve.Alpha0.assign(size, 0.0);
    curve.Beta.assign(size, 0.0);
  } catch (const std::bad_alloc&) {
    // N is already n here while some arrays may still have their old size, so N bounds nothing
    // after a failure.
    return 1;
  } catch (const std::length_error&) {
    // A count beyond a vector's max_size throws this instead of bad_alloc.
    return 1;
  }
  return 0;
}

int privcurve_to_curve(const privCurve& curve, FinalCurve& kept, Curve& out) {
  try {
    kept.Assign(curve);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  // Assign replaced the storage, so views taken from kept earlier dangle; both spans must be taken
  // again.
  out.N = kept.N();
  out.Tag = kept.Tag();
  out.C = kept.C();
  return 0;
}

}  // namespace arvelin::detail
