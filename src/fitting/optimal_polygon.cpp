#include "fitting/path_pipeline.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "fitting/fitting_context.h"
#include "paths/lattice_math.h"

// Floating-point expressions below are written in a fixed operand order and must stay
// that way: the results are printed with two decimals and compared byte for byte, and
// any reassociation (or contraction into fused multiply-adds) can move a digit.

namespace arvelin::detail {

// ---------------------------------------------------------------------------
// Optimal polygon

double penalty3(const privPath& pp, std::int64_t i, std::int64_t j) {
  const std::int64_t n = pp.Len;
  const auto& pt = pp.Pt;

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
  const sums_s to = path_sums(pp, j + 1);
  const sums_s from = path_sums(pp, i);
  if (!wrapped) {
    x = to.X - from.X;
    y = to.Y - from.Y;
    x2 = to.X2 - from.X2;
    xy = to.Xy - from.Xy;
    y2 = to.Y2 - from.Y2;
    k = static_cast<double>(j + 1 - i);
  } else {
    const sums_s all = path_sums(pp, n);
    x = to.X - from.X + all.X;
    y = to.Y - from.Y + all.Y;
    x2 = to.X2 - from.X2 + all.X2;
    xy = to.Xy - from.Xy + all.Xy;
    y2 = to.Y2 - from.Y2 + all.Y2;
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

int bestpolygon(privPath& pp, FitContext& ctx) {
  const std::int64_t n = pp.Len;
  if (n < 1 || static_cast<std::int64_t>(pp.Lon.size()) < n) {
    return 1;
  }
  return out_of_memory_as(1, [&] {
    const auto size = static_cast<std::size_t>(n);
    StageScratch& scratch = ctx.arrays;
    // `from` reuses the context's pivot array (calc_lon handed its pivots over as the
    // runs): a fresh array for each of a page's many short paths costs more than the search.
    auto& from = fresh(scratch.pivot, size + 1);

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

    // The runs are done with: a long path gives their memory back before the search's
    // own arrays take theirs.
    const bool large = n > kLargePath;
    if (large) pp.Lon = std::vector<std::int64_t>();

    // The end points of edge j lie in level j, lower[j]..upper[j], and its start points in
    // level j - 1. Where the levels do not overlap (as with the fewest edges they never
    // should), a level's costs and predecessors are only read for that level, so a long
    // path keeps them for the levels' points alone: its slot(j, i), a point's place in
    // the arrays, counts along the levels. Otherwise every point has its slot.
    std::int64_t slots = n + 1;
    bool by_level = large;
    for (j = 1; j <= m && by_level; j++) {
      by_level = lower[j] > upper[j - 1];
    }
    // base[j] + i is the slot of point i in level j.
    std::vector<std::int64_t> base;
    if (by_level) {
      base.resize(static_cast<std::size_t>(m) + 1);
      slots = 0;
      for (j = 0; j <= m; j++) {
        base[j] = slots - lower[j];
        slots += upper[j] - lower[j] + 1;
      }
    }
    auto slot = [&](std::int64_t level, std::int64_t point) {
      return by_level ? base[level] + point : point;
    };
    auto& cost = fresh(scratch.cost, static_cast<std::size_t>(slots));
    auto& pred = fresh(scratch.pred, static_cast<std::size_t>(slots));

    cost[slot(0, 0)] = 0;
    for (j = 1; j <= m; j++) {
      for (i = lower[j]; i <= upper[j]; i++) {
        // One end point can have a long row of candidates of its own.
        if (ctx.stop.requested()) return 1;
        double best = -1;
        const std::int64_t at = slot(j, i);
        // Descending k: on equal totals the latest start wins.
        for (std::int64_t k = upper[j - 1]; k >= from[i]; k--) {
          const double t = penalty3(pp, k, i) + cost[slot(j - 1, k)];
          if (best < 0 || best > t) {
            pred[at] = k;
            best = t;
          }
        }
        cost[at] = best;
      }
    }

    pp.M = m;
    pp.Po.assign(static_cast<std::size_t>(m), 0);
    i = n;
    for (j = m - 1; j >= 0; j--) {
      i = pred[slot(j + 1, i)];
      pp.Po[j] = i;
    }
    return 0;
  });
}

}  // namespace arvelin::detail
