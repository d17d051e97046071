#pragma once

#include <cstdint>
#include <memory>

#include "arvelin/bitmap.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"
#include "trace/progress.h"

namespace arvelin::detail {

inline constexpr std::int64_t StatusOK = 0;          // every path was processed
inline constexpr std::int64_t StatusIncomplete = 1;  // the per-path pipeline stopped early

// Library state kept beside a trace result; it holds nothing.
struct privState {};

// Result of one trace. Plist owns the traced paths (in tree order).
struct traceState {
  std::int64_t Status = StatusOK;
  PathList Plist;
  privState* Priv = nullptr;
};

// Runs every stage on each path of the list that has not been fitted yet and publishes
// its final Curve: on the calling thread, or, for a long list when the config lends an
// executor, as pieces of work on it. Returns 0, or 1 at the first stage failure in list
// order (that path and the later ones are left without a curve).
int process_path(Path* plist, const Config& param, progressState* progress);

// Decomposes bm and fits every path. Null when memory runs out before any path could
// be fitted; otherwise the paths, with Status telling whether all of them got a curve.
// Decomposition reports the first tenth of the progress range, fitting the rest.
std::unique_ptr<traceState> traceBitmap(const Config& param, const Bitmap& bm);

}  // namespace arvelin::detail
