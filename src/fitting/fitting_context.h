#pragma once

// What the fitting stages work in besides the path itself: the caller's request to stop,
// the executor lent for splitting a long path's work, and working arrays reused from path
// to path (a page of text has tens of thousands of paths, and fresh arrays for each cost
// more in the allocator and in page faults than the fitting itself).

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "arvelin/executor.h"
#include "fitting/path_pipeline.h"
#include "fitting/straight_runs.h"
#include "paths/working_path.h"
#include "trace/progress.h"

namespace arvelin::detail {

struct StageScratch {
  PivotScratch runs;                                 // calc_lon
  std::vector<std::int64_t> pivot;                   // calc_lon, then bestpolygon
  std::vector<std::int64_t> upper, lower, pred;      // bestpolygon
  std::vector<double> cost;                          // bestpolygon
  std::vector<DPoint> ctr, dir;                      // adjust_vertices
  std::vector<quadform_t> q;                         // adjust_vertices
  std::vector<std::int64_t> back, count, convexity;  // opticurve
  std::vector<double> opti_cost, area, sval, tval;   // opticurve
};

// One per thread of work, for all the paths it fits. A default one never stops and
// splits nothing.
struct FitContext {
  FitContext() = default;
  FitContext(StopCheck stop_check, Executor* lent) : stop(stop_check), share(lent) {}
  FitContext(const FitContext&) = delete;
  FitContext& operator=(const FitContext&) = delete;

  StopCheck stop;
  Executor* share = nullptr;  // null: a long path's straight runs are one piece of work
  StageScratch arrays;
  // The per-path pipeline's working record: the points in full, the sums, straight runs,
  // polygon and curves.
  privPath work;
};

// A path longer than this gives back its working arrays stage by stage, and the context's
// arrays afterwards, rather than keep them for the short paths that make up most pictures:
// a giant path's arrays would otherwise add up, and stay for as long as the context does.
// Its sums are kept sparse where that is exact.
inline constexpr std::int64_t kLargePath = std::int64_t{1} << 12;

// From this many points on, a path's straight runs are worked out in two pieces of work
// when an executor is lent.
inline constexpr std::int64_t kSplitPivots = std::int64_t{1} << 15;

// Sized and zeroed like a new vector of `size` elements, without giving up capacity.
template <typename T>
std::vector<T>& fresh(std::vector<T>& v, std::size_t size) {
  v.assign(size, T{});
  return v;
}

// Runs `body` and returns what it returns, or `failure` when memory runs out on the way:
// an allocation refused, or a size past what a vector can hold.
template <typename Result, typename Body>
Result out_of_memory_as(Result failure, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return failure;
  } catch (const std::length_error&) {
    return failure;
  }
}

}  // namespace arvelin::detail
