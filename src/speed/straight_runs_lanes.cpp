// The straight-run walk for eight points at once, for paths small enough for 32-bit
// lanes: each lane walks its own point's run and takes the next point when its run
// ends. A lane's steps are exactly those of walk_pivot; the bounds the caller checks
// keep every product exact. A lane that has hopped `budget` times without ending leaves
// its point deferred, for the walker of long runs.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "speed/straight_runs_walk.h"

namespace arvelin::detail {

#if defined(__x86_64__) && defined(__GNUC__)

bool lanes_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

namespace {

struct Lanes {
  __m256i start, px, py, k, k1, seen, bit, c0x, c0y, c1x, c1y, left, active;
};

struct LaneWork {
  const std::vector<IPoint>& pt;
  const LaneNode* walk;
  std::int64_t n;
  std::int64_t lo;
  std::int64_t next_start;  // handed out downwards
  std::int64_t* pivot;
  std::int32_t budget;
};

alignas(32) constexpr std::int32_t kLaneMask[8][8] = {
    {-1, 0, 0, 0, 0, 0, 0, 0}, {0, -1, 0, 0, 0, 0, 0, 0}, {0, 0, -1, 0, 0, 0, 0, 0},
    {0, 0, 0, -1, 0, 0, 0, 0}, {0, 0, 0, 0, -1, 0, 0, 0}, {0, 0, 0, 0, 0, -1, 0, 0},
    {0, 0, 0, 0, 0, 0, -1, 0}, {0, 0, 0, 0, 0, 0, 0, -1}};

// Records the pivots of the lanes in `ended` (those in `complete` saw all four
// directions, those in `deferred` ran out of hops; the others stopped at a constraint or
// back around) and gives each of them the next point, or leaves it idle when none is
// left.
__attribute__((target("avx2"))) void lanes_restart(LaneWork& work, Lanes& g, int ended,
                                                   int complete, int deferred) {
  alignas(32) std::int32_t start[8], k[8], k1[8], c0x[8], c0y[8], c1x[8], c1y[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(start), g.start);
  _mm256_store_si256(reinterpret_cast<__m256i*>(k), g.k);
  _mm256_store_si256(reinterpret_cast<__m256i*>(k1), g.k1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(c0x), g.c0x);
  _mm256_store_si256(reinterpret_cast<__m256i*>(c0y), g.c0y);
  _mm256_store_si256(reinterpret_cast<__m256i*>(c1x), g.c1x);
  _mm256_store_si256(reinterpret_cast<__m256i*>(c1y), g.c1y);
  const int active = _mm256_movemask_ps(_mm256_castsi256_ps(g.active));
  const LaneNode* walk = work.walk;
  const std::int64_t n = work.n;
  for (int left = ended; left != 0; left &= left - 1) {
    const int l = std::countr_zero(static_cast<unsigned>(left));
    if (((active >> l) & 1) != 0) {
      const std::int64_t i = start[l];
      const LaneNode& at = walk[k1[l]];
      const LaneNode& beyond = walk[k[l]];
      if (((deferred >> l) & 1) != 0) {
        work.pivot[i] = kPivotDeferred;
      } else if (((complete >> l) & 1) != 0) {
        work.pivot[i] = k1[l];
      } else {
        work.pivot[i] = pivot_between(work.pt, n, i, k1[l], {at.X, at.Y}, {beyond.X, beyond.Y},
                                      {c0x[l], c0y[l]}, {c1x[l], c1y[l]});
      }
    }
    const __m256i lane = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneMask[l]));
    if (work.next_start < work.lo) {
      g.active = _mm256_andnot_si256(lane, g.active);
      g.k = _mm256_andnot_si256(lane, g.k);  // an idle lane keeps reading node 0
      continue;
    }
    const std::int64_t i = work.next_start--;
    const auto put = [&lane](__m256i v, std::int64_t x) __attribute__((target("avx2"))) {
      return _mm256_blendv_epi8(v, _mm256_set1_epi32(static_cast<std::int32_t>(x)), lane);
    };
    g.start = put(g.start, i);
    g.px = put(g.px, walk[i].X);
    g.py = put(g.py, walk[i].Y);
    g.k = put(g.k, walk[i].Next);
    g.k1 = put(g.k1, i);
    g.seen = put(g.seen, static_cast<std::int64_t>(first_step_bit(work.pt, n, i)));
    g.bit = put(g.bit, walk[i].Bit);
    g.left = put(g.left, work.budget);
    g.c0x = _mm256_andnot_si256(lane, g.c0x);
    g.c0y = _mm256_andnot_si256(lane, g.c0y);
    g.c1x = _mm256_andnot_si256(lane, g.c1x);
    g.c1y = _mm256_andnot_si256(lane, g.c1y);
    g.active = _mm256_or_si256(g.active, lane);
  }
}

// One hop of every lane, as one pass of walk_pivot's loop.
__attribute__((target("avx2"), always_inline)) inline void lanes_hop(LaneWork& work, Lanes& g) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i ones = _mm256_set1_epi32(-1);
  // Lanes 0, 1, 4, 5 and 2, 3, 6, 7 read their corners apart, as pairs of fields; taking
  // the even and the odd fields of both halves then puts every lane back in place.
  const __m128i klo = _mm256_castsi256_si128(g.k);
  const __m128i khi = _mm256_extracti128_si256(g.k, 1);
  const __m128i first = _mm_slli_epi32(_mm_unpacklo_epi64(klo, khi), 1);
  const __m128i second = _mm_slli_epi32(_mm_unpackhi_epi64(klo, khi), 1);
  const auto* pairs = reinterpret_cast<const long long*>(work.walk);
  const __m256 xy0 = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, first, 8));
  const __m256 xy1 = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, second, 8));
  const __m256 nb0 = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs + 1, first, 8));
  const __m256 nb1 = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs + 1, second, 8));
  const __m256i x = _mm256_castps_si256(_mm256_shuffle_ps(xy0, xy1, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i y = _mm256_castps_si256(_mm256_shuffle_ps(xy0, xy1, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m256i next = _mm256_castps_si256(_mm256_shuffle_ps(nb0, nb1, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i bit = _mm256_castps_si256(_mm256_shuffle_ps(nb0, nb1, _MM_SHUFFLE(3, 1, 3, 1)));

  g.seen = _mm256_or_si256(g.seen, g.bit);
  const __m256i complete =
      _mm256_and_si256(_mm256_cmpeq_epi32(g.seen, _mm256_set1_epi32(0xf)), g.active);
  const __m256i cx = _mm256_sub_epi32(x, g.px);
  const __m256i cy = _mm256_sub_epi32(y, g.py);
  const __m256i f0 = _mm256_sub_epi32(_mm256_mullo_epi32(g.c0x, cy), _mm256_mullo_epi32(g.c0y, cx));
  const __m256i f1 = _mm256_sub_epi32(_mm256_mullo_epi32(g.c1x, cy), _mm256_mullo_epi32(g.c1y, cx));
  const __m256i outside = _mm256_andnot_si256(
      complete, _mm256_and_si256(g.active, _mm256_or_si256(_mm256_cmpgt_epi32(zero, f0),
                                                           _mm256_cmpgt_epi32(f1, zero))));
  const __m256i going = _mm256_andnot_si256(_mm256_or_si256(complete, outside), g.active);

  const __m256i far = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_abs_epi32(cx), one),
                                      _mm256_cmpgt_epi32(_mm256_abs_epi32(cy), one));
  const __m256i xneg = _mm256_cmpgt_epi32(zero, cx);
  const __m256i xpos = _mm256_cmpgt_epi32(cx, zero);
  const __m256i xnil = _mm256_cmpeq_epi32(cx, zero);
  const __m256i yneg = _mm256_cmpgt_epi32(zero, cy);
  const __m256i ypos = _mm256_cmpgt_epi32(cy, zero);
  const __m256i ynil = _mm256_cmpeq_epi32(cy, zero);
  // The offsets' signs as masks; x + 1 under a mask m is x - 1 - 2m.
  const __m256i s0x = _mm256_or_si256(ypos, _mm256_and_si256(ynil, xneg));
  const __m256i s0y = _mm256_or_si256(xneg, _mm256_and_si256(xnil, yneg));
  const __m256i s1x = _mm256_or_si256(yneg, _mm256_and_si256(ynil, xneg));
  const __m256i s1y = _mm256_or_si256(xpos, _mm256_and_si256(xnil, yneg));
  const __m256i xm = _mm256_sub_epi32(cx, one);
  const __m256i ym = _mm256_sub_epi32(cy, one);
  const __m256i o0x = _mm256_sub_epi32(xm, _mm256_add_epi32(s0x, s0x));
  const __m256i o0y = _mm256_sub_epi32(ym, _mm256_add_epi32(s0y, s0y));
  const __m256i o1x = _mm256_sub_epi32(xm, _mm256_add_epi32(s1x, s1x));
  const __m256i o1y = _mm256_sub_epi32(ym, _mm256_add_epi32(s1y, s1y));
  const __m256i g0 =
      _mm256_sub_epi32(_mm256_mullo_epi32(g.c0x, o0y), _mm256_mullo_epi32(g.c0y, o0x));
  const __m256i g1 =
      _mm256_sub_epi32(_mm256_mullo_epi32(g.c1x, o1y), _mm256_mullo_epi32(g.c1y, o1x));
  const __m256i moving = _mm256_and_si256(going, far);
  const __m256i move0 = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, g0), moving);
  const __m256i move1 = _mm256_andnot_si256(_mm256_cmpgt_epi32(g1, zero), moving);
  g.c0x = _mm256_blendv_epi8(g.c0x, o0x, move0);
  g.c0y = _mm256_blendv_epi8(g.c0y, o0y, move0);
  g.c1x = _mm256_blendv_epi8(g.c1x, o1x, move1);
  g.c1y = _mm256_blendv_epi8(g.c1y, o1y, move1);

  g.k1 = _mm256_blendv_epi8(g.k1, g.k, going);
  g.k = _mm256_blendv_epi8(g.k, next, going);
  g.bit = _mm256_blendv_epi8(g.bit, bit, going);
  // cyclic(k, start, k1)
  const __m256i k_le_k1 = _mm256_xor_si256(_mm256_cmpgt_epi32(g.k, g.k1), ones);
  const __m256i k_le_start = _mm256_xor_si256(_mm256_cmpgt_epi32(g.k, g.start), ones);
  const __m256i start_lt_k1 = _mm256_cmpgt_epi32(g.k1, g.start);
  const __m256i ahead = _mm256_blendv_epi8(_mm256_or_si256(k_le_start, start_lt_k1),
                                           _mm256_and_si256(k_le_start, start_lt_k1), k_le_k1);
  const __m256i around = _mm256_andnot_si256(ahead, going);
  // A going lane has hopped once more; one with no hops left that goes on is deferred.
  g.left = _mm256_add_epi32(g.left, going);
  const __m256i deferred =
      _mm256_andnot_si256(around, _mm256_and_si256(going, _mm256_cmpgt_epi32(zero, g.left)));

  const int ended = _mm256_movemask_ps(_mm256_castsi256_ps(
      _mm256_or_si256(_mm256_or_si256(complete, outside), _mm256_or_si256(around, deferred))));
  if (ended != 0) {
    lanes_restart(work, g, ended, _mm256_movemask_ps(_mm256_castsi256_ps(complete)),
                  _mm256_movemask_ps(_mm256_castsi256_ps(deferred)));
  }
}

}  // namespace

// Two sets of eight lanes, interleaved so that one set's reads overlap the other's
// arithmetic.
__attribute__((target("avx2"))) void lane_pivots(const std::vector<IPoint>& pt,
                                                 const std::vector<LaneNode>& walk, std::int64_t n,
                                                 std::int64_t lo, std::int64_t hi,
                                                 std::int64_t* pivot, std::int64_t budget) {
  const auto lane_budget = static_cast<std::int32_t>(std::min<std::int64_t>(budget, 1 << 30));
  LaneWork work{pt, walk.data(), n, lo, hi - 1, pivot, lane_budget};
  Lanes sets[2];
  for (Lanes& g : sets) {
    const __m256i zero = _mm256_setzero_si256();
    g = {zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, zero};
    lanes_restart(work, g, 0xff, 0, 0);
  }
  while (!_mm256_testz_si256(sets[0].active, sets[0].active) ||
         !_mm256_testz_si256(sets[1].active, sets[1].active)) {
    lanes_hop(work, sets[0]);
    lanes_hop(work, sets[1]);
  }
}

#else

bool lanes_available() {
  return false;
}

void lane_pivots(const std::vector<IPoint>&, const std::vector<LaneNode>&, std::int64_t,
                 std::int64_t, std::int64_t, std::int64_t*, std::int64_t) {}

#endif

}  // namespace arvelin::detail
