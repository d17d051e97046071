#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "centreline/open_fit.h"
#include "fitting/path_pipeline.h"
#include "paths/lattice_math.h"
#include "paths/working_curve.h"

namespace arvelin::detail {

namespace {

// The four axis directions a step may move in, as bits.
unsigned step_directions(IPoint from, IPoint to) {
  unsigned bits = 0;
  if (to.X > from.X) bits |= 1u;
  if (to.X < from.X) bits |= 2u;
  if (to.Y > from.Y) bits |= 4u;
  if (to.Y < from.Y) bits |= 8u;
  return bits;
}

}  // namespace

namespace {

// The furthest point k (counted on from i, below i + limit) such that points i..k make a
// straight run: the directions from pt[i] that pass within one unit of every point so far
// lie between c0 and c1 (no bound while they are zero), as in the closed stage, and a run
// that has stepped in all four axis directions has turned back on itself.
std::int64_t straight_run(const std::vector<IPoint>& pt, std::int64_t n, std::int64_t i,
                          std::int64_t limit) {
  IPoint c0;
  IPoint c1;
  unsigned seen = 0;
  std::int64_t k = i + 1;
  for (; k < i + limit; k++) {
    const IPoint prev = pt[static_cast<std::size_t>((k - 1) % n)];
    const IPoint at = pt[static_cast<std::size_t>(k % n)];
    seen |= step_directions(prev, at);
    if (seen == 15u) break;
    const IPoint cur = {wrap_sub(at.X, pt[i].X), wrap_sub(at.Y, pt[i].Y)};
    if (xprod(c0, cur) < 0 || xprod(c1, cur) > 0) break;
    if (iabs(cur.X) <= 1 && iabs(cur.Y) <= 1) continue;
    IPoint off = {cur.X + ((cur.Y >= 0 && (cur.Y > 0 || cur.X < 0)) ? 1 : -1),
                  cur.Y + ((cur.X <= 0 && (cur.X < 0 || cur.Y < 0)) ? 1 : -1)};
    if (xprod(c0, off) >= 0) c0 = off;
    off = {cur.X + ((cur.Y <= 0 && (cur.Y < 0 || cur.X < 0)) ? 1 : -1),
           cur.Y + ((cur.X >= 0 && (cur.X > 0 || cur.Y < 0)) ? 1 : -1)};
    if (xprod(c1, off) <= 0) c1 = off;
  }
  return k - 1;
}

}  // namespace

int open_straight_runs(privPath& pp, FitContext& ctx) {
  const std::int64_t n = pp.Len;
  if (n < 1 || static_cast<std::int64_t>(pp.Pt.size()) < n) {
    return 1;
  }
  return out_of_memory_as(1, [&] {
    pp.Lon.assign(static_cast<std::size_t>(n), 0);
    for (std::int64_t i = 0; i < n; i++) {
      if (ctx.stop.requested()) return 1;
      pp.Lon[static_cast<std::size_t>(i)] = straight_run(pp.Pt, n, i, n - i);
    }
    // A run from i may reach no further than the run from i + 1 does.
    for (std::int64_t i = n - 2; i >= 0; i--) {
      pp.Lon[i] = std::min(pp.Lon[i], pp.Lon[i + 1]);
    }
    return 0;
  });
}

int loop_straight_runs(privPath& pp, FitContext& ctx) {
  const std::int64_t n = pp.Len;
  if (n < 3 || static_cast<std::int64_t>(pp.Pt.size()) < n) {
    return 1;
  }
  return out_of_memory_as(1, [&] {
    auto& reach = fresh(ctx.arrays.pivot, static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; i++) {
      if (ctx.stop.requested()) return 1;
      reach[static_cast<std::size_t>(i)] = mod(straight_run(pp.Pt, n, i, n), n);
    }
    // A run from i may reach no further than the run from i + 1 does: the closed stage's
    // rule, going round the loop.
    pp.Lon.assign(static_cast<std::size_t>(n), 0);
    std::int64_t j = reach[n - 1];
    pp.Lon[n - 1] = j;
    for (std::int64_t i = n - 2; i >= 0; i--) {
      if (cyclic(i + 1, reach[i], j)) {
        j = reach[i];
      }
      pp.Lon[i] = j;
    }
    for (std::int64_t i = n - 1; i >= 0 && cyclic(mod(i + 1, n), j, pp.Lon[i]); i--) {
      pp.Lon[i] = j;
    }
    return 0;
  });
}

int open_bestpolygon(privPath& pp, FitContext& ctx) {
  const std::int64_t n = pp.Len;
  if (n < 2 || static_cast<std::int64_t>(pp.Lon.size()) < n) {
    return 1;
  }
  return out_of_memory_as(1, [&] {
    const auto size = static_cast<std::size_t>(n);
    StageScratch& scratch = ctx.arrays;
    auto& from = fresh(scratch.pivot, size);
    auto& cost = fresh(scratch.cost, size);
    auto& pred = fresh(scratch.pred, size);
    auto& count = fresh(scratch.upper, size);
    auto& last_with = fresh(scratch.lower, size);  // the last point reached in k edges

    // As in the closed stage, an edge i->j is admissible when the straight run from the
    // point before i reaches the point after j; an end has no such point, and the run is
    // taken from the end itself or up to it. A single step is always admissible.
    auto reach = [&](std::int64_t i) {
      const std::int64_t lon = pp.Lon[static_cast<std::size_t>(i > 0 ? i - 1 : 0)];
      const std::int64_t r = lon >= n - 1 ? n - 1 : lon - 1;
      return std::max(r, i + 1);
    };
    // Runs reach no further back as i grows, so the first start that reaches j bounds
    // every edge ending at j.
    std::int64_t j = 1;
    for (std::int64_t i = 0; i < n - 1 && j < n; i++) {
      const std::int64_t r = reach(i);
      while (j <= r) {
        from[static_cast<std::size_t>(j)] = i;
        j++;
      }
    }

    // Fewest edges first: a point's count never falls as the points go on, so the
    // candidates for j with the fewest edges are the first ones of its range, up to the
    // last point reached in that many edges.
    count[0] = 0;
    cost[0] = 0;
    last_with[0] = 0;
    for (j = 1; j < n; j++) {
      if (ctx.stop.requested()) return 1;
      const std::int64_t first = from[j];
      const std::int64_t fewest = count[first];
      double best = -1;
      // Descending i: on equal totals the latest start wins, as in the closed stage.
      for (std::int64_t i = std::min(j - 1, last_with[fewest]); i >= first; i--) {
        const double t = penalty3(pp, i, j) + cost[i];
        if (best < 0 || best > t) {
          pred[j] = i;
          best = t;
        }
      }
      cost[j] = best;
      count[j] = fewest + 1;
      last_with[fewest + 1] = j;
    }

    const std::int64_t m = count[n - 1];
    pp.M = m;
    pp.Po.assign(static_cast<std::size_t>(m) + 1, 0);
    std::int64_t i = n - 1;
    for (j = m; j >= 0; j--) {
      pp.Po[j] = i;
      i = pred[i];
    }
    return 0;
  });
}

int open_adjust_vertices(privPath& pp, FitContext& ctx) {
  const std::int64_t m = pp.M;
  const auto& po = pp.Po;
  const auto& pt = pp.Pt;
  const std::int64_t x0 = pp.X0;
  const std::int64_t y0 = pp.Y0;

  return out_of_memory_as(1, [&] {
    if (m < 1 || static_cast<std::int64_t>(po.size()) < m + 1) {
      return 1;
    }
    const auto size = static_cast<std::size_t>(m);
    StageScratch& scratch = ctx.arrays;
    auto& ctr = fresh(scratch.ctr, size);
    auto& dir = fresh(scratch.dir, size);
    auto& q = fresh(scratch.q, size);

    if (privcurve_init(pp.Curve, m + 1) != 0) {
      return 1;
    }

    for (std::int64_t i = 0; i < m; i++) {
      pointslope(pp, po[i], po[i + 1], ctr[i], dir[i]);
      const double d = dir[i].X * dir[i].X + dir[i].Y * dir[i].Y;
      if (d == 0.0) {
        q[i] = quadform_t{};
        continue;
      }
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

    auto lattice = [&](std::int64_t i) {
      return DPoint{static_cast<double>(pt[po[i]].X), static_cast<double>(pt[po[i]].Y)};
    };
    pp.Curve.Vertex[0] = lattice(0);
    pp.Curve.Vertex[m] = lattice(m);
    for (std::int64_t i = 1; i < m; i++) {
      quadform_t Q;
      for (int l = 0; l < 3; l++) {
        for (int k = 0; k < 3; k++) {
          Q[l][k] = q[i - 1][l][k] + q[i][l][k];
        }
      }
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
