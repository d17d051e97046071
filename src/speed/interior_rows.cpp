// A path's interior inverted row by row: the fast form of xor_path, which decomposition
// uses.
//
// xor_path flips, for every vertical step of the path, the run of the step's row between
// the step and a reference column. A pixel ends up flipped when an odd number of those
// runs cover it; every row is crossed an even number of times, so that is when an odd
// number of the row's crossings lie at or left of the pixel, whatever the reference
// column. So each row needs only its own crossings: marked in a scratch row, a running
// parity across the marks gives the pixels to flip. The work is the path's length and
// the width of its rows, not its length times its width as with xor_path.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "decompose/decompose.h"
#include "paths/lattice_math.h"

namespace arvelin::detail {

namespace {

constexpr Word kAllOnes = ~Word{0};

// Working arrays, kept by each thread for all its paths and given back after a huge one.
// The path's points are read again for every pass rather than gathered: a long path's
// crossings would take more memory than the path itself.
struct RowScratch {
  std::vector<std::uint32_t> columns;  // each row's crossings, row after row
  std::vector<std::uint32_t> starts;   // where each row's columns start, then end
  std::vector<Word> marks;             // one row, all clear between rows
};
RowScratch& row_scratch() {
  thread_local RowScratch scratch;
  return scratch;
}
constexpr std::size_t kKeptCrossings = std::size_t{1} << 17;

// Bit by bit, whether an odd number of the word's set bits lie at this pixel or left of
// it (pixels run from the top bit down).
Word running_parity(Word w) {
  w ^= w >> 1;
  w ^= w >> 2;
  w ^= w >> 4;
  w ^= w >> 8;
  w ^= w >> 16;
  w ^= w >> 32;
  return w;
}

// Flips the pixels of row y that lie inside the path, from the row's crossings.
void flip_row(Bitmap& bm, std::vector<Word>& marks, std::int64_t y,
              std::span<const std::uint32_t> columns) {
  std::int64_t first = bm.Dy;
  std::int64_t last = -1;
  for (const std::int64_t x : columns) {
    // A crossing at the right edge of a row that fills its words ends a run at the end
    // of the row; it has no word of its own to be marked in.
    const std::int64_t w = x / 64;
    if (w >= bm.Dy) {
      last = bm.Dy - 1;
      continue;
    }
    marks[static_cast<std::size_t>(w)] ^= Word{1} << (63 - x % 64);
    first = std::min(first, w);
    last = std::max(last, w);
  }
  Word* row = bm.Map.data() + y * bm.Dy;
  Word* mark = marks.data();
  Word inside = 0;  // all ones while the running parity is odd
  for (std::int64_t w = first; w <= last; ++w) {
    if (mark[w] == 0) {
      if (inside != 0) row[w] = ~row[w];
      continue;
    }
    const Word flip = running_parity(mark[w]) ^ inside;
    mark[w] = 0;
    row[w] ^= flip;
    inside = (flip & 1) != 0 ? kAllOnes : 0;
  }
}

}  // namespace

void xor_path_rows(Bitmap& bm, const Path& p) {
  const keptPath& pp = *p.Priv;
  if (pp.Len <= 0) return;
  const std::int64_t xa = pp.Outline.Start().X & ~std::int64_t{63};
  // Every vertical step crosses its lower row at the column it lies on.
  auto for_each_crossing = [&pp](auto&& visit) {
    for_each_step(pp, [&](IPoint prev, IPoint q) {
      if (q.Y != prev.Y) visit(std::min(q.Y, prev.Y), q.X);
    });
  };
  std::int64_t count = 0;
  std::int64_t low = 0;
  std::int64_t high = -1;
  bool in_columns = true;  // every crossing's column fits a column entry
  // What the plain way would cost, in words, to choose the cheaper way.
  std::int64_t words = 0;
  for_each_crossing([&](std::int64_t y, std::int64_t x) {
    if (count == 0 || y < low) low = y;
    if (count == 0 || y > high) high = y;
    ++count;
    in_columns =
        in_columns && x >= 0 && x <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
    words += iabs(wrap_sub(x, xa)) / 64 + 1;
  });

  // Narrow paths, most of them, cost no more the plain way. A path that crosses some
  // row an odd number of times (no closed boundary) is left to the plain way as well.
  const std::int64_t rows = high - low + 1;
  RowScratch& scratch = row_scratch();
  bool done = false;
  if (words > 4 * count + 64 && rows <= count && count < (std::int64_t{1} << 32) && in_columns) {
    // The crossings row by row, each row's in the path's order: a counting sort.
    std::vector<std::uint32_t>& starts = scratch.starts;
    std::vector<std::uint32_t>& columns = scratch.columns;
    starts.assign(static_cast<std::size_t>(rows) + 1, 0);
    for_each_crossing(
        [&](std::int64_t y, std::int64_t) { starts[static_cast<std::size_t>(y - low) + 1]++; });
    bool even = true;
    for (std::size_t r = 1; r < starts.size(); ++r) {
      even = even && starts[r] % 2 == 0;
      starts[r] += starts[r - 1];
    }
    if (even) {
      columns.resize(static_cast<std::size_t>(count));
      for (std::size_t r = starts.size() - 1; r > 0; --r) starts[r] = starts[r - 1];
      starts[0] = 0;
      // starts[r + 1] now runs along row r as its columns are placed, and ends where row
      // r + 1 starts.
      for_each_crossing([&](std::int64_t y, std::int64_t x) {
        columns[starts[static_cast<std::size_t>(y - low) + 1]++] = static_cast<std::uint32_t>(x);
      });
      scratch.marks.resize(static_cast<std::size_t>(bm.Dy));
      for (std::int64_t r = 0; r < rows; ++r) {
        const auto at = starts[static_cast<std::size_t>(r)];
        const auto end = starts[static_cast<std::size_t>(r) + 1];
        flip_row(bm, scratch.marks, low + r,
                 std::span<const std::uint32_t>(columns.data() + at, end - at));
      }
      done = true;
    }
  }
  if (!done) {
    for_each_crossing([&](std::int64_t y, std::int64_t x) { xor_to_ref(bm, x, y, xa); });
  }
  if (scratch.columns.capacity() > kKeptCrossings || scratch.starts.capacity() > kKeptCrossings) {
    scratch = RowScratch{};
  }
}

}  // namespace arvelin::detail
