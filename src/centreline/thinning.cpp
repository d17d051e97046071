#include "centreline/thinning.h"

#include <array>
#include <bit>
#include <new>
#include <vector>

namespace arvelin::detail {

namespace {

// The 8-connectivity number of a pixel from its neighbour bits: the count of separate
// runs of ink around it as seen through its 4-neighbours. One means simple.
constexpr std::array<bool, 256> kSimple = [] {
  std::array<bool, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    auto clear = [mask](unsigned k) { return (mask >> (k % 8) & 1) == 0 ? 1 : 0; };
    int number = 0;
    for (unsigned k = 0; k < 8; k += 2) number += clear(k) - clear(k) * clear(k + 1) * clear(k + 2);
    table[mask] = number == 1;
  }
  return table;
}();

}  // namespace

bool IsSimple(unsigned mask) {
  return kSimple[mask & 255];
}

bool Thin(const Grid& grid, std::span<std::uint8_t> cells) {
  const auto around = grid.Around();
  std::uint8_t* c = cells.data();
  std::vector<std::uint32_t> list, next, removed, border;
  try {
    for (std::int64_t y = 0; y < grid.H; ++y) {
      for (std::int64_t x = 0; x < grid.W; ++x) {
        const std::uint32_t i = grid.At(x, y);
        if ((c[i] & kSkeleton) == 0) continue;
        const bool edge = (c[i + around[0]] & c[i + around[2]] & c[i + around[4]] &
                           c[i + around[6]] & kSkeleton) == 0;
        if (edge) {
          c[i] |= kQueued;
          list.push_back(i);
        }
      }
    }
    // North, south, east, west.
    const std::array<std::int64_t, 4> sides = {around[2], around[6], around[0], around[4]};
    bool changed = true;
    while (changed) {
      changed = false;
      for (const std::int64_t side : sides) {
        // The border on this side is taken as it stands before any of it goes; otherwise
        // a line two pixels wide would be eaten from its end, a pixel after the other.
        border.clear();
        for (const std::uint32_t i : list) {
          if ((c[i] & kSkeleton) != 0 && (c[i + side] & kSkeleton) == 0) border.push_back(i);
        }
        for (const std::uint32_t i : border) {
          const unsigned mask = SkeletonMask(c, i, around);
          if (std::popcount(mask) <= 1 || !kSimple[mask]) continue;
          c[i] &= static_cast<std::uint8_t>(~kSkeleton);
          removed.push_back(i);
          changed = true;
        }
      }
      // What stays on the list may still go once its neighbours have; the pixels uncovered
      // by this round join it.
      next.clear();
      for (const std::uint32_t i : list) {
        if ((c[i] & kSkeleton) != 0) {
          next.push_back(i);
        } else {
          c[i] &= static_cast<std::uint8_t>(~kQueued);
        }
      }
      for (const std::uint32_t i : removed) {
        for (const std::int64_t step : around) {
          const auto j = static_cast<std::uint32_t>(i + step);
          if ((c[j] & (kSkeleton | kQueued)) == kSkeleton) {
            c[j] |= kQueued;
            next.push_back(j);
          }
        }
      }
      removed.clear();
      list.swap(next);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const std::uint32_t i : list) c[i] &= static_cast<std::uint8_t>(~kQueued);
  return true;
}

}  // namespace arvelin::detail
