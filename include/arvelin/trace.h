#pragma once

#include <atomic>
#include <cstdint>

#include "arvelin/bitmap.h"
#include "arvelin/error.h"
#include "arvelin/executor.h"
#include "arvelin/path.h"

namespace arvelin {

// How a boundary walk resolves an ambiguous corner, where two black pixels touch only
// diagonally: whether it turns right (joining them) or left (keeping them apart). Any
// other value of the type (static_cast<TurnPolicy>(9), say) turns left, as Left does.
enum class TurnPolicy : std::int64_t {
  Black = 0,     // join black pixels: the black region is connected
  White = 1,     // join white pixels
  Left = 2,      // always turn left
  Right = 3,     // always turn right
  Minority = 4,  // join the colour that is rarer around the corner
  Majority = 5,  // join the colour that is more common around the corner
  Random = 6,    // a reproducible pseudo-random choice for each corner
};
inline constexpr TurnPolicy TurnBlack = TurnPolicy::Black;
inline constexpr TurnPolicy TurnWhite = TurnPolicy::White;
inline constexpr TurnPolicy TurnLeft = TurnPolicy::Left;
inline constexpr TurnPolicy TurnRight = TurnPolicy::Right;
inline constexpr TurnPolicy TurnMinority = TurnPolicy::Minority;
inline constexpr TurnPolicy TurnMajority = TurnPolicy::Majority;
inline constexpr TurnPolicy TurnRandom = TurnPolicy::Random;

// The caller's progress request. Values reported run from Min (nothing done) to
// Max (all done); a report is skipped unless it grew by at least Epsilon, except
// a stage's final one.
struct Progress {
  void (*Callback)(double progress, void* data) = nullptr;
  void* Data = nullptr;
  double Min = 0.0;
  double Max = 1.0;
  double Epsilon = 0.0;

  // Extension: a way to give up a long trace. When the flag this points to becomes
  // true (set by the callback, by another thread or by a signal handler), the trace
  // stops within a fraction of a second, even inside one long path, and Trace returns
  // no paths and the TracingStopped() error. Trace looks at the flag once more before
  // it returns, so a flag set before then always gives that result. The library only
  // reads the flag, from any of the threads of the trace; null (the default) never
  // stops.
  const std::atomic<bool>* Stop = nullptr;
};

struct Config {
  std::int64_t TurdSize = 2;                      // paths of at most this many pixels are dropped
  arvelin::TurnPolicy TurnPolicy = TurnMinority;  // resolves ambiguous diagonal pixels
  double AlphaMax = 1.0;                          // corner threshold
  bool OptiCurve = true;                          // join segments into longer curves
  double OptTolerance = 0.2;                      // tolerance of that joining
  arvelin::Progress Progress;
  // Extension: where the trace may run pieces of work at once. Null (the default), or an
  // executor whose Concurrency() is 1: the trace runs on the calling thread alone and
  // starts no thread. Otherwise a large trace hands pieces to executor->Run, never more
  // than executor->Concurrency() at a time: fitting the paths of the list (on a bitmap of
  // about a megapixel or more, while decomposition is still finding them), and working out
  // a long path's straight runs in two halves. The paths and curves traced are the same
  // either way. With an executor, progress is reported (and Stop read) from whichever of
  // its threads runs decomposition, one report at a time, and Trace returns after the
  // last report.
  arvelin::Executor* Executor = nullptr;
};

Config DefaultConfig();

struct TraceResult {
  PathList paths;  // may be non-empty even when error is set ("tracing incomplete")
  Error error;
};

// Traces a bitmap (never changed: the library works on a copy). A null config
// traces with DefaultConfig(). Errors: "tracing failed" (nothing traced; memory ran
// out), the shared TracingIncomplete() error (paths returned; some have no curve, as
// memory ran out while they were fitted) and, when the caller asked to stop through
// Progress::Stop, the shared TracingStopped() error (no paths).
TraceResult Trace(const Bitmap& bm, const Config* config);

// The one "tracing incomplete" error, recognisable with Error::Is.
const Error& TracingIncomplete();

// The one "tracing stopped" error (an extension), recognisable with Error::Is.
const Error& TracingStopped();

}  // namespace arvelin
