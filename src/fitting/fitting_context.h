#pragma once

// Working arrays of the fitting stages, reused from path to path: a page of text has tens
// of thousands of paths, and fresh arrays for each cost more in the allocator and in page
// faults than the fitting itself.

#include <cstdint>
#include <vector>

#include "fitting/path_pipeline.h"
#include "fitting/straight_runs.h"
#include "paths/working_path.h"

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
  std::vector<opti_t> best;                          // opticurve
};

// The arrays a stage works in: the caller's, or, when it lends none, arrays of the
// call's own.
class ScratchFor {
 public:
  explicit ScratchFor(StageScratch* lent) : arrays_(lent != nullptr ? *lent : own_) {}
  ScratchFor(const ScratchFor&) = delete;
  ScratchFor& operator=(const ScratchFor&) = delete;

  StageScratch& operator*() const { return arrays_; }

 private:
  StageScratch own_;
  StageScratch& arrays_;
};

// Everything a path is fitted in: the stages' arrays and their working record (the points
// in full, the sums, straight runs, polygon and curves). One per thread of work, for all
// the paths it fits.
struct FitScratch {
  StageScratch stages;
  privPath work;
};

// From this many points on, a path's straight runs are worked out in two pieces of work
// when an executor is lent.
inline constexpr std::int64_t kSplitPivots = std::int64_t{1} << 15;

// Sized and zeroed like a new vector of `size` elements, without giving up capacity.
template <typename T>
std::vector<T>& fresh(std::vector<T>& v, std::size_t size) {
  v.assign(size, T{});
  return v;
}

}  // namespace arvelin::detail
