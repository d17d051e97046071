#include "fitting/path_pipeline.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "fitting/fitting_context.h"
#include "paths/lattice_math.h"
#include "paths/working_curve.h"

// Floating-point expressions below are written in a fixed operand order and must stay
// that way: the results are printed with two decimals and compared byte for byte, and
// any reassociation (or contraction into fused multiply-adds) can move a digit.

namespace arvelin::detail {

namespace {

// cos(179 degrees): two edges turned further apart than this are never joined.
constexpr double kCos179 = -0.999847695156;

}  // namespace

// ---------------------------------------------------------------------------
// Curve optimisation

DPoint trace_bezier(double t, DPoint p0, DPoint p1, DPoint p2, DPoint p3) {
  // Weights grouped exactly so: a join is accepted or rejected on ties in the last bit
  // (symmetric shapes), so another grouping joins different runs.
  const double s = 1 - t;
  const double c0 = (s * s) * s;
  const double c1 = 3 * ((s * s) * t);
  const double c2 = 3 * ((t * t) * s);
  const double c3 = (t * t) * t;
  return {((c0 * p0.X + c1 * p1.X) + c2 * p2.X) + c3 * p3.X,
          ((c0 * p0.Y + c1 * p1.Y) + c2 * p2.Y) + c3 * p3.Y};
}

double tangent(DPoint p0, DPoint p1, DPoint p2, DPoint p3, DPoint q0, DPoint q1) {
  const double A = cprod(p0, p1, q0, q1);
  const double B = cprod(p1, p2, q0, q1);
  const double C = cprod(p2, p3, q0, q1);

  // The Bezier's derivative crossed with q0->q1 is a quadratic in t.
  const double a = A - 2 * B + C;
  const double b = -2 * A + 2 * B;
  const double c = A;
  const double d = b * b - 4 * a * c;

  if (a == 0 || d < 0) {
    return -1.0;
  }

  const double s = std::sqrt(d);
  const double r1 = (-b + s) / (2 * a);
  const double r2 = (-b - s) / (2 * a);

  if (r1 >= 0 && r1 <= 1) {
    return r1;
  }
  if (r2 >= 0 && r2 <= 1) {
    return r2;
  }
  return -1.0;
}

int opti_penalty(const privPath& pp, std::int64_t i, std::int64_t j, opti_t& res,
                 double opttolerance, std::span<const std::int64_t> convexity,
                 std::span<const double> area) {
  const privCurve& curve = pp.Curve;
  const std::int64_t m = curve.N;
  const auto& v = curve.Vertex;
  const auto& C = curve.C;

  // A full loop is never joined.
  if (i == j) {
    return 1;
  }

  const std::int64_t i1 = mod(i + 1, m);
  const std::int64_t conv = convexity[i1];
  if (conv == 0) {
    return 1;
  }
  const double d = ddist(v[i], v[i1]);
  for (std::int64_t k = i1, k1; k != j; k = k1) {
    k1 = mod(k + 1, m);
    const std::int64_t k2 = mod(k + 2, m);
    if (convexity[k1] != conv) {
      return 1;
    }
    if (sign(cprod(v[i], v[i1], v[k1], v[k2])) != conv) {
      return 1;
    }
    if (iprod1(v[i], v[i1], v[k1], v[k2]) < d * ddist(v[k1], v[k2]) * kCos179) {
      return 1;
    }
  }

  const DPoint p0 = C[mod(i, m)][2];
  const DPoint p1 = v[mod(i + 1, m)];
  const DPoint p2 = v[mod(j, m)];
  const DPoint p3 = C[mod(j, m)][2];

  double ar = area[j] - area[i] - dpara(v[0], C[i][2], C[j][2]) * 0.5;
  if (i >= j) {
    ar += area[m];
  }

  const double A1 = dpara(p0, p1, p2);
  const double A2 = dpara(p0, p1, p3);
  const double A3 = dpara(p0, p2, p3);
  const double A4 = A1 + A3 - A2;

  // Parallel end tangents meet nowhere.
  if (A2 == A1) {
    return 1;
  }

  const double t = A3 / (A3 - A4);
  const double s = A2 / (A2 - A1);
  const double A = A2 * t / 2.0;

  if (A == 0.0) {
    return 1;
  }

  // Choose alpha so that the new segment encloses the same area as the run; when
  // the area cannot be matched alpha is NaN and the first tangent test rejects.
  const double R = ar / A;
  const double alpha = 2 - std::sqrt(4 - R / 0.3);

  res.C[0] = aux_interval(t * alpha, p0, p1);
  res.C[1] = aux_interval(s * alpha, p3, p2);
  res.Alpha = alpha;
  res.T = t;
  res.S = s;

  const DPoint q1 = res.C[0];
  const DPoint q2 = res.C[1];
  res.Pen = 0;

  // The proposal must stay within the tolerance of every polygon edge of the run.
  for (std::int64_t k = mod(i + 1, m), k1; k != j; k = k1) {
    k1 = mod(k + 1, m);
    const double tt = tangent(p0, q1, q2, p3, v[k], v[k1]);
    if (tt < -0.5) {
      return 1;
    }
    const DPoint pt = trace_bezier(tt, p0, q1, q2, p3);
    const double dd = ddist(v[k], v[k1]);
    if (dd == 0.0) {
      return 1;
    }
    const double d1 = dpara(v[k], v[k1], pt) / dd;
    if (std::fabs(d1) > opttolerance) {
      return 1;
    }
    if (trace_iprod(v[k], v[k1], pt) < 0 || trace_iprod(v[k1], v[k], pt) < 0) {
      return 1;
    }
    res.Pen += d1 * d1;
  }

  // ... and must not cut inside the existing segments by more than the tolerance.
  for (std::int64_t k = i, k1; k != j; k = k1) {
    k1 = mod(k + 1, m);
    const double tt = tangent(p0, q1, q2, p3, C[k][2], C[k1][2]);
    if (tt < -0.5) {
      return 1;
    }
    const DPoint pt = trace_bezier(tt, p0, q1, q2, p3);
    const double dd = ddist(C[k][2], C[k1][2]);
    if (dd == 0.0) {
      return 1;
    }
    double d1 = dpara(C[k][2], C[k1][2], pt) / dd;
    double d2 = dpara(C[k][2], C[k1][2], v[k1]) / dd * (0.75 * curve.Alpha[k1]);
    if (d2 < 0) {
      d1 = -d1;
      d2 = -d2;
    }
    if (d1 < d2 - opttolerance) {
      return 1;
    }
    if (d1 < d2) {
      res.Pen += (d1 - d2) * (d1 - d2);
    }
  }

  return 0;
}

int opticurve(privPath& pp, double opttolerance, FitContext& ctx) {
  const privCurve& curve = pp.Curve;
  const std::int64_t m = curve.N;
  const auto& v = curve.Vertex;
  const auto& C = curve.C;

  return out_of_memory_as(1, [&] {
    const auto size = static_cast<std::size_t>(m);
    StageScratch& scratch = ctx.arrays;
    auto& back = fresh(scratch.back, size + 1);
    auto& count = fresh(scratch.count, size + 1);
    auto& cost = fresh(scratch.opti_cost, size + 1);
    auto& convexity = fresh(scratch.convexity, size);
    auto& area = fresh(scratch.area, size + 1);

    // Convexity of each curve vertex; corners are never part of a joined run.
    for (std::int64_t i = 0; i < m; i++) {
      if (curve.Tag[i] == TagCurveTo) {
        convexity[i] = sign(dpara(v[mod(i - 1, m)], v[i], v[mod(i + 1, m)]));
      } else {
        convexity[i] = 0;
      }
    }

    // Cumulative areas, as a fan from vertex 0, so that the area under any run is a
    // difference of two entries.
    double total = 0.0;
    area[0] = 0.0;
    const DPoint p0 = v[0];
    for (std::int64_t i = 0; i < m; i++) {
      const std::int64_t i1 = mod(i + 1, m);
      if (curve.Tag[i1] == TagCurveTo) {
        const double alpha = curve.Alpha[i1];
        total += 0.3 * alpha * (4 - alpha) * dpara(C[i][2], v[i1], C[i1][2]) / 2;
        total += dpara(p0, C[i][2], C[i1][2]) / 2;
      }
      area[i + 1] = total;
    }

    // Position j is the end point of segment j mod m; fewest segments first, then
    // least penalty. Only the chosen joins' segments are kept, worked out again on the
    // way back: the same inputs give the same numbers, and keeping every candidate's
    // would cost 64 bytes a vertex.
    back[0] = -1;
    cost[0] = 0;
    count[0] = 0;
    for (std::int64_t j = 1; j <= m; j++) {
      if (ctx.stop.requested()) return 1;
      back[j] = j - 1;
      cost[j] = cost[j - 1];
      count[j] = count[j - 1] + 1;

      for (std::int64_t i = j - 2; i >= 0; i--) {
        opti_t o;
        if (opti_penalty(pp, i, mod(j, m), o, opttolerance, convexity, area) != 0) {
          break;
        }
        if (count[j] > count[i] + 1 || (count[j] == count[i] + 1 && cost[j] > cost[i] + o.Pen)) {
          back[j] = i;
          cost[j] = cost[i] + o.Pen;
          count[j] = count[i] + 1;
        }
      }
    }

    const std::int64_t om = count[m];
    if (privcurve_init(pp.Ocurve, om) != 0) {
      return 1;
    }
    privCurve& oc = pp.Ocurve;
    auto& sval = fresh(scratch.sval, static_cast<std::size_t>(om));
    auto& tval = fresh(scratch.tval, static_cast<std::size_t>(om));

    // Walking back from position m puts the segment ending at C[0][2] last.
    std::int64_t j = m;
    for (std::int64_t i = om - 1; i >= 0; i--) {
      const std::int64_t jj = mod(j, m);
      if (back[j] == j - 1) {
        oc.Tag[i] = curve.Tag[jj];
        oc.C[i] = C[jj];
        oc.Vertex[i] = v[jj];
        oc.Alpha[i] = curve.Alpha[jj];
        oc.Alpha0[i] = curve.Alpha0[jj];
        oc.Beta[i] = curve.Beta[jj];
        sval[i] = 1.0;
        tval[i] = 1.0;
      } else {
        opti_t best;
        opti_penalty(pp, back[j], jj, best, opttolerance, convexity, area);
        oc.Tag[i] = TagCurveTo;
        oc.C[i][0] = best.C[0];
        oc.C[i][1] = best.C[1];
        oc.C[i][2] = C[jj][2];
        oc.Vertex[i] = aux_interval(best.S, C[jj][2], v[jj]);
        oc.Alpha[i] = best.Alpha;
        oc.Alpha0[i] = best.Alpha;
        sval[i] = best.S;
        tval[i] = best.T;
      }
      j = back[j];
    }

    for (std::int64_t i = 0; i < om; i++) {
      oc.Beta[i] = sval[i] / (sval[i] + tval[mod(i + 1, om)]);
    }
    oc.Alphacurve = 1;
    return 0;
  });
}

}  // namespace arvelin::detail
