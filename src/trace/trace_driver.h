#pragma once

#include <cstdint>
#include <memory>

#include "arvelin/bitmap.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"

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

// Decomposes bm and fits every path. Null when memory runs out before any path could
// be fitted; otherwise the paths, with Status telling whether all of them got a curve.
// Decomposition reports the first tenth of the progress range, fitting the rest.
std::unique_ptr<traceState> traceBitmap(const Config& param, const Bitmap& bm);

}  // namespace arvelin::detail
