#pragma once

// The pivots of the straight-run stage: for every point of a closed path, the furthest
// point its straight run may reach before the last correction (calc_lon turns them into
// the runs). Each point's pivot depends on the path alone, so the points can be worked
// out in any order and by any method. The plain method walks every point corner by
// corner; the fast one must give exactly the same numbers and is tested against it.

#include <cstdint>
#include <vector>

#include "arvelin/executor.h"
#include "paths/working_path.h"
#include "speed/straight_runs_walk.h"
#include "trace/progress.h"

namespace arvelin::detail {

enum class PivotWalk {
  Plain,  // one point after the other, each walked corner by corner to its end
  Fast,   // several points at once, and long walks taken over from an earlier one where
          // the path repeats itself (straight_runs_repeat.cpp); long paths in two halves at
          // once when an executor is lent (straight_runs_fast.cpp)
};

// Hops a walk may take on the lanes before the fast method hands its point to the walker
// of long runs. Nearly every walk on real pictures ends within this budget. On a
// staircase nearly none does, and the walker of long runs takes each of them over in a
// few hops, so there the lanes are left out (a budget of 0) for as long as it does.
inline constexpr std::int64_t kLaneBudget = 256;

// Working memory of the walks, kept by the caller from path to path.
struct PivotScratch {
  std::vector<WalkNode> wide;
  std::vector<LaneNode> narrow;
  RepeatContext runs;
  std::int64_t budget = kLaneBudget;  // follows the paths met, path after path
};

// Fills pivot[0..n) with the pivot of every point of the path pt[0..n); pivot must hold
// n + 1 entries (the last is left spare). With `share` (null: none) the fast method walks
// the two halves of the path as two pieces of work on it. Returns 0, or 1 when it gave up
// (the caller asked to stop, or memory ran out inside a piece of work); pivot is then
// partly filled. Throws std::bad_alloc when memory runs out on the calling thread.
int straight_run_pivots(const std::vector<IPoint>& pt, std::int64_t n,
                        std::vector<std::int64_t>& pivot, PivotScratch& scratch, PivotWalk method,
                        Executor* share, const StopCheck& stop);

// The smallest box around a path's points.
struct PathExtent {
  std::int64_t min_x, max_x, min_y, max_y;
};

// The fast method, for straight_run_pivots once the next-corner table is in `pivot`.
int fast_straight_run_pivots(const std::vector<IPoint>& pt, std::int64_t n,
                             std::vector<std::int64_t>& pivot, PivotScratch& scratch,
                             const PathExtent& extent, Executor* share, const StopCheck& stop);

}  // namespace arvelin::detail
