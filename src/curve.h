#pragma once

#include <cstdint>

#include "priv_path.h"

namespace arvelin::detail {

// Resets every field of curve and gives it n zero-filled entries in each array.
// Returns 0, or 1 when memory cannot be had (the record is then partly filled).
int privcurve_init(privCurve& curve, std::int64_t n);

// Publishes an internal curve: out shares curve's Tag and C arrays, so curve must
// outlive out and keep its arrays unchanged.
void privcurve_to_curve(const privCurve& curve, Curve& out);

}  // namespace arvelin::detail
