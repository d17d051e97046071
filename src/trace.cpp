#include "trace.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "auxiliary.h"
#include "curve.h"
#include "straight_runs.h"

// Floating-point expressions below are written in a fixed operand order and must stay
// that way: the results are printed with two decimals and compared byte for byte, and
// any reassociation (or contraction into fused multiply-adds) can move a digit.

namespace arvelin::detail {

namespace {

// cos(179 degrees): two edges turned further apart than this are never joined.
constexpr double kCos179 = -0.999847695156;

// Working arrays of the stages, kept per thread and reused from path to path: a page
// of text has tens of thousands of paths, and fresh arrays for each cost more in the
// allocator and in page faults than the fitting itself.
struct StageScratch {
  PivotScratch runs;                                 // calc_lon
  std::vector<std::int64_t> pivot;                   // calc_lon, then bestpolygon
  std::vector<std::int64_t> upper, lower, pred;      // bestpolygon
  std::vector<double> cost;                          // bestpolygon
  std::vector<DPoint> ctr, dir;                      // adjust_vertices
  std::vector<quadform_t> q;                         // adjust_vertices
  std::vector<std::int64_t> back, count, convexity;  // opticurve
  std::vector<double> opti_cost, area, sval, tval;   // opticurve
  std::vector<opti_t> best;                          // opticurve
};

StageScratch& stage_scratch() {
  thread_local StageScratch scratch;
  return scratch;
}

constexpr unsigned kMaxFittingThreads = 8;
// From this many points on, a path's pivots are shared with a second thread.
constexpr std::int64_t kSplitPivots = std::int64_t{1} << 15;

// Whether this thread may share a long path's pivots with a second thread: not while
// other threads are fitting paths of their own.
thread_local bool t_share_pivots = true;

class SharingPivots {
 public:
  explicit SharingPivots(bool share) : before_(t_share_pivots) { t_share_pivots = share; }
  ~SharingPivots() { t_share_pivots = before_; }
  SharingPivots(const SharingPivots&) = delete;
  SharingPivots& operator=(const SharingPivots&) = delete;

 private:
  bool before_;
};

// The processors this process may run on, for the fitting threads.
unsigned fitting_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = std::thread::hardware_concurrency();
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    n = static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::clamp(n, 1u, kMaxFittingThreads);
}

// Sized and zeroed like a new vector of `size` elements, without giving up capacity.
template <typename T>
std::vector<T>& fresh(std::vector<T>& v, std::size_t size) {
  v.assign(size, T{});
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Path sums and straight runs

int calc_sums(privPath& pp) {
  const std::int64_t n = pp.Len;
  if (n < 1 || static_cast<std::int64_t>(pp.Pt.size()) < n) {
    return 1;
  }
  try {
    pp.Sums.assign(static_cast<std::size_t>(n) + 1, sums_s{});
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
  pp.X0 = pp.Pt[0].X;
  pp.Y0 = pp.Pt[0].Y;
  auto& s = pp.Sums;
  for (std::int64_t i = 0; i < n; i++) {
    const double x = static_cast<double>(wrap_sub(pp.Pt[i].X, pp.X0));
    const double y = static_cast<double>(wrap_sub(pp.Pt[i].Y, pp.Y0));
    s[i + 1].X = s[i].X + x;
    s[i + 1].Y = s[i].Y + y;
    s[i + 1].X2 = s[i].X2 + x * x;
    s[i + 1].Xy = s[i].Xy + x * y;
    s[i + 1].Y2 = s[i].Y2 + y * y;
  }
  return 0;
}

int calc_lon(privPath& pp, const StopCheck& stop) {
  const std::int64_t n = pp.Len;
  if (n < 1 || static_cast<std::int64_t>(pp.Pt.size()) < n) {
    return 1;
  }
  try {
    StageScratch& scratch = stage_scratch();
    // One spare entry: bestpolygon reuses the array with n + 1 entries.
    auto& pivot = fresh(scratch.pivot, static_cast<std::size_t>(n) + 1);
    const bool share = n >= kSplitPivots && t_share_pivots && fitting_threads() > 1;
    if (straight_run_pivots(pp.Pt, n, pivot, scratch.runs, PivotWalk::Fast, share, stop) != 0) {
      return 1;
    }

    pp.Lon.assign(static_cast<std::size_t>(n), 0);
    // A run from i may reach no further than the run from i + 1 does.
    std::int64_t j = pivot[n - 1];
    pp.Lon[n - 1] = j;
    for (std::int64_t i = n - 2; i >= 0; i--) {
      if (cyclic(i + 1, pivot[i], j)) {
        j = pivot[i];
      }
      pp.Lon[i] = j;
    }
    for (std::int64_t i = n - 1; i >= 0 && cyclic(mod(i + 1, n), j, pp.Lon[i]); i--) {
      pp.Lon[i] = j;
    }
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Optimal polygon

double penalty3(const privPath& pp, std::int64_t i, std::int64_t j) {
  const std::int64_t n = pp.Len;
  const auto& pt = pp.Pt;
  const auto& sums = pp.Sums;

  bool wrapped = false;
  if (j >= n) {
    j -= n;
    wrapped = true;
  }

  double x;
  double y;
  double x2;
  double xy;
  double y2;
  double k;
  if (!wrapped) {
    x = sums[j + 1].X - sums[i].X;
    y = sums[j + 1].Y - sums[i].Y;
    x2 = sums[j + 1].X2 - sums[i].X2;
    xy = sums[j + 1].Xy - sums[i].Xy;
    y2 = sums[j + 1].Y2 - sums[i].Y2;
    k = static_cast<double>(j + 1 - i);
  } else {
    x = sums[j + 1].X - sums[i].X + sums[n].X;
    y = sums[j + 1].Y - sums[i].Y + sums[n].Y;
    x2 = sums[j + 1].X2 - sums[i].X2 + sums[n].X2;
    xy = sums[j + 1].Xy - sums[i].Xy + sums[n].Xy;
    y2 = sums[j + 1].Y2 - sums[i].Y2 + sums[n].Y2;
    k = static_cast<double>(j + 1 - i + n);
  }

  // Midpoint of the edge relative to point 0, the origin of the sums.
  const double px =
      static_cast<double>(wrap_add(pt[i].X, pt[j].X)) * 0.5 - static_cast<double>(pt[0].X);
  const double py =
      static_cast<double>(wrap_add(pt[i].Y, pt[j].Y)) * 0.5 - static_cast<double>(pt[0].Y);
  // A normal of the edge, as long as the edge.
  const double ey = static_cast<double>(wrap_sub(pt[j].X, pt[i].X));
  const double ex = static_cast<double>(wrap_neg(wrap_sub(pt[j].Y, pt[i].Y)));

  const double a = (x2 - 2 * x * px) / k + px * px;
  const double b = (xy - x * py - y * px) / k + px * py;
  const double c = (y2 - 2 * y * py) / k + py * py;

  const double s = ex * ex * a + 2 * ex * ey * b + ey * ey * c;
  return std::sqrt(s);
}

int bestpolygon(privPath& pp, const StopCheck& stop) {
  const std::int64_t n = pp.Len;
  if (n < 1 || static_cast<std::int64_t>(pp.Lon.size()) < n) {
    return 1;
  }
  try {
    const auto size = static_cast<std::size_t>(n);
    StageScratch& scratch = stage_scratch();
    // calc_lon's pivots are done with, so `from` reuses their memory: every array of a
    // long path is a first touch of memory otherwise.
    auto& from = fresh(scratch.pivot, size + 1);
    auto& cost = fresh(scratch.cost, size + 1);
    auto& pred = fresh(scratch.pred, size + 1);

    // An edge i->j is admissible when the straight run from i - 1 reaches j + 1, so
    // the previous point's run, less one, bounds it. Worked out where needed rather
    // than stored, for the same reason.
    auto reach = [&](std::int64_t i) {
      std::int64_t c = mod(pp.Lon[static_cast<std::size_t>(mod(i - 1, n))] - 1, n);
      if (c == i) {
        c = mod(i + 1, n);
      }
      return c < i ? n : c;
    };

    std::int64_t j = 1;
    for (std::int64_t i = 0; i < n; i++) {
      const std::int64_t r = reach(i);
      while (j <= r) {
        from[j] = i;
        j++;
      }
    }

    // upper and lower have an entry per polygon edge; count the edges first.
    std::int64_t i = 0;
    for (j = 0; i < n; j++) {
      i = reach(i);
    }
    const std::int64_t m = j;
    auto& upper = fresh(scratch.upper, static_cast<std::size_t>(m) + 1);
    auto& lower = fresh(scratch.lower, static_cast<std::size_t>(m) + 1);

    i = 0;
    for (j = 0; i < n; j++) {
      upper[j] = i;
      i = reach(i);
    }
    upper[j] = n;

    i = n;
    for (j = m; j > 0; j--) {
      lower[j] = i;
      i = from[i];
    }
    lower[0] = 0;

    cost[0] = 0;
    for (j = 1; j <= m; j++) {
      for (i = lower[j]; i <= upper[j]; i++) {
        // One end point can have a long row of candidates of its own.
        if (stop.requested()) return 1;
        double best = -1;
        // Descending k: on equal totals the latest start wins.
        for (std::int64_t k = upper[j - 1]; k >= from[i]; k--) {
          const double t = penalty3(pp, k, i) + cost[k];
          if (best < 0 || best > t) {
            pred[i] = k;
            best = t;
          }
        }
        cost[i] = best;
      }
    }

    pp.M = m;
    pp.Po.assign(static_cast<std::size_t>(m), 0);
    i = n;
    for (j = m - 1; j >= 0; j--) {
      i = pred[i];
      pp.Po[j] = i;
    }
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
  return 0;
}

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
  const auto& sums = pp.Sums;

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

  const double rd = static_cast<double>(r);
  const double x = (sums[j + 1].X - sums[i].X) + rd * sums[n].X;
  const double y = (sums[j + 1].Y - sums[i].Y) + rd * sums[n].Y;
  const double x2 = (sums[j + 1].X2 - sums[i].X2) + rd * sums[n].X2;
  const double xy = (sums[j + 1].Xy - sums[i].Xy) + rd * sums[n].Xy;
  const double y2 = (sums[j + 1].Y2 - sums[i].Y2) + rd * sums[n].Y2;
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

int adjust_vertices(privPath& pp) {
  const std::int64_t m = pp.M;
  const std::int64_t n = pp.Len;
  const auto& po = pp.Po;
  const auto& pt = pp.Pt;
  const std::int64_t x0 = pp.X0;
  const std::int64_t y0 = pp.Y0;

  try {
    if (m < 0 || static_cast<std::int64_t>(po.size()) < m) {
      return 1;
    }
    const auto size = static_cast<std::size_t>(m);
    StageScratch& scratch = stage_scratch();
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
        pp.Curve.Vertex[i].X = w.X + static_cast<double>(x0);
        pp.Curve.Vertex[i].Y = w.Y + static_cast<double>(y0);
        continue;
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

      pp.Curve.Vertex[i].X = best.X + static_cast<double>(x0);
      pp.Curve.Vertex[i].Y = best.Y + static_cast<double>(y0);
    }
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Corners and smoothing

void reverse(privCurve& curve) {
  const std::int64_t m = curve.N;
  for (std::int64_t i = 0, j = m - 1; i < j; i++, j--) {
    std::swap(curve.Vertex[i], curve.Vertex[j]);
  }
}

void smooth(privCurve& curve, double alphamax) {
  const std::int64_t m = curve.N;
  const auto& v = curve.Vertex;

  for (std::int64_t i = 0; i < m; i++) {
    const std::int64_t j = mod(i + 1, m);
    const std::int64_t k = mod(i + 2, m);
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
  curve.Alphacurve = 1;
}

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

int opticurve(privPath& pp, double opttolerance, const StopCheck& stop) {
  const privCurve& curve = pp.Curve;
  const std::int64_t m = curve.N;
  const auto& v = curve.Vertex;
  const auto& C = curve.C;

  try {
    const auto size = static_cast<std::size_t>(m);
    StageScratch& scratch = stage_scratch();
    auto& back = fresh(scratch.back, size + 1);
    auto& count = fresh(scratch.count, size + 1);
    auto& cost = fresh(scratch.opti_cost, size + 1);
    auto& best = fresh(scratch.best, size + 1);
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
    // least penalty.
    back[0] = -1;
    cost[0] = 0;
    count[0] = 0;
    for (std::int64_t j = 1; j <= m; j++) {
      if (stop.requested()) return 1;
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
          best[j] = o;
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
        oc.Tag[i] = TagCurveTo;
        oc.C[i][0] = best[j].C[0];
        oc.C[i][1] = best[j].C[1];
        oc.C[i][2] = C[jj][2];
        oc.Vertex[i] = aux_interval(best[j].S, C[jj][2], v[jj]);
        oc.Alpha[i] = best[j].Alpha;
        oc.Alpha0[i] = best[j].Alpha;
        sval[i] = best[j].S;
        tval[i] = best[j].T;
      }
      j = back[j];
    }

    for (std::int64_t i = 0; i < om; i++) {
      oc.Beta[i] = sval[i] / (sval[i] + tval[mod(i + 1, om)]);
    }
    oc.Alphacurve = 1;
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Per-path pipeline

namespace {

// The arrays a path needs only while it is being fitted (the points in full, the sums,
// straight runs, polygon and, when it is optimised further, the first curve) are
// borrowed from this record and handed back, so they are allocated once per thread
// instead of per path.
privPath& borrowed_arrays() {
  thread_local privPath scratch;
  return scratch;
}

// A path this long gives back its working arrays stage by stage (fit_path), and the
// thread's arrays afterwards, rather than keep them for the short paths that make up
// most pictures: a giant path's arrays would otherwise stay for the rest of the trace.
constexpr std::int64_t kLargePath = std::int64_t{1} << 12;

struct BorrowedArrays {
  privPath& pp;
  privPath& scratch;
  bool curve;
  bool points;

  BorrowedArrays(privPath& path, bool borrow_curve)
      : pp(path),
        scratch(borrowed_arrays()),
        curve(borrow_curve),
        points(path.Pt.empty() && !path.Outline.Empty()) {
    exchange();
  }
  ~BorrowedArrays() {
    exchange();
    if (pp.Len > kLargePath) {
      scratch = privPath{};
      stage_scratch() = StageScratch{};
    }
  }
  BorrowedArrays(const BorrowedArrays&) = delete;
  BorrowedArrays& operator=(const BorrowedArrays&) = delete;

  void exchange() {
    std::swap(pp.Sums, scratch.Sums);
    std::swap(pp.Lon, scratch.Lon);
    std::swap(pp.Po, scratch.Po);
    if (curve) {
      std::swap(pp.Curve, scratch.Curve);
      std::swap(pp.Ocurve, scratch.Ocurve);
    }
    if (points) std::swap(pp.Pt, scratch.Pt);
  }
};

// Gives the arrays' memory back.
template <typename... Vectors>
void release(Vectors&... vectors) {
  ((vectors = std::remove_reference_t<Vectors>{}), ...);
}

// What the final curve keeps once it is made: only Tag and C are ever read again.
void release_working_arrays(privCurve& final_curve) {
  release(final_curve.Vertex, final_curve.Alpha, final_curve.Alpha0, final_curve.Beta);
}

}  // namespace

namespace {

// Every stage on one path, with its working arrays borrowed. An optimised final curve is
// left in the borrowed record for the caller to keep what is needed of it.
int fit_stages(Path& p, const Config& param, const BorrowedArrays& borrowed) {
  privPath& pp = *p.Priv;
  const StopCheck stop = stop_check(param);
  if (borrowed.points) {
    // The points in full, from the outline that keeps them between stages.
    try {
      pp.Outline.Expand(pp.Pt);
    } catch (const std::bad_alloc&) {
      return 1;
    }
  }
  // A large path gives back each array as soon as no later stage reads it, so that its
  // working memory never adds up.
  const bool large = pp.Len > kLargePath;
  StageScratch& scratch = stage_scratch();
  if (calc_sums(pp) != 0 || calc_lon(pp, stop) != 0) {
    return 1;
  }
  if (large) scratch.runs = PivotScratch{};
  if (bestpolygon(pp, stop) != 0) {
    return 1;
  }
  if (large) {
    release(pp.Lon, scratch.pivot, scratch.upper, scratch.lower, scratch.pred, scratch.cost);
  }
  if (adjust_vertices(pp) != 0) {
    return 1;
  }
  if (large) release(pp.Sums, pp.Po, scratch.ctr, scratch.dir, scratch.q);
  if (large && borrowed.points) release(pp.Pt);

  // Holes run the opposite way round to outlines.
  if (p.Sign == '-') {
    reverse(pp.Curve);
  }

  smooth(pp.Curve, param.AlphaMax);

  if (param.OptiCurve && opticurve(pp, param.OptTolerance, stop) != 0) {
    return 1;
  }
  return 0;
}

}  // namespace

int fit_path(Path& p, const Config& param) {
  privPath& pp = *p.Priv;
  // What the final curve keeps: Tag and C in arrays of their own, allocated one after the
  // other, while the borrowed record keeps its memory for the next path.
  privCurve kept;
  {
    const BorrowedArrays borrowed(pp, param.OptiCurve);
    if (fit_stages(p, param, borrowed) != 0) return 1;
    if (param.OptiCurve) {
      try {
        kept.N = pp.Ocurve.N;
        kept.Alphacurve = pp.Ocurve.Alphacurve;
        kept.Tag = pp.Ocurve.Tag;
        kept.C = pp.Ocurve.C;
      } catch (const std::bad_alloc&) {
        return 1;
      }
    }
  }
  if (param.OptiCurve) {
    pp.Ocurve = std::move(kept);
    pp.Fcurve = &pp.Ocurve;
  } else {
    pp.Fcurve = &pp.Curve;
    release_working_arrays(pp.Curve);
  }
  privcurve_to_curve(*pp.Fcurve, p.Curve);
  return 0;
}

namespace {

// Below this many points in all, one thread fits the whole list: starting another would
// cost more than it saves.
constexpr std::int64_t kParallelPoints = std::int64_t{1} << 16;

// A path this long needs tens of megabytes to be fitted; the fitting threads take such
// paths one at a time.
constexpr std::int64_t kHugePath = std::int64_t{1} << 16;

// fit_path on a thread where nothing may escape: an exception counts as a failure.
bool fits(Path& p, const Config& param) {
  try {
    return fit_path(p, param) == 0;
  } catch (...) {
    return false;
  }
}

// A path of the list that has no final curve although its turn has come: its fitting
// failed, or never ran because the trace gave up.
bool unfitted(const Path& p) {
  return p.Priv->Fcurve == nullptr;
}

// The serial outcome of a failure: no path from the first unfitted one (in list order)
// on keeps a curve. Returns whether there was one.
bool cut_after_first_failure(Path* plist) {
  bool after_failure = false;
  for (Path* p = plist; p != nullptr; p = p->Next) {
    if (after_failure) {
      p->Curve = Curve{};
    } else if (unfitted(*p)) {
      after_failure = true;
    }
  }
  return after_failure;
}

int process_serially(Path* plist, const Config& param, progressState* progress, bool reporting) {
  // Progress counts path points; both sums add the same values in the same order,
  // so the last path reports exactly 1.0.
  double total = 0.0;
  double done = 0.0;
  if (reporting) {
    for (Path* p = plist; p != nullptr; p = p->Next) {
      total += static_cast<double>(p->Priv->Len);
    }
  }

  const StopCheck stop = stop_check(param);
  for (Path* p = plist; p != nullptr; p = p->Next) {
    if (unfitted(*p) && (stop.requested() || fit_path(*p, param) != 0)) {
      // Paths that were fitted already get no curve after a failure either.
      for (Path* later = p->Next; later != nullptr; later = later->Next) {
        later->Curve = Curve{};
      }
      return 1;
    }

    if (reporting) {
      done += static_cast<double>(p->Priv->Len);
      progress_update(progress, done / total);
    }
  }

  progress_update(progress, 1.0);
  return 0;
}

}  // namespace

int process_path(Path* plist, const Config& param, progressState* progress) {
  std::int64_t points = 0;
  for (Path* p = plist; p != nullptr && points < kParallelPoints; p = p->Next) {
    points += std::max<std::int64_t>(p->Priv->Len, 0);
  }
  const unsigned threads = points >= kParallelPoints ? fitting_threads() : 1;
  if (threads <= 1) {
    return process_serially(plist, param, progress,
                            progress != nullptr && progress->Callback != nullptr);
  }
  FittingCrew crew(param, threads - 1);
  for (Path* p = plist; p != nullptr; p = p->Next) {
    if (p->Priv->Fcurve == nullptr) crew.add(*p);
  }
  return crew.finish(plist, progress);
}

FittingCrew::FittingCrew(const Config& param, unsigned helpers)
    : param_(param), stop_(stop_check(param)) {
  for (unsigned t = 0; t < helpers; ++t) {
    try {
      helpers_.emplace_back([this] { run(); });
    } catch (const std::exception&) {
      break;  // fewer helpers, or none: finish() does the rest on the calling thread
    }
  }
}

FittingCrew::~FittingCrew() {
  abandon();
}

void FittingCrew::add(Path& p) {
  {
    const std::lock_guard lock(mutex_);
    found_.push_back(&p);
  }
  wake_.notify_one();
}

void FittingCrew::abandon() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  join_helpers();
}

void FittingCrew::join_helpers() {
  for (std::thread& t : helpers_) {
    if (t.joinable()) t.join();
  }
}

void FittingCrew::run() {
  // Nothing may leave a thread. Whatever a helper leaves undone, failed or not taken,
  // has no final curve, and finish() counts that as a failure.
  try {
    const SharingPivots alone(false);  // the other threads are busy too
    for (;;) {
      Path* p = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || sharing_ || taken_ < found_.size(); });
        if (stopping_ || stop_.requested()) return;
        if (taken_ == found_.size()) break;  // the list is complete and being shared
        p = found_[taken_++];
      }
      fit_one(*p, false);
    }
    fit_shared(false);
  } catch (...) {
  }
}

void FittingCrew::fit_one(Path& p, bool postpone) {
  const bool huge = p.Priv->Len > kHugePath;
  if (huge) {
    std::unique_lock lock(mutex_);
    if (huge_busy_ && postpone && postponed_.size() < postponed_.capacity()) {
      postponed_.push_back(&p);
      return;
    }
    huge_done_.wait(lock, [this] { return !huge_busy_; });
    huge_busy_ = true;
  }
  for (Path* next = &p; next != nullptr;) {
    fits(*next, param_);
    done_points_.fetch_add(std::max<std::int64_t>(next->Priv->Len, 0));
    if (!huge) break;
    // The huge paths set aside meanwhile come next on this thread; then others may have
    // their turn.
    const std::lock_guard lock(mutex_);
    if (!postponed_.empty() && !stopping_ && !stop_.requested()) {
      next = postponed_.back();
      postponed_.pop_back();
    } else {
      next = nullptr;
      huge_busy_ = false;
    }
  }
  if (huge) huge_done_.notify_all();
}

void FittingCrew::fit_shared(bool reporter) {
  const SharingPivots alone(false);
  for (std::size_t taken = next_shared_.fetch_add(1); taken < shared_.size();
       taken = next_shared_.fetch_add(1)) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (stop_.requested()) return;
    Path& p = *shared_[taken];
    fit_one(p, true);
    if (reporter && progress_ != nullptr) {
      progress_update(progress_,
                      static_cast<double>(done_points_.load()) / static_cast<double>(points_));
    }
  }
}

int FittingCrew::finish(Path* plist, progressState* progress) {
  try {
    std::vector<Path*> rest;
    {
      const std::lock_guard lock(mutex_);
      rest.assign(found_.begin() + static_cast<std::ptrdiff_t>(taken_), found_.end());
      taken_ = found_.size();
    }
    // A long path started last would keep one thread busy while the others wait.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const Path* a, const Path* b) { return a->Priv->Len > b->Priv->Len; });
    for (Path* p = plist; p != nullptr; p = p->Next) {
      points_ += std::max<std::int64_t>(p->Priv->Len, 0);
    }
    if (progress != nullptr && progress->Callback != nullptr && points_ > 0) {
      progress_ = progress;
    }
    const auto huge = std::count_if(rest.begin(), rest.end(),
                                    [](const Path* p) { return p->Priv->Len > kHugePath; });
    {
      const std::lock_guard lock(mutex_);
      postponed_.reserve(static_cast<std::size_t>(huge));
      shared_ = std::move(rest);
      sharing_ = true;
    }
  } catch (const std::bad_alloc&) {
    // Nothing shared: as if the first path had failed.
    abandon();
    for (Path* p = plist; p != nullptr; p = p->Next) {
      p->Curve = Curve{};
    }
    return 1;
  }
  wake_.notify_all();
  fit_shared(true);
  join_helpers();

  if (cut_after_first_failure(plist)) return 1;
  progress_update(progress, 1.0);
  return 0;
}

unsigned early_fitting_helpers(const Bitmap& bm) {
  // Below about a megapixel decomposition is over before a helper would pay.
  constexpr std::int64_t kEarlyPixels = std::int64_t{1} << 20;
  const bool large = bm.W > 0 && bm.H >= kEarlyPixels / bm.W;
  return large && t_share_pivots ? fitting_threads() - 1 : 0;
}

}  // namespace arvelin::detail
