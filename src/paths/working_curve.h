#pragma once

#include <cstdint>

#include "paths/working_path.h"

namespace arvelin::detail {

// Resets every field of curve and gives it n zero-filled entries in each array.
// Returns 0, or 1 when memory cannot be had (the record is then partly filled).
int privcurve_init(privCurve& curve, std::int64_t n);

// Publishes a path's final curve: copies curve's Tag and C into `kept`, whose arrays out
// then views, so kept must outlive out. Returns 0, or 1 when memory cannot be had (kept
// and out are then unchanged).
int privcurve_to_curve(const privCurve& curve, FinalCurve& kept, Curve& out);

}  // namespace arvelin::detail
