#include "straight_runs.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "auxiliary.h"
#include "stage_scratch.h"

namespace arvelin::detail {

std::int64_t pivot_between(const std::vector<IPoint>& pt, std::int64_t n, std::int64_t i,
                           std::int64_t k1, IPoint at, IPoint beyond, IPoint c0, IPoint c1) {
  const IPoint dk = step_sign(at, beyond);
  const IPoint cur = sub(at, pt[i]);
  const std::int64_t a = xprod(c0, cur);
  const std::int64_t b = xprod(c0, dk);
  const std::int64_t c = xprod(c1, cur);
  const std::int64_t dd = xprod(c1, dk);
  // Quotients are mostly 0, 1 or 2, found without a division.
  auto quotient = [](std::int64_t num, std::int64_t den) {
    if (num >= 0 && den > 0 && den <= (std::numeric_limits<std::int64_t>::max() >> 2)) {
      if (num < den) return std::int64_t{0};
      if (num < 2 * den) return std::int64_t{1};
      if (num < 3 * den) return std::int64_t{2};
    }
    return floordiv(num, den);
  };
  std::int64_t j = kInfiniteRun;
  if (b < 0) {
    j = quotient(a, wrap_neg(b));
  }
  if (dd > 0) {
    j = std::min(j, quotient(wrap_neg(c), dd));
  }
  return mod(wrap_add(k1, j), n);
}

namespace {

// A path whose extent stays below this in both directions has every cross product of
// the walk below 2^29 in magnitude, so it can be walked in 32-bit lanes.
constexpr std::int64_t kLaneExtent = std::int64_t{1} << 14;
constexpr std::int64_t kLaneCoordinate = std::int64_t{1} << 30;

// Points walked between two looks at the caller's request to stop (and at the budget),
// after a first few that are looked at sooner.
constexpr std::int64_t kStopEvery = 4096;
constexpr std::int64_t kFirstPoints = 256;

// The walk nodes of the path, from its next-corner table `next`; only a path
// that does not close can restart at n, and the extra node n stands for point 0 again.
template <typename Node>
void build_nodes(const std::vector<IPoint>& pt, std::int64_t n,
                 const std::vector<std::int64_t>& next, std::vector<Node>& nodes) {
  using Field = decltype(Node::X);
  nodes.resize(static_cast<std::size_t>(n) + 1);
  for (std::int64_t i = 0; i < n; i++) {
    const std::int64_t corner = next[i];
    const IPoint to = corner < n ? pt[corner] : pt[0];
    nodes[i] = {static_cast<Field>(pt[i].X), static_cast<Field>(pt[i].Y),
                static_cast<Field>(corner),
                static_cast<decltype(Node::Bit)>(std::uint64_t{1} << direction_of(pt[i], to))};
  }
  nodes[n] = nodes[0];  // back at the start
}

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
                std::vector<Node>& walk, PivotScratch& scratch, bool share, const StopCheck& stop) {
  build_nodes(pt, n, pivot, walk);
  if (share) {
    // Long paths share the pivots with a second thread: each is worked out on its own.
    const std::int64_t split = n / 2;
    std::atomic<bool> lower_ok{true};
    std::atomic<bool> give_up{false};
    std::int64_t lower_budget = scratch.budget;
    std::jthread lower;
    try {
      lower = std::jthread([&] {
        // Nothing may leave a thread: a failure is handed back instead.
        try {
          RepeatContext own;
          lower_ok = fast_range(pt, walk, n, 0, split, pivot.data(), lower_budget, own,
                                StopCheck{stop.flag, &give_up});
        } catch (...) {
          lower_ok = false;
        }
      });
    } catch (const std::exception&) {
      // No thread to be had: the calling thread does all of them.
    }
    if (lower.joinable()) {
      // Should this thread fail, the other gives up too before it is joined.
      struct GiveUpUnlessDone {
        std::atomic<bool>& flag;
        bool done = false;
        ~GiveUpUnlessDone() {
          if (!done) flag = true;
        }
      } guard{give_up};
      const bool upper_ok =
          fast_range(pt, walk, n, split, n, pivot.data(), scratch.budget, scratch.runs, stop);
      guard.done = true;
      lower.join();
      return upper_ok && lower_ok ? 0 : 1;
    }
  }
  return fast_range(pt, walk, n, 0, n, pivot.data(), scratch.budget, scratch.runs, stop) ? 0 : 1;
}

}  // namespace

int straight_run_pivots(const std::vector<IPoint>& pt, std::int64_t n,
                        std::vector<std::int64_t>& pivot, PivotScratch& scratch, PivotWalk method,
                        bool share, const StopCheck& stop) {
  // The next corner after point i: the first later point that differs from pt[i] in
  // both coordinates (or where that search restarted). Kept in `pivot` until the nodes
  // are built.
  std::int64_t k = 0;
  std::int64_t min_x = pt[0].X;
  std::int64_t max_x = pt[0].X;
  std::int64_t min_y = pt[0].Y;
  std::int64_t max_y = pt[0].Y;
  for (std::int64_t i = n - 1; i >= 0; i--) {
    if (pt[i].X != pt[k].X && pt[i].Y != pt[k].Y) {
      k = i + 1;
    }
    pivot[i] = k;
    min_x = std::min(min_x, pt[i].X);
    max_x = std::max(max_x, pt[i].X);
    min_y = std::min(min_y, pt[i].Y);
    max_y = std::max(max_y, pt[i].Y);
  }

  if (method == PivotWalk::Plain) {
    build_nodes(pt, n, pivot, scratch.wide);
    for (std::int64_t i = n - 1; i >= 0; i--) {
      pivot[i] = walk_pivot(pt, scratch.wide.data(), n, i, kNoBudget);
    }
    return 0;
  }

  const bool in_lanes = lanes_available() && n < kLaneCoordinate && min_x > -kLaneCoordinate &&
                        max_x < kLaneCoordinate && min_y > -kLaneCoordinate &&
                        max_y < kLaneCoordinate && max_x - min_x < kLaneExtent &&
                        max_y - min_y < kLaneExtent;
  if (in_lanes) {
    return fast_pivots(pt, n, pivot, scratch.narrow, scratch, share, stop);
  }
  return fast_pivots(pt, n, pivot, scratch.wide, scratch, share, stop);
}

// ---------------------------------------------------------------------------
// Path sums and straight runs

int calc_sums(privPath& pp) {
  const std::int64_t n = pp.Len;
  if (n < 1 || static_cast<std::int64_t>(pp.Pt.size()) < n) {
    return 1;
  }
  try {
    pp.Sums.assign(static_cast<std::size_t>(n) + 1, sums_s{});
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
  pp.X0 = pp.Pt[0].X;
  pp.Y0 = pp.Pt[0].Y;
  auto& s = pp.Sums;
  for (std::int64_t i = 0; i < n; i++) {
    const double x = static_cast<double>(wrap_sub(pp.Pt[i].X, pp.X0));
    const double y = static_cast<double>(wrap_sub(pp.Pt[i].Y, pp.Y0));
    s[i + 1].X = s[i].X + x;
    s[i + 1].Y = s[i].Y + y;
    s[i + 1].X2 = s[i].X2 + x * x;
    s[i + 1].Xy = s[i].Xy + x * y;
    s[i + 1].Y2 = s[i].Y2 + y * y;
  }
  return 0;
}

int calc_lon(privPath& pp, const StopCheck& stop) {
  const std::int64_t n = pp.Len;
  if (n < 1 || static_cast<std::int64_t>(pp.Pt.size()) < n) {
    return 1;
  }
  try {
    StageScratch& scratch = stage_scratch();
    // One spare entry: bestpolygon reuses the array with n + 1 entries.
    auto& pivot = fresh(scratch.pivot, static_cast<std::size_t>(n) + 1);
    const bool share = pivots_shared(n);
    if (straight_run_pivots(pp.Pt, n, pivot, scratch.runs, PivotWalk::Fast, share, stop) != 0) {
      return 1;
    }

    pp.Lon.assign(static_cast<std::size_t>(n), 0);
    // A run from i may reach no further than the run from i + 1 does.
    std::int64_t j = pivot[n - 1];
    pp.Lon[n - 1] = j;
    for (std::int64_t i = n - 2; i >= 0; i--) {
      if (cyclic(i + 1, pivot[i], j)) {
        j = pivot[i];
      }
      pp.Lon[i] = j;
    }
    for (std::int64_t i = n - 1; i >= 0 && cyclic(mod(i + 1, n), j, pp.Lon[i]); i--) {
      pp.Lon[i] = j;
    }
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
  return 0;
}

}  // namespace arvelin::detail
