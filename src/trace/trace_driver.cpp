#include "trace/trace_driver.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "decompose/decompose.h"
#include "fitting/path_pipeline.h"
#include "trace/parallel_fitting.h"
#include "trace/progress.h"

namespace arvelin::detail {

std::unique_ptr<traceState> traceBitmap(const Config& param, const Bitmap& bm) {
  progressState prog;
  prog.Callback = param.Progress.Callback;
  prog.Data = param.Progress.Data;
  prog.Min = param.Progress.Min;
  prog.Max = param.Progress.Max;
  prog.Epsilon = param.Progress.Epsilon;
  prog.SubEnd = 0;
  prog.LastValue = param.Progress.Min;
  progressState subprog;

  std::unique_ptr<traceState> st;
  try {
    st = std::make_unique<traceState>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }

  st->Status = StatusOK;
  st->Priv = nullptr;
  int r = 0;
  if (fits_while_decomposing(bm, param)) {
    // Paths are fitted on the executor while decomposition is still finding more.
    try {
      r = decompose_and_fit(bm, st->Plist, param, *param.Executor, &prog);
    } catch (const std::bad_alloc&) {
      return nullptr;
    } catch (const std::length_error&) {
      return nullptr;
    }
    if (r < 0) return nullptr;
  } else {
    progress_subrange_start(&prog, &subprog, 0.0, 0.1);
    try {
      if (bm_to_pathlist(bm, st->Plist, param, &subprog) != 0) {
        return nullptr;
      }
    } catch (const std::bad_alloc&) {
      return nullptr;
    } catch (const std::length_error&) {
      return nullptr;
    }
    progress_subrange_end(&prog, &subprog);

    progress_subrange_start(&prog, &subprog, 0.1, 1.0);
    try {
      r = process_path(st->Plist.head(), param, &subprog);
    } catch (const std::bad_alloc&) {
      r = 1;
    } catch (const std::length_error&) {
      r = 1;
    }
    progress_subrange_end(&prog, &subprog);
  }
  if (r != 0) {
    st->Status = StatusIncomplete;
  }

  return st;
}

}  // namespace arvelin::detail
