#include "centreline/distance_transform.h"

#include <algorithm>
#include <limits>
#include <new>

namespace arvelin::detail {

namespace {

// Smallest integer not below a / b, for b > 0.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
  return a / b + (a % b > 0 ? 1 : 0);
}

}  // namespace

bool SquaredDistances(const Grid& grid, std::span<const std::uint8_t> cells,
                      std::vector<std::int32_t>& out) {
  const std::int64_t stride = grid.Stride;
  const std::int64_t rows = grid.H + 2;
  std::vector<std::int64_t> f, site, start;
  try {
    out.assign(grid.Size(), 0);
    f.resize(static_cast<std::size_t>(stride));
    site.resize(static_cast<std::size_t>(stride));
    start.resize(static_cast<std::size_t>(stride));
  } catch (const std::bad_alloc&) {
    return false;
  }

  // Down each column: the distance to the nearest cell without ink in that column. The
  // margin rows have none, so every run is finite.
  for (std::int64_t x = 1; x <= grid.W; ++x) {
    std::int32_t run = 0;
    for (std::int64_t y = 0; y < rows; ++y) {
      const auto i = static_cast<std::size_t>(y * stride + x);
      run = (cells[i] & kInk) != 0 ? run + 1 : 0;
      out[i] = run;
    }
    run = 0;
    for (std::int64_t y = rows - 1; y >= 0; --y) {
      const auto i = static_cast<std::size_t>(y * stride + x);
      run = (cells[i] & kInk) != 0 ? run + 1 : 0;
      out[i] = std::min(out[i], run);
    }
  }

  // Along each row: the lower envelope of the parabolas (x - q)^2 + g(q)^2, kept in integers.
  // start[k] is the first x at which parabola site[k] is at least as low as the one before.
  // The margin column's parabola (g = 0 at q = 0) is lowest at x = 0, so it is never dropped.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  for (std::int64_t y = 1; y <= grid.H; ++y) {
    const std::int64_t row = y * stride;
    for (std::int64_t q = 0; q < stride; ++q) {
      const std::int64_t g = out[static_cast<std::size_t>(row + q)];
      f[static_cast<std::size_t>(q)] = g * g;
    }
    std::int64_t k = 0;
    site[0] = 0;
    start[0] = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t q = 1; q < stride; ++q) {
      std::int64_t s = 0;
      for (;;) {
        const std::int64_t p = site[static_cast<std::size_t>(k)];
        s = ceil_div(
            f[static_cast<std::size_t>(q)] + q * q - f[static_cast<std::size_t>(p)] - p * p,
            2 * (q - p));
        if (k > 0 && s <= start[static_cast<std::size_t>(k)]) {
          --k;
          continue;
        }
        break;
      }
      ++k;
      site[static_cast<std::size_t>(k)] = q;
      start[static_cast<std::size_t>(k)] = s;
    }
    const std::int64_t last = k;
    k = 0;
    for (std::int64_t x = 0; x < stride; ++x) {
      while (k < last && start[static_cast<std::size_t>(k + 1)] <= x) ++k;
      const std::int64_t p = site[static_cast<std::size_t>(k)];
      const std::int64_t d = (x - p) * (x - p) + f[static_cast<std::size_t>(p)];
      out[static_cast<std::size_t>(row + x)] = static_cast<std::int32_t>(std::min(d, kMax));
    }
  }
  // The margin rows keep their column runs of 0.
  return true;
}

}  // namespace arvelin::detail
