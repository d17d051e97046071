#pragma once

#include <cstdint>

#include "arvelin/bitmap.h"
#include "arvelin/error.h"
#include "arvelin/path.h"

namespace arvelin {

inline constexpr std::int64_t TurnBlack = 0;
inline constexpr std::int64_t TurnWhite = 1;
inline constexpr std::int64_t TurnLeft = 2;
inline constexpr std::int64_t TurnRight = 3;
inline constexpr std::int64_t TurnMinority = 4;
inline constexpr std::int64_t TurnMajority = 5;
inline constexpr std::int64_t TurnRandom = 6;

// The caller's progress request. Values reported run from Min (nothing done) to
// Max (all done); a report is skipped unless it grew by at least Epsilon, except
// a stage's final one.
struct Progress {
  void (*Callback)(double progress, void* data) = nullptr;
  void* Data = nullptr;
  double Min = 0.0;
  double Max = 1.0;
  double Epsilon = 0.0;
};

struct Config {
  std::int64_t TurdSize = 2;               // paths of at most this many pixels are dropped
  std::int64_t TurnPolicy = TurnMinority;  // resolves ambiguous diagonal pixels
  double AlphaMax = 1.0;                   // corner threshold
  bool OptiCurve = true;                   // join segments into longer curves
  double OptTolerance = 0.2;               // tolerance of that joining
  arvelin::Progress Progress;
};

Config DefaultConfig();

struct TraceResult {
  PathList paths;  // may be non-empty even when error is set ("tracing incomplete")
  Error error;
};

// Traces a bitmap (never changed: the library works on a copy). A null config
// traces with DefaultConfig(). Errors: "tracing failed" (nothing traced) and the
// shared TracingIncomplete() error (paths returned; some have no curve).
TraceResult Trace(const Bitmap& bm, const Config* config);

// The one "tracing incomplete" error, recognisable with Error::Is.
const Error& TracingIncomplete();

}  // namespace arvelin
