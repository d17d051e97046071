#include <cmath>
#include <cstdint>
#include <vector>

#include "centreline/open_fit.h"
#include "fitting/path_pipeline.h"
#include "paths/lattice_math.h"

// Floating-point expressions below keep the operand order of the closed stages, so that
// an open path and a closed one through the same points get the same corners and curves.

namespace arvelin::detail {

void open_smooth(privCurve& curve, double alphamax) {
  const std::int64_t m = curve.N - 1;
  const auto& v = curve.Vertex;

  for (std::int64_t j = 1; j < m; j++) {
    const std::int64_t i = j - 1;
    const std::int64_t k = j + 1;
    smooth_vertex(curve, i, j, k, alphamax);
  }
  // The ends: the first entry ends where the first inner segment starts.
  curve.Tag[0] = TagCorner;
  curve.C[0][1] = v[0];
  curve.C[0][2] = m >= 1 ? aux_interval(0.5, v[1], v[0]) : v[0];
  curve.Tag[m] = TagCorner;
  curve.C[m][1] = v[m];
  curve.C[m][2] = v[m];
  curve.Alphacurve = 1;
}

namespace {

void push(StrokePath& out, SegmentTag tag, DPoint c0, DPoint c1, DPoint c2) {
  out.Tag.push_back(tag);
  out.C.push_back(Segment{c0, c1, c2});
}

void push_line(StrokePath& out, DPoint to) {
  push(out, TagCorner, DPoint{}, to, to);
}

}  // namespace

int open_segments(privPath& pp, bool join, double opttolerance, FitContext& ctx, StrokePath& out) {
  const privCurve& curve = pp.Curve;
  const std::int64_t m = curve.N - 1;  // edges; inner vertices 1..m-1
  const auto& v = curve.Vertex;
  const auto& C = curve.C;

  return out_of_memory_as(1, [&] {
    out.Tag.clear();
    out.C.clear();
    out.Start = v[0];
    if (m < 1) return 0;
    if (m == 1) {
      push_line(out, v[1]);
      return 0;
    }

    // Position p (0..m-1) is the middle of edge p, where inner segment p ends (p >= 1)
    // and the first starts (p = 0). The joining is the closed stage's on positions
    // 0..m-1 without wrapping, so no joined run takes in an end.
    const auto size = static_cast<std::size_t>(m);
    StageScratch& scratch = ctx.arrays;
    auto& back = fresh(scratch.back, size);
    auto& count = fresh(scratch.count, size);
    auto& cost = fresh(scratch.opti_cost, size);
    // The joined segment chosen for each position; the closed stage recomputes its own.
    std::vector<opti_t> best(size);
    auto& convexity = fresh(scratch.convexity, size + 1);
    auto& area = fresh(scratch.area, size);

    for (std::int64_t i = 1; i < m; i++) {
      convexity[i] = curve.Tag[i] == TagCurveTo ? sign(dpara(v[i - 1], v[i], v[i + 1])) : 0;
    }
    double total = 0.0;
    area[0] = 0.0;
    const DPoint p0 = v[0];
    for (std::int64_t i = 0; i + 1 < m; i++) {
      const std::int64_t i1 = i + 1;
      if (curve.Tag[i1] == TagCurveTo) {
        const double alpha = curve.Alpha[i1];
        total += 0.3 * alpha * (4 - alpha) * dpara(C[i][2], v[i1], C[i1][2]) / 2;
        total += dpara(p0, C[i][2], C[i1][2]) / 2;
      }
      area[i + 1] = total;
    }

    back[0] = -1;
    cost[0] = 0;
    count[0] = 0;
    for (std::int64_t j = 1; j < m; j++) {
      if (ctx.stop.requested()) return 1;
      back[j] = j - 1;
      cost[j] = cost[j - 1];
      count[j] = count[j - 1] + 1;
      if (!join) continue;
      for (std::int64_t i = j - 2; i >= 0; i--) {
        opti_t o;
        if (opti_penalty(pp, i, j, o, opttolerance, convexity, area) != 0) {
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

    // The positions the segments end at, first to last.
    std::vector<std::int64_t> ends(static_cast<std::size_t>(count[m - 1]));
    for (std::int64_t j = m - 1, k = count[m - 1] - 1; k >= 0; j = back[j], k--) {
      ends[static_cast<std::size_t>(k)] = j;
    }

    // From the first vertex along edge 0: a corner at vertex 1 starts there already, as
    // the first vertex lies on its line; anything else starts at the edge's middle.
    if (!(ends.front() == 1 && curve.Tag[1] == TagCorner)) push_line(out, C[0][2]);
    for (const std::int64_t j : ends) {
      if (back[j] == j - 1) {
        push(out, curve.Tag[j], C[j][0], C[j][1], C[j][2]);
      } else {
        push(out, TagCurveTo, best[j].C[0], best[j].C[1], C[j][2]);
      }
    }
    // ... and on to the last vertex: a corner at vertex m - 1 runs there directly.
    if (back[m - 1] == m - 2 && curve.Tag[m - 1] == TagCorner) {
      out.C.back()[2] = v[m];
    } else {
      push_line(out, v[m]);
    }
    return 0;
  });
}

}  // namespace arvelin::detail
