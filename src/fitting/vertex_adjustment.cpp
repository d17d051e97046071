#include "fitting/path_pipeline.h"

#include <array>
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

// ---------------------------------------------------------------------------
// Vertex adjustment

double quadform(const quadform_t& q, DPoint w) {
  const std::array<double, 3> v = {w.X, w.Y, 1.0};
  double sum = 0.0;
  for (int l = 0; l < 3; l++) {
    for (int k = 0; k < 3; k++) {
      sum += v[l] * q[l][k] * v[k];
    }
  }
  return sum;
}

void pointslope(const privPath& pp, std::int64_t i, std::int64_t j, DPoint& ctr, DPoint& dir) {
  const std::int64_t n = pp.Len;

  std::int64_t r = 0;  // times the run wraps past the end of the path
  while (j >= n) {
    j -= n;
    r += 1;
  }
  while (i >= n) {
    i -= n;
    r -= 1;
  }
  while (j < 0) {
    j += n;
    r -= 1;
  }
  while (i < 0) {
    i += n;
    r += 1;
  }

  const sums_s to = path_sums(pp, j + 1);
  const sums_s from = path_sums(pp, i);
  const sums_s all = path_sums(pp, n);
  const double rd = static_cast<double>(r);
  const double x = (to.X - from.X) + rd * all.X;
  const double y = (to.Y - from.Y) + rd * all.Y;
  const double x2 = (to.X2 - from.X2) + rd * all.X2;
  const double xy = (to.Xy - from.Xy) + rd * all.Xy;
  const double y2 = (to.Y2 - from.Y2) + rd * all.Y2;
  const double k = static_cast<double>(j + 1 - i + r * n);

  ctr.X = x / k;
  ctr.Y = y / k;

  double a = (x2 - x * x / k) / k;
  const double b = (xy - x * y / k) / k;
  double c = (y2 - y * y / k) / k;

  // Larger eigenvalue of the covariance; its eigenvector is the line's direction.
  const double lambda2 = 0.5 * (a + c + std::sqrt((a - c) * (a - c) + 4 * b * b));
  a -= lambda2;
  c -= lambda2;

  double l;
  if (std::fabs(a) >= std::fabs(c)) {
    l = std::sqrt(a * a + b * b);
    if (l != 0) {
      dir.X = -b / l;
      dir.Y = a / l;
    }
  } else {
    l = std::sqrt(c * c + b * b);
    if (l != 0) {
      dir.X = -c / l;
      dir.Y = b / l;
    }
  }
  if (l == 0) {
    dir.X = 0;
    dir.Y = 0;
  }
}

DPoint fit_vertex(quadform_t Q, DPoint s) {
  DPoint w;
  for (;;) {
    const double det = Q[0][0] * Q[1][1] - Q[0][1] * Q[1][0];
    if (det != 0.0) {
      w.X = (-Q[0][2] * Q[1][1] + Q[1][2] * Q[0][1]) / det;
      w.Y = (Q[0][2] * Q[1][0] - Q[1][2] * Q[0][0]) / det;
      break;
    }
    // Parallel lines: add one more line, through s, until the system solves.
    std::array<double, 3> v;
    if (Q[0][0] > Q[1][1]) {
      v[0] = -Q[0][1];
      v[1] = Q[0][0];
    } else if (Q[1][1] != 0.0) {
      v[0] = -Q[1][1];
      v[1] = Q[1][0];
    } else {
      v[0] = 1;
      v[1] = 0;
    }
    const double d = v[0] * v[0] + v[1] * v[1];
    v[2] = -v[1] * s.Y - v[0] * s.X;
    for (int l = 0; l < 3; l++) {
      for (int k = 0; k < 3; k++) {
        Q[l][k] += v[l] * v[k] / d;
      }
    }
  }

  const double dx = std::fabs(w.X - s.X);
  const double dy = std::fabs(w.Y - s.Y);
  if (dx <= 0.5 && dy <= 0.5) {
    return w;
  }

  // The unconstrained optimum lies outside the unit square around s: take the
  // best point of the square's boundary (the form is convex).
  double min = quadform(Q, s);
  DPoint best = s;

  if (Q[0][0] != 0.0) {
    for (int z = 0; z < 2; z++) {
      w.Y = s.Y - 0.5 + z;
      w.X = -(Q[0][1] * w.Y + Q[0][2]) / Q[0][0];
      const double cand = quadform(Q, w);
      if (std::fabs(w.X - s.X) <= 0.5 && cand < min) {
        min = cand;
        best = w;
      }
    }
  }

  if (Q[1][1] != 0.0) {
    for (int z = 0; z < 2; z++) {
      w.X = s.X - 0.5 + z;
      w.Y = -(Q[1][0] * w.X + Q[1][2]) / Q[1][1];
      const double cand = quadform(Q, w);
      if (std::fabs(w.Y - s.Y) <= 0.5 && cand < min) {
        min = cand;
        best = w;
      }
    }
  }

  for (int l = 0; l < 2; l++) {
    for (int k = 0; k < 2; k++) {
      w.X = s.X - 0.5 + l;
      w.Y = s.Y - 0.5 + k;
      const double cand = quadform(Q, w);
      if (cand < min) {
        min = cand;
        best = w;
      }
    }
  }

  return best;
}

int adjust_vertices(privPath& pp, FitContext& ctx) {
  const std::int64_t m = pp.M;
  const std::int64_t n = pp.Len;
  const auto& po = pp.Po;
  const auto& pt = pp.Pt;
  const std::int64_t x0 = pp.X0;
  const std::int64_t y0 = pp.Y0;

  return out_of_memory_as(1, [&] {
    if (m < 0 || static_cast<std::int64_t>(po.size()) < m) {
      return 1;
    }
    const auto size = static_cast<std::size_t>(m);
    StageScratch& scratch = ctx.arrays;
    auto& ctr = fresh(scratch.ctr, size);
    auto& dir = fresh(scratch.dir, size);
    auto& q = fresh(scratch.q, size);

    if (privcurve_init(pp.Curve, m) != 0) {
      return 1;
    }

    for (std::int64_t i = 0; i < m; i++) {
      // The last edge runs past the end of the path, to point n + po[0].
      std::int64_t j = po[mod(i + 1, m)];
      j = mod(j - po[i], n) + po[i];
      pointslope(pp, po[i], j, ctr[i], dir[i]);
    }

    for (std::int64_t i = 0; i < m; i++) {
      const double d = dir[i].X * dir[i].X + dir[i].Y * dir[i].Y;
      if (d == 0.0) {
        q[i] = quadform_t{};
      } else {
        std::array<double, 3> v;
        v[0] = dir[i].Y;
        v[1] = -dir[i].X;
        v[2] = -v[1] * ctr[i].Y - v[0] * ctr[i].X;
        for (int l = 0; l < 3; l++) {
          for (int k = 0; k < 3; k++) {
            q[i][l][k] = v[l] * v[k] / d;
          }
        }
      }
    }

    for (std::int64_t i = 0; i < m; i++) {
      quadform_t Q;
      const quadform_t& qa = q[mod(i - 1, m)];
      const quadform_t& qb = q[i];
      for (int l = 0; l < 3; l++) {
        for (int k = 0; k < 3; k++) {
          Q[l][k] = qa[l][k] + qb[l][k];
        }
      }

      // The lattice vertex, relative to the origin of the sums.
      const DPoint s = {static_cast<double>(wrap_sub(pt[po[i]].X, x0)),
                        static_cast<double>(wrap_sub(pt[po[i]].Y, y0))};

      const DPoint best = fit_vertex(Q, s);
      pp.Curve.Vertex[i].X = best.X + static_cast<double>(x0);
      pp.Curve.Vertex[i].Y = best.Y + static_cast<double>(y0);
    }
    return 0;
  });
}

}  // namespace arvelin::detail
