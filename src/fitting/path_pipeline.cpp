// The per-path pipeline: every fitting stage, in order, on one path, and the driver that
// runs it over the list of paths.

#include "fitting/path_pipeline.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>

#include "fitting/fitting_context.h"
#include "paths/path_links.h"
#include "paths/working_curve.h"
#include "trace/parallel_fitting.h"

namespace arvelin::detail {

namespace {

// A path this long gives back its working arrays stage by stage (fit_stages), and the
// scratch arrays afterwards, rather than keep them for the short paths that make up most
// pictures: a giant path's arrays would otherwise stay for as long as the scratch does.
constexpr std::int64_t kLargePath = std::int64_t{1} << 12;

// Gives the arrays' memory back.
template <typename... Vectors>
void release(Vectors&... vectors) {
  ((vectors = std::remove_reference_t<Vectors>{}), ...);
}

// The path's points in full, for the stages: the ones a caller filled in, or else the
// outline that keeps them between stages. Returns 0, or 1 when memory cannot be had.
int take_points(const keptPath& kept, privPath& pp) {
  pp.Len = kept.Len;
  try {
    if (!kept.Pt.empty()) {
      // Only the first Len belong to the path; the stages find out when there are fewer.
      const auto len = static_cast<std::size_t>(std::max<std::int64_t>(kept.Len, 0));
      pp.Pt.assign(kept.Pt.begin(), kept.Pt.begin() + std::min(len, kept.Pt.size()));
    } else {
      kept.Outline.Expand(pp.Pt);
    }
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

// Every stage on one path, in the working record of `fit`, which then holds the final
// curve (Fcurve).
int fit_stages(const Path& p, const Config& param, FitScratch& fit, Executor* share) {
  privPath& pp = fit.work;
  pp.Fcurve = nullptr;
  if (take_points(*p.Priv, pp) != 0) {
    return 1;
  }
  const StopCheck stop = stop_check(param);
  // A large path gives back each array as soon as no later stage reads it, so that its
  // working memory never adds up.
  const bool large = pp.Len > kLargePath;
  StageScratch& scratch = fit.stages;
  if (calc_sums(pp) != 0 || calc_lon(pp, stop, &scratch, share) != 0) {
    return 1;
  }
  if (large) scratch.runs = PivotScratch{};
  if (bestpolygon(pp, stop, &scratch) != 0) {
    return 1;
  }
  if (large) {
    release(pp.Lon, scratch.pivot, scratch.upper, scratch.lower, scratch.pred, scratch.cost);
  }
  if (adjust_vertices(pp, &scratch) != 0) {
    return 1;
  }
  if (large) release(pp.Pt, pp.Sums, pp.Po, scratch.ctr, scratch.dir, scratch.q);

  // Holes run the opposite way round to outlines.
  if (p.Sign == Sign::Minus) {
    reverse(pp.Curve);
  }

  smooth(pp.Curve, param.AlphaMax);

  if (param.OptiCurve) {
    if (opticurve(pp, param.OptTolerance, stop, &scratch) != 0) {
      return 1;
    }
    pp.Fcurve = &pp.Ocurve;
  } else {
    pp.Fcurve = &pp.Curve;
  }
  return 0;
}

}  // namespace

int fit_path(Path& p, const Config& param, FitScratch& scratch, Executor* share) {
  keptPath& kept = *p.Priv;
  // The path keeps its final curve's Tag and C, in storage of their own; the working
  // record keeps its memory for the next path.
  int status = fit_stages(p, param, scratch, share);
  if (status == 0) {
    status = privcurve_to_curve(*scratch.work.Fcurve, kept.Final, p.Curve);
  }
  if (kept.Len > kLargePath) {
    scratch.work = privPath{};
    scratch.stages = StageScratch{};
  }
  if (status != 0) return 1;
  kept.Fitted = true;
  return 0;
}

int fit_path(Path& p, const Config& param) {
  FitScratch scratch;
  return fit_path(p, param, scratch, nullptr);
}

Executor* parallel_executor(const Config& param) {
  Executor* executor = param.Executor;
  return executor != nullptr && executor->Concurrency() > 1 ? executor : nullptr;
}

namespace {

// Below this many points in all, the list is fitted on the calling thread alone: pieces
// of work on other threads would cost more than they save.
constexpr std::int64_t kParallelPoints = std::int64_t{1} << 16;

int process_serially(Path* plist, const Config& param, progressState* progress) {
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

  FitScratch scratch;
  const StopCheck stop = stop_check(param);
  for (Path* p = plist; p != nullptr; p = PathLinks::next(p)) {
    if (!p->Priv->Fitted &&
        (stop.requested() || fit_path(*p, param, scratch, parallel_executor(param)) != 0)) {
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

}  // namespace

int process_path(Path* plist, const Config& param, progressState* progress) {
  std::int64_t points = 0;
  for (Path* p = plist; p != nullptr && points < kParallelPoints; p = PathLinks::next(p)) {
    points += std::max<std::int64_t>(p->Priv->Len, 0);
  }
  Executor* executor = parallel_executor(param);
  if (executor == nullptr || points < kParallelPoints) {
    return process_serially(plist, param, progress);
  }
  return fit_in_parallel(plist, param, *executor, progress);
}

}  // namespace arvelin::detail
