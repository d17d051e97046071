// The per-path pipeline: every fitting stage, in order, on one path, and the driver that
// runs it over the list of paths.

#include "trace.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "curve.h"
#include "parallel_fitting.h"
#include "stage_scratch.h"

namespace arvelin::detail {

namespace {

// A path this long gives back its working arrays stage by stage (fit_stages), and the
// scratch arrays afterwards, rather than keep them for the short paths that make up most
// pictures: a giant path's arrays would otherwise stay for as long as the scratch does.
constexpr std::int64_t kLargePath = std::int64_t{1} << 12;

// The arrays a path needs only while it is being fitted (the points in full, the sums,
// straight runs, polygon and, when it is optimised further, the first curve), borrowed
// from the scratch record for the fitting of one path and handed back.
struct BorrowedArrays {
  privPath& pp;
  FitScratch& scratch;
  bool curve;
  bool points;

  BorrowedArrays(privPath& path, FitScratch& from, bool borrow_curve)
      : pp(path),
        scratch(from),
        curve(borrow_curve),
        points(path.Pt.empty() && !path.Outline.Empty()) {
    exchange();
  }
  ~BorrowedArrays() {
    exchange();
    if (pp.Len > kLargePath) {
      scratch.borrowed = privPath{};
      scratch.stages = StageScratch{};
    }
  }
  BorrowedArrays(const BorrowedArrays&) = delete;
  BorrowedArrays& operator=(const BorrowedArrays&) = delete;

  void exchange() {
    privPath& arrays = scratch.borrowed;
    std::swap(pp.Sums, arrays.Sums);
    std::swap(pp.Lon, arrays.Lon);
    std::swap(pp.Po, arrays.Po);
    if (curve) {
      std::swap(pp.Curve, arrays.Curve);
      std::swap(pp.Ocurve, arrays.Ocurve);
    }
    if (points) std::swap(pp.Pt, arrays.Pt);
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

// Every stage on one path, with its working arrays borrowed. An optimised final curve is
// left in the borrowed record for the caller to keep what is needed of it.
int fit_stages(Path& p, const Config& param, const BorrowedArrays& borrowed, Executor* share) {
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
  StageScratch& scratch = borrowed.scratch.stages;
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
  if (large) release(pp.Sums, pp.Po, scratch.ctr, scratch.dir, scratch.q);
  if (large && borrowed.points) release(pp.Pt);

  // Holes run the opposite way round to outlines.
  if (p.Sign == '-') {
    reverse(pp.Curve);
  }

  smooth(pp.Curve, param.AlphaMax);

  if (param.OptiCurve && opticurve(pp, param.OptTolerance, stop, &scratch) != 0) {
    return 1;
  }
  return 0;
}

}  // namespace

int fit_path(Path& p, const Config& param, FitScratch& scratch, Executor* share) {
  privPath& pp = *p.Priv;
  // What the final curve keeps: Tag and C in arrays of their own, allocated one after the
  // other, while the borrowed record keeps its memory for the next path.
  privCurve kept;
  {
    const BorrowedArrays borrowed(pp, scratch, param.OptiCurve);
    if (fit_stages(p, param, borrowed, share) != 0) return 1;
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
    for (Path* p = plist; p != nullptr; p = p->Next) {
      total += static_cast<double>(p->Priv->Len);
    }
  }

  FitScratch scratch;
  const StopCheck stop = stop_check(param);
  for (Path* p = plist; p != nullptr; p = p->Next) {
    if (p->Priv->Fcurve == nullptr &&
        (stop.requested() || fit_path(*p, param, scratch, parallel_executor(param)) != 0)) {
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
  Executor* executor = parallel_executor(param);
  if (executor == nullptr || points < kParallelPoints) {
    return process_serially(plist, param, progress);
  }
  return fit_in_parallel(plist, param, *executor, progress);
}

}  // namespace arvelin::detail
