#include "trace/trace_driver.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "decompose/decompose.h"
#include "fitting/fitting_context.h"
#include "fitting/path_pipeline.h"
#include "trace/parallel_fitting.h"
#include "trace/progress.h"

namespace arvelin::detail {

namespace {

// From about this many pixels on, decomposition takes long enough for fitting beside it
// to pay.
constexpr std::int64_t kEarlyPixels = std::int64_t{1} << 20;

// Below this many points in all, a list is fitted on the calling thread alone: pieces
// of work on other threads would cost more than they save.
constexpr std::int64_t kParallelPoints = std::int64_t{1} << 16;

// How the paths of a trace are fitted.
enum class Fitting {
  OneAfterAnother,   // on the calling thread, in list order
  InParallel,        // after decomposition, as pieces of work on the executor
  WhileDecomposing,  // as pieces of work on the executor, beside decomposition
};

// The one choice between them: before decomposition `plist` is null, and the bitmap
// decides whether fitting may start early; after it, the list decides whether its paths
// are worth sharing out. Parallel fitting needs an executor that runs several pieces of
// work at once.
Fitting choose_fitting(const Config& param, const Bitmap* bm, const Path* plist) {
  if (parallel_executor(param) == nullptr) return Fitting::OneAfterAnother;
  if (bm != nullptr) {
    const bool large = bm->W > 0 && bm->H >= kEarlyPixels / bm->W;
    return large ? Fitting::WhileDecomposing : Fitting::OneAfterAnother;
  }
  std::int64_t points = 0;
  for (const Path* p = plist; p != nullptr && points < kParallelPoints; p = p->next()) {
    points += std::max<std::int64_t>(p->Priv->Len, 0);
  }
  return points < kParallelPoints ? Fitting::OneAfterAnother : Fitting::InParallel;
}

}  // namespace

int process_path(Path* plist, const Config& param, progressState* progress) {
  if (choose_fitting(param, nullptr, plist) == Fitting::InParallel) {
    return fit_in_parallel(plist, param, *parallel_executor(param), progress);
  }
  return fit_serially(plist, param, progress);
}

std::unique_ptr<traceState> traceBitmap(const Config& param, const Bitmap& bm) {
  progressState prog = progress_from(param.Progress);
  progressState subprog;

  std::unique_ptr<traceState> st = out_of_memory_as<std::unique_ptr<traceState>>(
      nullptr, [] { return std::make_unique<traceState>(); });
  if (st == nullptr) return nullptr;

  st->Status = StatusOK;
  st->Priv = nullptr;
  int r = 0;
  if (choose_fitting(param, &bm, nullptr) == Fitting::WhileDecomposing) {
    r = out_of_memory_as(-1, [&] {
      return decompose_and_fit(bm, st->Plist, param, *parallel_executor(param), &prog);
    });
    if (r < 0) return nullptr;
  } else {
    progress_subrange_start(&prog, &subprog, 0.0, 0.1);
    if (out_of_memory_as(-1, [&] { return bm_to_pathlist(bm, st->Plist, param, &subprog); }) != 0) {
      return nullptr;
    }
    progress_subrange_end(&prog, &subprog);

    progress_subrange_start(&prog, &subprog, 0.1, 1.0);
    r = out_of_memory_as(1, [&] { return process_path(st->Plist.head(), param, &subprog); });
    progress_subrange_end(&prog, &subprog);
  }
  if (r != 0) {
    st->Status = StatusIncomplete;
  }

  return st;
}

}  // namespace arvelin::detail
