#include "fitting/path_pipeline.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "paths/lattice_math.h"

// Floating-point expressions below are written in a fixed operand order and must stay
// that way: the results are printed with two decimals and compared byte for byte, and
// any reassociation (or contraction into fused multiply-adds) can move a digit.

namespace arvelin::detail {

// ---------------------------------------------------------------------------
// Corners and smoothing

void reverse(privCurve& curve) {
  const std::int64_t m = curve.N;
  for (std::int64_t i = 0, j = m - 1; i < j; i++, j--) {
    std::swap(curve.Vertex[i], curve.Vertex[j]);
  }
}

void smooth_vertex(privCurve& curve, std::int64_t i, std::int64_t j, std::int64_t k,
                   double alphamax) {
  const auto& v = curve.Vertex;
  const DPoint p4 = aux_interval(0.5, v[k], v[j]);

  double alpha;
  const double denom = ddenom(v[i], v[k]);
  if (denom != 0.0) {
    double dd = dpara(v[i], v[j], v[k]) / denom;
    dd = std::fabs(dd);
    alpha = dd > 1 ? (1 - 1.0 / dd) : 0;
    alpha = alpha / 0.75;
  } else {
    alpha = 4 / 3.0;
  }
  curve.Alpha0[j] = alpha;

  if (alpha >= alphamax) {
    curve.Tag[j] = TagCorner;
    curve.C[j][1] = v[j];
    curve.C[j][2] = p4;
  } else {
    if (alpha < 0.55) {
      alpha = 0.55;
    } else if (alpha > 1) {
      alpha = 1;
    }
    const double lambda = 0.5 * alpha + 0.5;
    curve.Tag[j] = TagCurveTo;
    curve.C[j][0] = aux_interval(lambda, v[i], v[j]);
    curve.C[j][1] = aux_interval(lambda, v[k], v[j]);
    curve.C[j][2] = p4;
  }
  curve.Alpha[j] = alpha;
  curve.Beta[j] = 0.5;
}

void smooth(privCurve& curve, double alphamax) {
  const std::int64_t m = curve.N;

  for (std::int64_t i = 0; i < m; i++) {
    smooth_vertex(curve, i, mod(i + 1, m), mod(i + 2, m), alphamax);
  }
  curve.Alphacurve = 1;
}

}  // namespace arvelin::detail
