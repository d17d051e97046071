#include "centreline/stroke_fitting.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "centreline/open_fit.h"
#include "fitting/path_pipeline.h"
#include "paths/lattice_math.h"

namespace arvelin::detail {

namespace {

// Pixel centres sit half a unit off the lattice the stages work on.
constexpr double kCentre = 0.5;

// Lattice coordinates far inside what the stages' integer sums can carry.
constexpr double kLargest = static_cast<double>(std::int64_t{1} << 40);

// Appends `to` to pts, filling in a step longer than a king's move with the points of a
// straight line, and leaving out a repeat of the last point.
void step_to(std::vector<IPoint>& pts, IPoint to) {
  if (pts.empty()) {
    pts.push_back(to);
    return;
  }
  const IPoint from = pts.back();
  const std::int64_t dx = to.X - from.X;
  const std::int64_t dy = to.Y - from.Y;
  const std::int64_t steps = std::max(iabs(dx), iabs(dy));
  for (std::int64_t t = 1; t <= steps; t++) {
    // Rounded to the nearest lattice point, halves away from zero; in floating point, as
    // the product of a long gap and its step count may not fit an integer.
    auto along = [&](std::int64_t d) {
      return static_cast<std::int64_t>(std::llround(
          static_cast<double>(d) * static_cast<double>(t) / static_cast<double>(steps)));
    };
    pts.push_back({from.X + along(dx), from.Y + along(dy)});
  }
}

// The stroke's points on the lattice of pixels, each a king's move from the one before;
// for a loop the last is a king's move from the first too and does not repeat it.
std::vector<IPoint> lattice_points(const Stroke& stroke) {
  std::vector<IPoint> pts;
  pts.reserve(stroke.Points.size());
  for (const DPoint p : stroke.Points) {
    const double x = std::floor(p.X);
    const double y = std::floor(p.Y);
    if (!(std::fabs(x) < kLargest && std::fabs(y) < kLargest)) continue;
    step_to(pts, {static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)});
  }
  if (stroke.Closed && pts.size() > 1) {
    const IPoint first = pts.front();
    step_to(pts, first);
    if (pts.back().X == first.X && pts.back().Y == first.Y) pts.pop_back();
  }
  return pts;
}

DPoint centred(DPoint p) {
  return {p.X + kCentre, p.Y + kCentre};
}

void centre_all(StrokePath& out) {
  out.Start = centred(out.Start);
  for (Segment& c : out.C) {
    for (DPoint& p : c) p = centred(p);
  }
}

// A loop goes through the closed stages from its polygon on. Their straight runs take a
// lattice path of unit steps along the axes, so the loop's runs are found by the open
// stages' rule, which takes a king's move, going round; turning each diagonal step into
// two unit steps instead would move the fitted line half a pixel towards the corners
// chosen, or make the path twice as jagged.
StrokeFit fit_loop(std::vector<IPoint>& pts, const Config& param, FitContext& ctx,
                   StrokePath& out) {
  privPath& pp = ctx.work;
  pp.Fcurve = nullptr;
  pp.Len = static_cast<std::int64_t>(pts.size());
  pp.Pt.swap(pts);
  if (calc_sums(pp) != 0 || loop_straight_runs(pp, ctx) != 0 || bestpolygon(pp, ctx) != 0 ||
      adjust_vertices(pp, ctx) != 0) {
    return StrokeFit::Failed;
  }
  smooth(pp.Curve, param.AlphaMax);
  const privCurve* curve = &pp.Curve;
  if (param.OptiCurve) {
    if (opticurve(pp, param.OptTolerance, ctx) != 0) return StrokeFit::Failed;
    curve = &pp.Ocurve;
  }
  const auto segments = static_cast<std::size_t>(curve->N);
  out.Tag.assign(curve->Tag.begin(), curve->Tag.begin() + static_cast<std::ptrdiff_t>(segments));
  out.C.assign(curve->C.begin(), curve->C.begin() + static_cast<std::ptrdiff_t>(segments));
  out.Start = out.C.back()[2];
  out.Closed = true;
  centre_all(out);
  return StrokeFit::Drawn;
}

StrokeFit fit_open(std::vector<IPoint>& pts, const Config& param, FitContext& ctx,
                   StrokePath& out) {
  privPath& pp = ctx.work;
  pp.Fcurve = nullptr;
  pp.Len = static_cast<std::int64_t>(pts.size());
  pp.Pt.swap(pts);
  if (calc_sums(pp) != 0 || open_straight_runs(pp, ctx) != 0 || open_bestpolygon(pp, ctx) != 0 ||
      open_adjust_vertices(pp, ctx) != 0) {
    return StrokeFit::Failed;
  }
  open_smooth(pp.Curve, param.AlphaMax);
  if (open_segments(pp, param.OptiCurve, param.OptTolerance, ctx, out) != 0) {
    return StrokeFit::Failed;
  }
  out.Closed = false;
  centre_all(out);
  return StrokeFit::Drawn;
}

}  // namespace

StrokeFit fit_stroke(const Stroke& stroke, const Config& param, FitContext& ctx, StrokePath& out) {
  return out_of_memory_as(StrokeFit::Failed, [&] {
    out = StrokePath{};
    out.Width = stroke.Width;
    std::vector<IPoint> pts = lattice_points(stroke);
    if (pts.empty()) return StrokeFit::Empty;
    if (pts.size() == 1) {
      // A dot found as one point keeps it: the search puts it at the blob's middle.
      out.Start = stroke.Points.size() == 1
                      ? stroke.Points[0]
                      : centred({static_cast<double>(pts[0].X), static_cast<double>(pts[0].Y)});
      return StrokeFit::Drawn;
    }
    // A loop of fewer than three points encloses nothing: it is drawn as the line it is.
    if (stroke.Closed && pts.size() >= 3) return fit_loop(pts, param, ctx, out);
    return fit_open(pts, param, ctx, out);
  });
}

}  // namespace arvelin::detail
