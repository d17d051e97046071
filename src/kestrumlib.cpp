/*
 * Traces a bitmap in two stages that share one state: decomposition into a path list, then fitting
 * of those paths. Decomposition takes the first tenth of the progress range and fitting the rest.
 * Failure in the first stage gives null, while failure in the second still returns the state,
 * marked incomplete.
 */
#include "kestrumlib.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "decompose.h"
#include "progress.h"
#include "trace.h"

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

  progress_subrange_start(&prog, &subprog, 0.0, 0.1);
  PathList plist;
  // On a large bitmap, paths are fitted on other threads while decomposition goes on.
  std::optional<FittingCrew> early;
  // With zero helpers `early` stays empty and process_path does the fitting after decomposition.
  if (const unsigned helpers = early_fitting_helpers(bm); helpers > 0) {
    early.emplace(param, helpers);
  }
  try {
    if (bm_to_pathlist(bm, plist, param, &subprog, early ? &*early : nullptr) != 0) {
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }

  st->Status = StatusOK;
  // The list must move before the second stage, which reaches the paths through the state's head.
  st->Plist = std::move(plist);
  st->Priv = nullptr;
  progress_subrange_end(&prog, &subprog);

  progress_subrange_start(&prog, &subprog, 0.1, 1.0);
  int r;
  try {
    r = early ? early->finish(st->Plist.head(), &subprog)
              : process_path(st->Plist.head(), param, &subprog);
  } catch (const std::bad_alloc&) {
    // Running out of memory here keeps the paths already found.
    r = 1;
  } catch (const std::length_error&) {
    r = 1;
  }
  if (r != 0) {
    st->Status = StatusIncomplete;
  }
  progress_subrange_end(&prog, &subprog);

  return st;
}

}  // namespace arvelin::detail
