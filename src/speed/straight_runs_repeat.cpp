// Long straight-run walks, taken over from an earlier walk where the path repeats.
//
// A walk reads the path only relative to its start: the offsets of the corners from the
// start point, the directions of the steps between them and the distances in the corner
// table. Where the path from point i repeats the path from point i + p, step for step
// (the edge of a checkerboard, any staircase), the walk from i therefore goes exactly as
// the walk from i + p went, hop for hop, for as long as it reads inside the repeated
// stretch. So it takes over that walk's state at the last hop that still read inside
// the stretch and walks on by itself from there. On a staircase every walk runs to the
// end of the stair, and taken over this way each costs a few hops instead of one for
// every corner of the stair.
//
// Every walk made here leaves its states behind for the walk that may take it over next:
// all of the latest ones (the stretch usually ends just before the walk does) and every
// kSparseEvery-th before them. Walks are made last point first, and the walk from i
// takes over the one from i + p, so the histories of the last kSlots walks are kept.
// The period p is found by comparing the path with itself, once a walk made in full has
// been long; it then holds as long as the path repeats.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "speed/straight_runs_walk.h"

namespace arvelin::detail {

namespace {

constexpr std::int64_t kSlots = 32;        // walks kept: periods up to kSlots - 1 points
constexpr std::int64_t kRecent = 64;       // latest states kept per walk (a power of two)
constexpr std::int64_t kSparseEvery = 64;  // and every so many before them
constexpr std::int64_t kLongWalk = 64;     // hops walked in full before a period is sought
constexpr std::int64_t kPeriodProbe = 32;  // points compared to accept a period

template <typename Node>
class RepeatWalker {
 public:
  RepeatWalker(const std::vector<IPoint>& pt, const Node* walk, std::int64_t n,
               RepeatContext& context)
      : pt_(pt), walk_(walk), n_(n), context_(context), histories_(context.histories) {}

  std::int64_t pivot(std::int64_t i) {
    std::int64_t result;
    std::int64_t walked;
    if (take_over(i, result, walked)) {
      context_.taken_over++;
    } else {
      RunHistory& h = slot(i);
      h.start = i;
      h.recorded = 0;
      h.end = RunHistory::End::Unusable;
      h.sparse.clear();
      const WalkState first{0, i, 0, 0, 0, 0, first_step_bit(pt_, n_, i)};
      result = walk_on(i, first, h, walked);
    }
    if (walked >= kLongWalk) {
      find_period(i);
    }
    return result;
  }

 private:
  RunHistory& slot(std::int64_t start) {
    return histories_[static_cast<std::size_t>(start % kSlots)];
  }

  // Whether the path reads the same from point x as from point y = x + p, over the step
  // after the point and the distance to its next corner. Steps that close the path and
  // corners past its end never compare equal: a walk that reads them is not taken over.
  bool same_from(std::int64_t x, std::int64_t y) const {
    if (y + 1 >= n_) return false;
    const Node& a = walk_[x];
    const Node& b = walk_[y];
    const std::int64_t an = a.Next;
    const std::int64_t bn = b.Next;
    if (an <= x || an >= n_ || bn <= y || bn >= n_ || an - x != bn - y) return false;
    const Node& a1 = walk_[x + 1];
    const Node& b1 = walk_[y + 1];
    return wrap_sub(a1.X, a.X) == wrap_sub(b1.X, b.X) && wrap_sub(a1.Y, a.Y) == wrap_sub(b1.Y, b.Y);
  }

  // How many points from i on read the same as from i + period: a lower bound, kept up to
  // date as i goes down.
  std::int64_t repeat_length(std::int64_t i) {
    for (std::int64_t x = context_.scan_at - 1; x >= i; x--) {
      context_.scan_length = same_from(x, x + context_.period) ? context_.scan_length + 1 : 0;
    }
    context_.scan_at = i;
    return context_.scan_length;
  }

  // The state of hop t kept in h, or null when h no longer holds it.
  static const WalkState* recent_state(const RunHistory& h, std::int64_t t) {
    const WalkState& s = h.recent[static_cast<std::size_t>(t & (kRecent - 1))];
    return s.t == t ? &s : nullptr;
  }

  // Takes over the walk from i + period where the path repeats: its outcome when the walk
  // read nothing but the repeated stretch, or else its last state that did and the rest
  // walked from there. False when there is nothing to take over.
  bool take_over(std::int64_t i, std::int64_t& result, std::int64_t& walked) {
    if (context_.period == 0 || i + context_.period >= n_) return false;
    const std::int64_t r = i + context_.period;
    RunHistory& ref = slot(r);
    if (ref.start != r || ref.recorded == 0) return false;
    const std::int64_t same = repeat_length(i);
    if (same == 0) return false;

    // Reading up to point r + x, the walk from r read the path the same as the walk from
    // i reads it up to point i + x as long as x <= same, and the corner table too while
    // x < same.
    const std::int64_t last = ref.recorded - 1;
    const WalkState* end = recent_state(ref, last);
    if (ref.end != RunHistory::End::Unusable && end != nullptr && end->k1 < same) {
      const std::int64_t k1 = i + end->k1;
      const std::int64_t k = walk_[k1].Next;
      if (k - i <= same) {
        const RunHistory::End how = ref.end;
        adopt(i, r);  // ref is the slot of r: from here on it holds another walk
        walked = 0;
        if (how == RunHistory::End::Complete) {
          result = k1;
        } else {
          result =
              pivot_between(pt_, n_, i, k1, {walk_[k1].X, walk_[k1].Y}, {walk_[k].X, walk_[k].Y},
                            {end->c0x, end->c0y}, {end->c1x, end->c1y});
        }
        return true;
      }
    }

    // The latest state whose hops read inside the stretch: its k1 lies inside it.
    const WalkState* from = nullptr;
    for (std::int64_t t = last; t >= 0 && t > last - kRecent; t--) {
      const WalkState* s = recent_state(ref, t);
      if (s == nullptr) break;
      if (s->k1 < same) {
        from = s;
        break;
      }
    }
    WalkState state;
    if (from != nullptr) {
      state = *from;
    } else {
      const auto it = std::partition_point(ref.sparse.begin(), ref.sparse.end(),
                                           [same](const WalkState& s) { return s.k1 < same; });
      if (it == ref.sparse.begin()) return false;
      state = *(it - 1);
    }

    RunHistory& h = adopt(i, r);
    h.recorded = state.t;
    h.end = RunHistory::End::Unusable;
    h.sparse.resize(static_cast<std::size_t>((state.t + kSparseEvery - 1) / kSparseEvery));
    const std::int64_t from_t = state.t;
    state.k1 += i;
    result = walk_on(i, state, h, walked);
    walked -= from_t;
    return true;
  }

  // Moves the history of the walk from r to the slot of i: from now on it is i's.
  RunHistory& adopt(std::int64_t i, std::int64_t r) {
    RunHistory& mine = slot(i);
    RunHistory& theirs = slot(r);
    if (&mine != &theirs) std::swap(mine, theirs);
    mine.start = i;
    return mine;
  }

  // Walks from state s (k1 absolute) to the end, as walk_pivot does, recording the
  // states into h for as long as they read nothing past the end of the path array.
  // `walked` receives the hop count at the end.
  std::int64_t walk_on(std::int64_t i, WalkState s, RunHistory& h, std::int64_t& walked) {
    const std::int64_t px = walk_[i].X;
    const std::int64_t py = walk_[i].Y;
    std::int64_t t = s.t;
    std::int64_t k1 = s.k1;
    std::int64_t k = walk_[k1].Next;
    std::int64_t c0x = s.c0x;
    std::int64_t c0y = s.c0y;
    std::int64_t c1x = s.c1x;
    std::int64_t c1y = s.c1y;
    std::uint64_t seen = s.seen;
    bool recording = h.recorded == t;
    for (;; t++) {
      // A state is recorded while every corner so far lay further on in the array.
      recording = recording && k1 < k && k < n_;
      if (recording) {
        const WalkState now{t, k1 - i, c0x, c0y, c1x, c1y, seen};
        h.recent[static_cast<std::size_t>(t & (kRecent - 1))] = now;
        if (t % kSparseEvery == 0) h.sparse.push_back(now);
        h.recorded = t + 1;
      }

      const Node& corner = walk_[k];
      seen |= static_cast<std::uint64_t>(walk_[k1].Bit);
      if (seen == 0xf) {
        h.end = recording ? RunHistory::End::Complete : RunHistory::End::Unusable;
        walked = t;
        return k1;
      }
      const std::int64_t cx = wrap_sub(corner.X, px);
      const std::int64_t cy = wrap_sub(corner.Y, py);
      if (outside_cone(c0x, c0y, c1x, c1y, cx, cy)) {
        h.end = recording ? RunHistory::End::Outside : RunHistory::End::Unusable;
        break;
      }
      narrow_cone(c0x, c0y, c1x, c1y, cx, cy);

      k1 = k;
      k = corner.Next;
      if (!cyclic(k, i, k1)) {
        h.end = RunHistory::End::Unusable;
        break;
      }
    }
    walked = t;
    return pivot_between(pt_, n_, i, k1, {walk_[k1].X, walk_[k1].Y}, {walk_[k].X, walk_[k].Y},
                         {c0x, c0y}, {c1x, c1y});
  }

  // After a long walk from i made in full: looks for a period p for which the path from i
  // reads like the path from i + p, where the walk from i + p was long as well.
  void find_period(std::int64_t i) {
    for (std::int64_t p = 1; p < kSlots && i + p < n_; p++) {
      const RunHistory& h = slot(i + p);
      if (h.start != i + p || h.recorded < kLongWalk) continue;
      bool same = true;
      for (std::int64_t x = 0; x < kPeriodProbe && same; x++) {
        same = same_from(i + x, i + p + x);
      }
      if (!same) continue;
      // The walks to come reach a little further than this one did each time; a bound
      // past its reach serves them as well as the full length.
      const WalkState* end = recent_state(h, h.recorded - 1);
      const std::int64_t reach = (end != nullptr ? end->k1 : 0) + 4 * kSlots;
      std::int64_t length = 0;
      while (length < reach && same_from(i + length, i + p + length)) length++;
      context_.period = p;
      context_.scan_at = i;
      context_.scan_length = length;
      return;
    }
  }

  const std::vector<IPoint>& pt_;
  const Node* walk_;
  const std::int64_t n_;
  RepeatContext& context_;
  std::vector<RunHistory>& histories_;
};

}  // namespace

namespace {

void get_ready(RepeatContext& context) {
  context.histories.resize(kSlots);
  for (RunHistory& h : context.histories) {
    h.start = -1;
    h.recent.resize(kRecent);
  }
  context.period = 0;
  context.scan_at = 0;
  context.scan_length = 0;
  context.ready = true;
}

}  // namespace

template <typename Node>
bool repeat_pivots(const std::vector<IPoint>& pt, const Node* walk, std::int64_t n, std::int64_t lo,
                   std::int64_t hi, std::int64_t* pivot, RepeatContext& context,
                   const StopCheck& stop) {
  RepeatWalker<Node> walker(pt, walk, n, context);
  for (std::int64_t i = hi - 1; i >= lo; i--) {
    if (pivot[i] != kPivotDeferred) continue;
    if (!context.ready) get_ready(context);
    // A walk made in full can take a while on its own.
    if (stop.requested()) return false;
    pivot[i] = walker.pivot(i);
  }
  return true;
}

template bool repeat_pivots<WalkNode>(const std::vector<IPoint>&, const WalkNode*, std::int64_t,
                                      std::int64_t, std::int64_t, std::int64_t*, RepeatContext&,
                                      const StopCheck&);
template bool repeat_pivots<LaneNode>(const std::vector<IPoint>&, const LaneNode*, std::int64_t,
                                      std::int64_t, std::int64_t, std::int64_t*, RepeatContext&,
                                      const StopCheck&);

}  // namespace arvelin::detail
