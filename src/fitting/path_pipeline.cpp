// The per-path pipeline: every fitting stage, in order, on one path, and the serial
// driver that runs it over a list of paths.

#include "fitting/path_pipeline.h"

#include <cstdint>
#include <type_traits>

#include "fitting/fitting_context.h"
#include "paths/path_links.h"
#include "paths/working_curve.h"

namespace arvelin::detail {

namespace {

// Gives the arrays' memory back.
template <typename... Vectors>
void release(Vectors&... vectors) {
  ((vectors = std::remove_reference_t<Vectors>{}), ...);
}

// Every stage on one path, in the working record of `ctx`, which then holds the final
// curve (Fcurve).
int fit_stages(const Path& p, const Config& param, FitContext& ctx) {
  privPath& pp = ctx.work;
  pp.Fcurve = nullptr;
  pp.Len = p.Priv->Len;
  if (out_of_memory_as(1, [&] {
        p.Priv->Outline.Expand(pp.Pt);
        return 0;
      }) != 0) {
    return 1;
  }
  // A large path gives back each array as soon as no later stage reads it, so that its
  // working memory never adds up.
  const bool large = pp.Len > kLargePath;
  StageScratch& scratch = ctx.arrays;
  // The sums come after the straight runs, which do not read them, so that the two
  // stages' arrays are never held at once.
  if (calc_lon(pp, ctx) != 0) {
    return 1;
  }
  if (large) scratch.runs = PivotScratch{};
  if (calc_sums(pp, large ? SumsForm::Sparse : SumsForm::Full) != 0 || bestpolygon(pp, ctx) != 0) {
    return 1;
  }
  if (large) {
    release(pp.Lon, scratch.pivot, scratch.upper, scratch.lower, scratch.pred, scratch.cost);
  }
  if (adjust_vertices(pp, ctx) != 0) {
    return 1;
  }
  if (large) release(pp.Pt, pp.Sums, pp.Sparse, pp.Po, scratch.ctr, scratch.dir, scratch.q);

  // Holes run the opposite way round to outlines.
  if (p.Sign == Sign::Minus) {
    reverse(pp.Curve);
  }

  smooth(pp.Curve, param.AlphaMax);

  if (param.OptiCurve) {
    if (opticurve(pp, param.OptTolerance, ctx) != 0) {
      return 1;
    }
    pp.Fcurve = &pp.Ocurve;
    // Only the joined curve is published, and it is copied next.
    if (large) {
      release(pp.Curve, scratch.back, scratch.count, scratch.convexity, scratch.opti_cost,
              scratch.area, scratch.sval, scratch.tval);
    }
  } else {
    pp.Fcurve = &pp.Curve;
  }
  return 0;
}

}  // namespace

int fit_path(Path& p, const Config& param, FitContext& ctx) {
  keptPath& kept = *p.Priv;
  // The path keeps its final curve's Tag and C, in storage of their own; the working
  // record keeps its memory for the next path.
  int status = fit_stages(p, param, ctx);
  if (status == 0) {
    status = privcurve_to_curve(*ctx.work.Fcurve, kept.Final, p.Curve);
  }
  if (kept.Len > kLargePath) {
    ctx.work = privPath{};
    ctx.arrays = StageScratch{};
  }
  if (status != 0) return 1;
  kept.Fitted = true;
  return 0;
}

Executor* parallel_executor(const Config& param) {
  Executor* executor = param.Executor;
  return executor != nullptr && executor->Concurrency() > 1 ? executor : nullptr;
}

int fit_serially(Path* plist, const Config& param, progressState* progress) {
  const bool reporting = progress != nullptr && progress->Callback != nullptr;
  // Progress counts path points; both sums add the same values in the same order,
  // so the last path reports exactly 1.0.
  double total = 0.0;
  double done = 0.0;
  if (reporting) {
    for (Path* p = plist; p != nullptr; p = PathLinks::next(p)) {
      total += static_cast<double>(p->Priv->Len);
    }
  }

  // The other threads are idle meanwhile: a long path's straight runs may be split.
  FitContext ctx(stop_check(param), parallel_executor(param));
  for (Path* p = plist; p != nullptr; p = PathLinks::next(p)) {
    if (!p->Priv->Fitted && (ctx.stop.requested() || fit_path(*p, param, ctx) != 0)) {
      // Paths that were fitted already get no curve after a failure either.
      for (Path* later = PathLinks::next(p); later != nullptr; later = PathLinks::next(later)) {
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

}  // namespace arvelin::detail
