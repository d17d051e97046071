#include "centreline/stroke_widths.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace arvelin::detail {

namespace {

constexpr double kWideFactor = 3.0;     // times the median half-width
constexpr double kLowestBound = 3.0;    // half-widths up to this are always strokes
constexpr double kHighestBound = 32.0;  // and above this never
constexpr double kChange = 1.5;         // a change in width by more than 50 %
// and by more than two pixels: across a thin stroke's diagonal steps and bends the pixel
// grid alone moves the half-width by half a pixel either way.
constexpr double kLeastHalfChange = 1.0;
// A blob whose area is at least this share of the disc across its longest side is round:
// a round-capped stroke passes when it is no longer than about its width.
constexpr double kRound = 0.7;

double median(std::vector<double>& values) {
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

DPoint centre(const Grid& grid, std::uint32_t i) {
  return {static_cast<double>(grid.X(i)) + 0.5, static_cast<double>(grid.Y(i)) + 0.5};
}

}  // namespace

double HalfWidthAt(const Grid& grid, const std::uint8_t* cells, std::span<const std::int32_t> dist,
                   std::uint32_t i) {
  const std::int32_t d = dist[i];
  double half = std::sqrt(static_cast<double>(d)) - 0.5;
  const auto around = grid.Around();
  for (unsigned k = 0; k < 8; k += 2) {
    const auto j = static_cast<std::uint32_t>(i + around[k]);
    if ((cells[j] & kSkeleton) == 0 && dist[j] == d) {
      half += 0.5;
      break;
    }
  }
  return half;
}

double StrokeHalfWidthBound(const Grid& grid, const std::uint8_t* cells,
                            std::span<const std::int32_t> dist, double max_width) {
  if (max_width > 0) return max_width / 2;
  std::vector<double> halves;
  for (std::int64_t y = 0; y < grid.H; ++y) {
    for (std::int64_t x = 0; x < grid.W; ++x) {
      const std::uint32_t i = grid.At(x, y);
      if ((cells[i] & kSkeleton) != 0) halves.push_back(HalfWidthAt(grid, cells, dist, i));
    }
  }
  if (halves.empty()) return kHighestBound;
  return std::clamp(kWideFactor * median(halves), kLowestBound, kHighestBound);
}

bool MarkWide(const Grid& grid, std::span<std::uint8_t> cells, std::span<const std::int32_t> dist,
              double bound) {
  constexpr std::uint32_t kNobody = 0xffffffffU;
  constexpr std::uint8_t kBare = kNode;  // borrowed: ink no stroke's width reaches
  std::uint8_t* c = cells.data();
  const auto around = grid.Around();
  auto touches = [&](std::uint32_t i, std::uint8_t flags) {
    for (const std::int64_t step : around) {
      if ((c[i + step] & flags) == flags) return true;
    }
    return false;
  };
  try {
    std::vector<std::uint32_t> seeds;
    bool any = false;
    for (std::int64_t y = 0; y < grid.H; ++y) {
      for (std::int64_t x = 0; x < grid.W; ++x) {
        const std::uint32_t i = grid.At(x, y);
        if ((c[i] & kSkeleton) == 0) continue;
        seeds.push_back(i);
        if (HalfWidthAt(grid, c, dist, i) > bound) {
          c[i] |= kWide;
          any = true;
        }
      }
    }
    if (!any) return true;

    // Bits of skeleton cut off by a filled area and no longer than the widest stroke are
    // the area's own edge (the corners of a square), not strokes.
    std::vector<std::uint32_t> piece, stack;
    std::vector<double> halves;
    for (const std::uint32_t i : seeds) {
      if ((c[i] & (kWide | kQueued)) != 0 || !touches(i, kSkeleton | kWide)) continue;
      piece.assign(1, i);
      c[i] |= kQueued;
      for (std::size_t head = 0; head < piece.size(); ++head) {
        for (const std::int64_t step : around) {
          const auto j = static_cast<std::uint32_t>(piece[head] + step);
          if ((c[j] & (kSkeleton | kWide | kQueued)) != kSkeleton) continue;
          c[j] |= kQueued;
          piece.push_back(j);
        }
      }
      if (static_cast<double>(piece.size()) <= 2 * bound) {
        for (const std::uint32_t p : piece) c[p] |= kWide;
        continue;
      }
      // Where a stroke runs into a filled area, its skeleton widens on into it; the area
      // takes that part too, up to where the ink is about as wide as the stroke again.
      halves.clear();
      for (const std::uint32_t p : piece) halves.push_back(HalfWidthAt(grid, c, dist, p));
      const double limit = kChange * median(halves);
      stack.clear();
      for (const std::uint32_t p : piece) {
        if (touches(p, kSkeleton | kWide)) stack.push_back(p);
      }
      while (!stack.empty()) {
        const std::uint32_t p = stack.back();
        stack.pop_back();
        if ((c[p] & kWide) != 0 || HalfWidthAt(grid, c, dist, p) <= limit) continue;
        c[p] |= kWide;
        for (const std::int64_t step : around) {
          const auto j = static_cast<std::uint32_t>(p + step);
          if ((c[j] & (kSkeleton | kWide)) == kSkeleton) stack.push_back(j);
        }
      }
    }
    for (const std::uint32_t i : seeds) c[i] &= static_cast<std::uint8_t>(~kQueued);

    // Each ink pixel goes with the skeleton pixel that reaches it first, a step at a time,
    // a ring of steps after the other.
    std::vector<std::uint32_t> owner(grid.Size(), kNobody);
    for (const std::uint32_t i : seeds) owner[i] = i;
    std::vector<std::uint32_t> ring = std::move(seeds), next;
    while (!ring.empty()) {
      next.clear();
      for (const std::uint32_t i : ring) {
        for (const std::int64_t step : around) {
          const auto j = static_cast<std::uint32_t>(i + step);
          if ((c[j] & kInk) == 0 || owner[j] != kNobody) continue;
          owner[j] = owner[i];
          next.push_back(j);
        }
      }
      ring.swap(next);
    }
    // Ink that goes with a filled area is part of it; so is ink that goes with a stroke but
    // lies beyond its width and touches the area (where a stroke runs into it), which no
    // stroke would draw.
    ring.clear();
    for (std::int64_t y = 0; y < grid.H; ++y) {
      for (std::int64_t x = 0; x < grid.W; ++x) {
        const std::uint32_t i = grid.At(x, y);
        const std::uint32_t o = owner[i];
        if (o == kNobody) continue;
        if ((c[o] & kWide) != 0) {
          c[i] |= kWide;
          continue;
        }
        const double dx = static_cast<double>(grid.X(i) - grid.X(o));
        const double dy = static_cast<double>(grid.Y(i) - grid.Y(o));
        const double reach = HalfWidthAt(grid, c, dist, o) + 1;
        if (dx * dx + dy * dy > reach * reach) c[i] |= kBare;
      }
    }
    for (std::int64_t y = 0; y < grid.H; ++y) {
      for (std::int64_t x = 0; x < grid.W; ++x) {
        const std::uint32_t i = grid.At(x, y);
        if ((c[i] & (kBare | kWide)) == kBare && touches(i, kInk | kWide)) {
          c[i] |= kWide;
          ring.push_back(i);
        }
      }
    }
    while (!ring.empty()) {
      const std::uint32_t i = ring.back();
      ring.pop_back();
      for (const std::int64_t step : around) {
        const auto j = static_cast<std::uint32_t>(i + step);
        if ((c[j] & (kBare | kWide)) != kBare) continue;
        c[j] |= kWide;
        ring.push_back(j);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::uint8_t& cell : cells) {
    cell &= static_cast<std::uint8_t>(~kBare);
    if ((cell & kWide) != 0) cell &= static_cast<std::uint8_t>(~kSkeleton);
  }
  return true;
}

bool AppendStrokes(const Grid& grid, const std::uint8_t* cells, std::span<const std::int32_t> dist,
                   std::span<const std::uint32_t> pixels, bool closed, std::vector<Stroke>& out) {
  if (pixels.empty()) return true;
  try {
    std::vector<double> half(pixels.size());
    for (std::size_t k = 0; k < pixels.size(); ++k) {
      half[k] = HalfWidthAt(grid, cells, dist, pixels[k]);
    }
    auto step = [&](std::size_t a, std::size_t b) {
      return std::hypot(static_cast<double>(grid.X(pixels[a]) - grid.X(pixels[b])),
                        static_cast<double>(grid.Y(pixels[a]) - grid.Y(pixels[b])));
    };
    // Where the pieces start: a stretch more than 50 % off the piece's mean so far, longer
    // than the wider of the two, starts a new piece. The mean leaves out stretches too short
    // to count (the bulge where strokes cross).
    std::vector<std::size_t> starts{0};
    double sum = half[0];
    std::size_t count = 1;
    std::size_t off_start = 0;
    double off_len = 0, off_sum = 0;
    std::size_t off_count = 0;
    for (std::size_t k = 1; k < pixels.size(); ++k) {
      const double mean = sum / static_cast<double>(count);
      if ((half[k] <= kChange * mean && half[k] * kChange >= mean) ||
          std::abs(half[k] - mean) <= kLeastHalfChange) {
        off_count = 0;
        sum += half[k];
        ++count;
        continue;
      }
      if (off_count == 0) {
        off_start = k;
        off_len = 0;
        off_sum = 0;
      } else {
        off_len += step(k - 1, k);
      }
      off_sum += half[k];
      ++off_count;
      const double off_mean = off_sum / static_cast<double>(off_count);
      if (off_len > 2 * std::max(mean, off_mean)) {
        // A piece no longer than its width (where a stroke widens into a filled area or a
        // junction) is no piece of its own: it goes with the next.
        double piece_len = 0;
        for (std::size_t m = starts.back() + 1; m <= off_start; ++m) piece_len += step(m - 1, m);
        if (piece_len > 2 * mean) starts.push_back(off_start);
        sum = off_sum;
        count = off_count;
        off_count = 0;
      }
    }

    auto emit = [&](std::span<const std::uint32_t> run, std::span<const double> run_half,
                    bool ring) {
      Stroke stroke;
      stroke.Closed = ring;
      stroke.Points.reserve(run.size());
      for (const std::uint32_t p : run) stroke.Points.push_back(centre(grid, p));
      std::vector<double> values(run_half.begin(), run_half.end());
      stroke.Width = 2 * median(values);
      out.push_back(std::move(stroke));
    };

    if (starts.size() == 1) {
      emit(pixels, half, closed);
      return true;
    }
    if (closed) {
      // A ring that changes width: open it at its first change and split it as a line that
      // ends where it starts.
      std::vector<std::uint32_t> line(pixels.begin() + static_cast<std::ptrdiff_t>(starts[1]),
                                      pixels.end());
      line.insert(line.end(), pixels.begin(),
                  pixels.begin() + static_cast<std::ptrdiff_t>(starts[1]) + 1);
      return AppendStrokes(grid, cells, dist, line, false, out);
    }
    starts.push_back(pixels.size() - 1);
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      // Neighbouring pieces share the pixel where they meet.
      const std::size_t first = starts[k];
      const std::size_t n = starts[k + 1] - first + 1;
      emit(pixels.subspan(first, n), std::span<const double>(half).subspan(first, n), false);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool RoundDots(const Grid& grid, std::span<std::uint8_t> cells, std::vector<Stroke>& strokes) {
  std::uint8_t* c = cells.data();
  const auto around = grid.Around();
  std::vector<std::uint32_t> blob;
  try {
    for (Stroke& stroke : strokes) {
      if (stroke.Closed || stroke.Points.empty()) continue;
      double length = 0;
      for (std::size_t k = 1; k < stroke.Points.size(); ++k) {
        length += std::hypot(stroke.Points[k].X - stroke.Points[k - 1].X,
                             stroke.Points[k].Y - stroke.Points[k - 1].Y);
      }
      // A skeleton pixel's half-width may fall short of a disc's by a pixel or two.
      const double reach = length + 1.5 * stroke.Width + 2;
      if (length > stroke.Width + 2) continue;
      const std::uint32_t start = grid.At(static_cast<std::int64_t>(stroke.Points[0].X),
                                          static_cast<std::int64_t>(stroke.Points[0].Y));
      if ((c[start] & (kInk | kWide)) != kInk) continue;
      // Bounded: a blob larger than the stroke could draw is not this stroke's alone.
      const auto most = static_cast<std::size_t>(reach * reach) + 1;
      blob.assign(1, start);
      c[start] |= kQueued;
      for (std::size_t head = 0; head < blob.size() && blob.size() <= most; ++head) {
        for (const std::int64_t step : around) {
          const auto j = static_cast<std::uint32_t>(blob[head] + step);
          if ((c[j] & (kInk | kWide | kQueued)) != kInk) continue;
          c[j] |= kQueued;
          blob.push_back(j);
        }
      }
      std::int64_t x0 = grid.W, y0 = grid.H, x1 = -1, y1 = -1;
      double sx = 0, sy = 0;
      for (const std::uint32_t p : blob) {
        c[p] &= static_cast<std::uint8_t>(~kQueued);
        x0 = std::min(x0, grid.X(p));
        x1 = std::max(x1, grid.X(p));
        y0 = std::min(y0, grid.Y(p));
        y1 = std::max(y1, grid.Y(p));
        sx += static_cast<double>(grid.X(p)) + 0.5;
        sy += static_cast<double>(grid.Y(p)) + 0.5;
      }
      if (blob.size() > most) continue;
      const auto side = static_cast<double>(std::max(x1 - x0, y1 - y0) + 1);
      const auto area = static_cast<double>(blob.size());
      if (side > reach || area < kRound * std::numbers::pi / 4 * side * side) continue;
      stroke.Points.assign(1, {sx / area, sy / area});
      stroke.Width = 2 * std::sqrt(area / std::numbers::pi);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace arvelin::detail
