#include "decompose/decompose.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "bitmap/copy_and_clear.h"
#include "decompose/area_sum.h"
#include "decompose/path_tree.h"
#include "paths/path_links.h"

namespace arvelin::detail {

namespace {

constexpr Word kAllOnes = ~Word{0};

Word& word_at(Bitmap& bm, std::int64_t col, std::int64_t y) {
  return bm.Map[static_cast<std::size_t>(y * bm.Dy + col / 64)];
}

// Fixed one-bit table of detrand, 64 entries per row.
constexpr std::array<std::uint8_t, 256> make_detrand_table() {
  constexpr std::array<std::string_view, 4> rows = {
      "0110101101100111000111010110100000011101100100000100110001011111",
      "1011111110110111101000110000101100111001011111111111010000001010",
      "1010010010111010000100000010101010011010000001000011110110011001",
      "1011000111101000010111000101100111010011001110011100001010101010",
  };
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = rows[i / 64][i % 64] == '1' ? 1 : 0;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDetrandTable = make_detrand_table();

bool turns_right(const Bitmap& bm, std::int64_t x, std::int64_t y, std::int64_t sign,
                 TurnPolicy turnpolicy) {
  switch (turnpolicy) {
    case TurnBlack:
      return sign == '+';
    case TurnWhite:
      return sign == '-';
    case TurnLeft:
      return false;
    case TurnRight:
      return true;
    case TurnMinority:
      return majority(bm, x, y) == 0;
    case TurnMajority:
      return majority(bm, x, y) == 1;
    case TurnRandom:
      return detrand(x, y) == 1;
    default:
      return false;
  }
}

// Next capacity of a full buffer: (capacity + 100) * 1.3, truncated.
std::size_t grown_capacity(std::size_t capacity) {
  return static_cast<std::size_t>(static_cast<double>(capacity + 100) * 1.3);
}

// The steps are gathered here, two bits each, in a buffer that each thread keeps for all
// its paths, and each path then keeps a copy of exactly its own length: most paths are
// short, and a fresh growing list per path cost more in the allocator than the walk.
std::vector<std::uint8_t>& step_buffer() {
  thread_local std::vector<std::uint8_t> buffer;
  return buffer;
}

// A buffer grown for one huge path is given back rather than kept for small ones.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 16;

// Steps of one boundary walked between two looks at the caller's request to stop.
constexpr std::size_t kStopEveryPoints = std::size_t{1} << 20;

}  // namespace

int findnext(const Bitmap& bm, std::int64_t& x, std::int64_t& y) {
  std::int64_t x0 = x & ~std::int64_t{63};
  for (std::int64_t row = y; row >= 0; --row) {
    for (std::int64_t col = x0; col < bm.W; col += 64) {
      Word w = bm.Map[static_cast<std::size_t>(row * bm.Dy + col / 64)];
      if (w != 0) {
        // The leftmost pixel of a word is its most significant bit.
        x = col + std::countl_zero(w);
        y = row;
        return 0;
      }
    }
    x0 = 0;
  }
  return 1;
}

std::unique_ptr<Path> path_new() {
  try {
    return std::make_unique<Path>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<Path> findpath(const Bitmap& bm, std::int64_t x0, std::int64_t y0,
                               std::int64_t sign, TurnPolicy turnpolicy, const StopCheck& stop) {
  std::vector<std::uint8_t>& steps = step_buffer();
  std::size_t len = 0;
  std::int64_t x = x0;
  std::int64_t y = y0;
  std::int64_t dx = 0;
  std::int64_t dy = -1;
  AreaSum area;

  try {
    while (true) {
      if (len / 4 == steps.size()) {
        steps.resize(grown_capacity(steps.size()));
      }
      if (len % kStopEveryPoints == 0 && stop.requested()) return nullptr;
      // The point (x, y) and the step that leaves it.
      const std::uint8_t code = dx == 1    ? LatticeOutline::kRight
                                : dy == 1  ? LatticeOutline::kUp
                                : dx == -1 ? LatticeOutline::kLeft
                                           : LatticeOutline::kDown;
      std::uint8_t& four = steps[len / 4];
      four = static_cast<std::uint8_t>((len % 4 == 0 ? 0 : four) | code << (2 * (len % 4)));
      ++len;

      x += dx;
      y += dy;
      area += x * dy;

      if (x == x0 && y == y0) break;

      // c is the pixel ahead on the right, d the one ahead on the left.
      bool c = bm.Get(x + (dx + dy - 1) / 2, y + (dy - dx - 1) / 2);
      bool d = bm.Get(x + (dx - dy - 1) / 2, y + (dy + dx - 1) / 2);

      // Keep black on the left: go straight along a wall (d alone), turn left
      // into open space, turn right into a corner; the diagonal case (c alone)
      // is the turn policy's.
      const std::int64_t odx = dx;
      const bool right = c && (d || turns_right(bm, x, y, sign, turnpolicy));
      if (right) {
        dx = dy;
        dy = -odx;
      } else if (!d || c) {
        dx = -dy;
        dy = odx;
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }

  std::unique_ptr<Path> p = path_new();
  if (!p) return nullptr;
  try {
    p->Priv->Outline.AssignSteps({x0, y0}, static_cast<std::int64_t>(len), steps);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (steps.size() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(steps);
  p->Priv->Len = static_cast<std::int64_t>(len);
  p->Area = area.Saturated();
  p->Sign = static_cast<Sign>(sign);
  return p;
}

int detrand(std::int64_t x, std::int64_t y) {
  // Only the low 32 bits take part, so the arithmetic is done modulo 2^32.
  std::uint32_t t =
      ((static_cast<std::uint32_t>(x) * 0x04b3e375u) ^ static_cast<std::uint32_t>(y)) * 0x05a8ef93u;
  return kDetrandTable[t & 0xff] ^ kDetrandTable[(t >> 8) & 0xff] ^
         kDetrandTable[(t >> 16) & 0xff] ^ kDetrandTable[(t >> 24) & 0xff];
}

int majority(const Bitmap& bm, std::int64_t x, std::int64_t y) {
  for (std::int64_t i = 2; i < 5; ++i) {
    std::int64_t ct = 0;
    for (std::int64_t a = -i + 1; a <= i - 1; ++a) {
      ct += bm.Get(x + a, y + i - 1) ? 1 : -1;
      ct += bm.Get(x + i - 1, y + a - 1) ? 1 : -1;
      ct += bm.Get(x + a - 1, y - i) ? 1 : -1;
      ct += bm.Get(x - i, y + a) ? 1 : -1;
    }
    if (ct > 0) return 1;
    if (ct < 0) return 0;
  }
  return 0;
}

void xor_to_ref(Bitmap& bm, std::int64_t x, std::int64_t y, std::int64_t xa) {
  std::int64_t xhi = x & ~std::int64_t{63};
  std::int64_t xlo = x & 63;
  if (xhi < xa) {
    for (std::int64_t i = xhi; i < xa; i += 64) word_at(bm, i, y) ^= kAllOnes;
  } else {
    for (std::int64_t i = xa; i < xhi; i += 64) word_at(bm, i, y) ^= kAllOnes;
  }
  // When xhi < xa the whole word at xhi was inverted above, and this restores
  // its first xlo pixels, which lie left of the run.
  if (xlo != 0) word_at(bm, xhi, y) ^= kAllOnes << (64 - xlo);
}

void xor_path(Bitmap& bm, const Path& p) {
  const keptPath& pp = *p.Priv;
  if (pp.Len <= 0) return;
  std::int64_t xa = pp.Outline.Start().X & ~std::int64_t{63};
  // A vertical step flips the run between it and the reference column; enclosed
  // pixels end up flipped an odd number of times. The flips commute, so the closing
  // step may come last.
  for_each_step(pp, [&](IPoint prev, IPoint q) {
    if (q.Y != prev.Y) xor_to_ref(bm, q.X, std::min(q.Y, prev.Y), xa);
  });
}

int bm_to_pathlist(const Bitmap& bm, PathList& plist, const Config& config, progressState* progress,
                   FoundPathObserver* observer) {
  try {
    std::unique_ptr<Bitmap> work = bm_dup(bm);
    if (!work) return -1;
    bm_clearexcess(*work);

    // Built aside so that a failure leaves the caller's list alone and drops
    // every path gathered so far.
    PathList found;
    // Declared after the list, so that on a failure the observer hears of it before
    // the paths are dropped.
    struct DroppingOnFailure {
      FoundPathObserver* observer;
      bool succeeded = false;
      ~DroppingOnFailure() {
        if (observer != nullptr && !succeeded) observer->dropping();
      }
    } told{observer};
    Path* tail = nullptr;
    std::int64_t x = 0;
    std::int64_t y = bm.H - 1;

    const StopCheck stop = stop_check(config);
    while (findnext(*work, x, y) == 0) {
      if (stop.requested()) return -1;
      // A pixel set in the copy but clear in the source lies inside a boundary
      // traced earlier, so it starts a hole.
      std::int64_t sign = bm.Get(x, y) ? '+' : '-';
      std::unique_ptr<Path> p = findpath(*work, x, y + 1, sign, config.TurnPolicy, stop);
      if (!p) return -1;

      // Inverted whether kept or not: a dropped speck vanishes, a dropped hole
      // is filled, and holes inside a traced region become findable.
      xor_path_rows(*work, *p);

      if (p->Area > config.TurdSize) {
        Path* kept = PathLinks::adopt(found, std::move(p));
        if (tail == nullptr) {
          PathLinks::set_head(found, kept);
        } else {
          PathLinks::next(tail) = kept;
        }
        tail = kept;
        if (observer != nullptr) observer->found(*kept);
      }

      if (bm.H > 0) {
        progress_update(progress, 1 - static_cast<double>(y) / static_cast<double>(bm.H));
      }
    }

    if (!pathlist_to_tree(found.head(), *work, stop)) return -1;
    plist = std::move(found);
    told.succeeded = true;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  progress_update(progress, 1.0);
  return 0;
}

}  // namespace arvelin::detail
