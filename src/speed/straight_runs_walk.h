#pragma once

// The walk from one point of a path to the end of its straight run, as the units that
// work out pivots (straight_runs*.cpp) share it.
//
// The walk from point i hops from corner to corner (the corner table `next`) and keeps
// two constraint vectors c0 and c1, the edges of the cone of directions that a straight
// line from point i may still take. It ends when the steps between corners have taken
// all four directions, when a corner lies outside the cone, or when it comes back
// around to point i.

#include <cstdint>
#include <limits>
#include <vector>

#include "paths/lattice_math.h"
#include "paths/working_path.h"
#include "trace/progress.h"

namespace arvelin::detail {

// A pivot that is not known yet: its walk went further than the walker was allowed to.
inline constexpr std::int64_t kPivotDeferred = -1;

// A walker with this budget never defers.
inline constexpr std::int64_t kNoBudget = std::numeric_limits<std::int64_t>::max();

// One point of the path as the walk reads it: the point, the index of the next corner
// after it, and the bit of the direction (0 to 3) of the step to that corner. The walk
// hops from corner to corner tens of times per point on long straight lines, so all it
// needs of a hop sits in one record.
struct WalkNode {
  std::int64_t X;
  std::int64_t Y;
  std::int64_t Next;
  std::uint64_t Bit;
};

// A walk node in 32-bit fields, for paths small enough (the walk on eight lanes at once).
struct LaneNode {
  std::int32_t X;
  std::int32_t Y;
  std::int32_t Next;
  std::int32_t Bit;
};

inline IPoint sub(IPoint a, IPoint b) {
  return {wrap_sub(a.X, b.X), wrap_sub(a.Y, b.Y)};
}

inline IPoint step_sign(IPoint from, IPoint to) {
  return {sign(wrap_sub(to.X, from.X)), sign(wrap_sub(to.Y, from.Y))};
}

inline int direction_of(IPoint from, IPoint to) {
  const IPoint d = step_sign(from, to);
  return direction_index(d.X, d.Y);
}

// The direction bit of the step from point i to the next one, where its run starts. The
// step's components are unit differences on any traced path; taking their signs keeps
// the index in range for any other input too.
inline std::uint64_t first_step_bit(const std::vector<IPoint>& pt, std::int64_t n, std::int64_t i) {
  return std::uint64_t{1} << direction_of(pt[i], pt[i + 1 == n ? 0 : i + 1]);
}

// The pivot of point i once its walk has stopped: the last admissible point lies
// between corner k1 at `at` (still within the constraints c0 and c1) and the next
// corner at `beyond` (outside them, or back around at i).
std::int64_t pivot_between(const std::vector<IPoint>& pt, std::int64_t n, std::int64_t i,
                           std::int64_t k1, IPoint at, IPoint beyond, IPoint c0, IPoint c1);

// Where a walk is at the top of one of its hops: k1 is the last corner reached (still
// within the constraints), the corner it looks at next is walk[k1].Next, `seen` holds
// the directions taken before the step from k1 on, and t counts the hops made.
struct WalkState {
  std::int64_t t;
  std::int64_t k1;
  std::int64_t c0x, c0y, c1x, c1y;
  std::uint64_t seen;
};

inline bool outside_cone(std::int64_t c0x, std::int64_t c0y, std::int64_t c1x, std::int64_t c1y,
                         std::int64_t cx, std::int64_t cy) {
  // xprod(c0, cur) < 0 or xprod(c1, cur) > 0
  return wrap_sub(wrap_mul(c0x, cy), wrap_mul(c0y, cx)) < 0 ||
         wrap_sub(wrap_mul(c1x, cy), wrap_mul(c1y, cx)) > 0;
}

// Narrows the cone by a corner at cur = (cx, cy) from the start, two or more units away
// in some direction.
inline void narrow_cone(std::int64_t& c0x, std::int64_t& c0y, std::int64_t& c1x, std::int64_t& c1y,
                        std::int64_t cx, std::int64_t cy) {
  if (iabs(cx) > 1 || iabs(cy) > 1) {
    const std::int64_t o0x = wrap_add(cx, cy > 0 || (cy == 0 && cx < 0) ? 1 : -1);
    const std::int64_t o0y = wrap_add(cy, cx < 0 || (cx == 0 && cy < 0) ? 1 : -1);
    const std::int64_t o1x = wrap_add(cx, cy < 0 || (cy == 0 && cx < 0) ? 1 : -1);
    const std::int64_t o1y = wrap_add(cy, cx > 0 || (cx == 0 && cy < 0) ? 1 : -1);
    const bool move0 = wrap_sub(wrap_mul(c0x, o0y), wrap_mul(c0y, o0x)) >= 0;
    const bool move1 = wrap_sub(wrap_mul(c1x, o1y), wrap_mul(c1y, o1x)) <= 0;
    c0x = move0 ? o0x : c0x;
    c0y = move0 ? o0y : c0y;
    c1x = move1 ? o1x : c1x;
    c1y = move1 ? o1y : c1y;
  }
}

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

// The pivot of point i, walked corner by corner; kPivotDeferred when the walk would
// take more than `budget` hops.
template <typename Node>
std::int64_t walk_pivot(const std::vector<IPoint>& pt, const Node* walk, std::int64_t n,
                        std::int64_t i, std::int64_t budget) {
  // Which of the four directions the run has taken so far, one bit each.
  std::uint64_t seen = first_step_bit(pt, n, i);

  // The constraints, as plain numbers so that they stay in registers.
  std::int64_t c0x = 0;
  std::int64_t c0y = 0;
  std::int64_t c1x = 0;
  std::int64_t c1y = 0;
  const std::int64_t px = walk[i].X;
  const std::int64_t py = walk[i].Y;
  std::int64_t k = walk[i].Next;
  std::int64_t k1 = i;
  for (std::int64_t hops = 0;; hops++) {
    const Node& corner = walk[k];
    seen |= static_cast<std::uint64_t>(walk[k1].Bit);
    if (seen == 0xf) {
      return k1;
    }

    const std::int64_t cx = wrap_sub(corner.X, px);
    const std::int64_t cy = wrap_sub(corner.Y, py);
    if (outside_cone(c0x, c0y, c1x, c1y, cx, cy)) {
      break;
    }
    narrow_cone(c0x, c0y, c1x, c1y, cx, cy);

    k1 = k;
    k = corner.Next;
    if (!cyclic(k, i, k1)) {
      break;
    }
    if (hops == budget) {
      return kPivotDeferred;
    }
  }
  return pivot_between(pt, n, i, k1, {walk[k1].X, walk[k1].Y}, {walk[k].X, walk[k].Y}, {c0x, c0y},
                       {c1x, c1y});
}

// The pivots of points lo..hi-1 on eight lanes at once (straight_runs_lanes.cpp), each
// deferred once its walk takes more than `budget` hops. Only where lanes_available().
bool lanes_available();
void lane_pivots(const std::vector<IPoint>& pt, const std::vector<LaneNode>& walk, std::int64_t n,
                 std::int64_t lo, std::int64_t hi, std::int64_t* pivot, std::int64_t budget);

// The walk states a long walk left behind, for a later walk to take over
// (straight_runs_repeat.cpp).
struct RunHistory {
  enum class End { Unusable, Complete, Outside };

  std::int64_t start = -1;  // the point the walk started from, -1 for none
  // States 0 .. recorded - 1 were recorded: those that read nothing past the end of the
  // path array. When the walk ended in the last of them, `end` says how.
  std::int64_t recorded = 0;
  End end = End::Unusable;
  std::vector<WalkState> sparse;  // every kSparseEvery-th state; k1 relative to start
  std::vector<WalkState> recent;  // the latest states, at t mod the ring's size
};

// What the walker of long runs carries from one stretch of points to the next.
struct RepeatContext {
  std::vector<RunHistory> histories;
  std::int64_t period = 0;       // the path repeats itself every so many points
  std::int64_t scan_at = 0;      // from this point on
  std::int64_t scan_length = 0;  // for at least this many points
  std::int64_t taken_over = 0;   // walks taken over so far
  bool ready = false;            // set up for the path: most paths never need it

  // Forgets the walks of the last path.
  void start_path() { ready = false; }
};

// Works out the deferred pivots of points lo..hi-1 (pivot[i] == kPivotDeferred), last
// point first; successive calls for one path go down the path. Returns false when the
// caller asked to stop (some stay deferred). May throw std::bad_alloc.
template <typename Node>
bool repeat_pivots(const std::vector<IPoint>& pt, const Node* walk, std::int64_t n, std::int64_t lo,
                   std::int64_t hi, std::int64_t* pivot, RepeatContext& context,
                   const StopCheck& stop);

}  // namespace arvelin::detail
