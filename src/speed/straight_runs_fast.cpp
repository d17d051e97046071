// The fast method of the straight-run pivots: walks on eight lanes at once where the path
// is small enough (straight_runs_lanes.cpp), long walks taken over from an earlier one
// where the path repeats itself (straight_runs_repeat.cpp), and the two halves of a long
// path at once when the caller lends an executor. Its pivots are exactly the plain walk's.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "fitting/straight_runs.h"

namespace arvelin::detail {

namespace {

// A path whose extent stays below this in both directions has every cross product of
// the walk below 2^29 in magnitude, so it can be walked in 32-bit lanes.
constexpr std::int64_t kLaneExtent = std::int64_t{1} << 14;
constexpr std::int64_t kLaneCoordinate = std::int64_t{1} << 30;

// Points walked between two looks at the caller's request to stop (and at the budget),
// after a first few that are looked at sooner.
constexpr std::int64_t kStopEvery = 4096;
constexpr std::int64_t kFirstPoints = 256;

// The fast method on points lo..hi-1, last point first, a stretch at a time: the walks
// on the lanes (or one by one) up to the budget, then the long ones. The budget follows
// the share of walks that were long, or taken over. False when stopped.
template <typename Node>
bool fast_range(const std::vector<IPoint>& pt, const std::vector<Node>& walk, std::int64_t n,
                std::int64_t lo, std::int64_t hi, std::int64_t* pivot, std::int64_t& budget,
                RepeatContext& runs, const StopCheck& stop) {
  runs.start_path();
  std::int64_t points = kFirstPoints;
  for (std::int64_t top = hi, bottom; top > lo; top = bottom) {
    if (stop.requested()) return false;
    bottom = std::max(lo, top - points);
    points = std::min(2 * points, kStopEvery);
    const std::int64_t size = top - bottom;
    if (budget == 0) {
      std::fill(pivot + bottom, pivot + top, kPivotDeferred);
    } else if constexpr (std::is_same_v<Node, LaneNode>) {
      lane_pivots(pt, walk, n, bottom, top, pivot, budget);
    } else {
      for (std::int64_t i = top - 1; i >= bottom; i--) {
        pivot[i] = walk_pivot(pt, walk.data(), n, i, budget);
      }
    }
    const std::int64_t long_walks =
        budget == 0 ? size : std::count(pivot + bottom, pivot + top, kPivotDeferred);
    const std::int64_t taken_before = runs.taken_over;
    if (!repeat_pivots(pt, walk.data(), n, bottom, top, pivot, runs, stop)) return false;
    const std::int64_t taken = runs.taken_over - taken_before;
    budget = 2 * (budget == 0 ? taken : long_walks) > size ? 0 : kLaneBudget;
  }
  return true;
}

template <typename Node>
int fast_pivots(const std::vector<IPoint>& pt, std::int64_t n, std::vector<std::int64_t>& pivot,
                std::vector<Node>& walk, PivotScratch& scratch, Executor* share,
                const StopCheck& stop) {
  build_nodes(pt, n, pivot, walk);
  if (share != nullptr && share->Concurrency() > 1) {
    // Each point's pivot is worked out on its own, so the two halves of the path can be
    // walked at once. Nothing may leave a piece of work: a failure is handed back, and
    // the other half gives up too.
    const std::int64_t split = n / 2;
    std::atomic<bool> give_up{false};
    const StopCheck halves{stop.flag, &give_up};
    std::int64_t lower_budget = scratch.budget;
    RepeatContext lower_runs;
    bool done[2] = {false, false};
    share->Run(2, [&](std::size_t half) {
      try {
        done[half] = half == 0 ? fast_range(pt, walk, n, 0, split, pivot.data(), lower_budget,
                                            lower_runs, halves)
                               : fast_range(pt, walk, n, split, n, pivot.data(), scratch.budget,
                                            scratch.runs, halves);
      } catch (...) {
        done[half] = false;
      }
      if (!done[half]) give_up = true;
    });
    return done[0] && done[1] ? 0 : 1;
  }
  return fast_range(pt, walk, n, 0, n, pivot.data(), scratch.budget, scratch.runs, stop) ? 0 : 1;
}

}  // namespace

int fast_straight_run_pivots(const std::vector<IPoint>& pt, std::int64_t n,
                             std::vector<std::int64_t>& pivot, PivotScratch& scratch,
                             const PathExtent& extent, Executor* share, const StopCheck& stop) {
  const bool in_lanes = lanes_available() && n < kLaneCoordinate &&
                        extent.min_x > -kLaneCoordinate && extent.max_x < kLaneCoordinate &&
                        extent.min_y > -kLaneCoordinate && extent.max_y < kLaneCoordinate &&
                        extent.max_x - extent.min_x < kLaneExtent &&
                        extent.max_y - extent.min_y < kLaneExtent;
  if (in_lanes) {
    return fast_pivots(pt, n, pivot, scratch.narrow, scratch, share, stop);
  }
  return fast_pivots(pt, n, pivot, scratch.wide, scratch, share, stop);
}

}  // namespace arvelin::detail
