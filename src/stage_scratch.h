#pragma once

// Working arrays of the fitting stages, reused from path to path: a page of text has tens
// of thousands of paths, and fresh arrays for each cost more in the allocator and in page
// faults than the fitting itself.

#include <cstdint>
#include <vector>

#include "priv_path.h"
#include "straight_runs.h"
#include "trace.h"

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

// This thread's arrays.
StageScratch& stage_scratch();

// Whether a path of n points shares its pivots with a second thread.
bool pivots_shared(std::int64_t n);

// Sized and zeroed like a new vector of `size` elements, without giving up capacity.
template <typename T>
std::vector<T>& fresh(std::vector<T>& v, std::size_t size) {
  v.assign(size, T{});
  return v;
}

}  // namespace arvelin::detail
