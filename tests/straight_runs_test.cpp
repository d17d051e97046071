// The pivots of the straight-run stage, worked out the fast way (on lanes, long walks
// taken over from earlier walks where the path repeats itself, in two halves at once) must be
// exactly those of the plain walk, on the paths that the fast way is built for and on
// the ones meant to trip it up.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"
#include "decompose/decompose.h"
#include "fitting/path_pipeline.h"
#include "fitting/straight_runs.h"
#include "support/test_executor.h"
#include "support/xorshift.h"

namespace arvelin::detail {
namespace {

using Points = std::vector<IPoint>;

template <typename Black>
std::unique_ptr<Bitmap> picture(std::int64_t w, std::int64_t h, Black black) {
  auto bm = NewBitmap(w, h);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) bm->Put(x, y, black(x, y));
  }
  return bm;
}

// Every boundary of the picture, as decomposition traces it.
std::vector<Points> boundaries(const Bitmap& bm, TurnPolicy turnpolicy = TurnMinority) {
  Config config;
  config.TurdSize = 0;
  config.TurnPolicy = turnpolicy;
  PathList list;
  EXPECT_EQ(bm_to_pathlist(bm, list, config, nullptr), 0);
  std::vector<Points> out;
  for (const Path& p : list) {
    out.emplace_back();
    p.Priv->Outline.Expand(out.back());
  }
  return out;
}

std::vector<std::int64_t> pivots(const Points& pt, PivotWalk method, Executor* share) {
  const auto n = static_cast<std::int64_t>(pt.size());
  std::vector<std::int64_t> pivot(pt.size() + 1);
  PivotScratch scratch;
  EXPECT_EQ(straight_run_pivots(pt, n, pivot, scratch, method, share, StopCheck{}), 0);
  pivot.pop_back();
  return pivot;
}

// Checks the fast pivots against the plain ones for the path as given, started a third
// of the way round (so that a run crosses the end of the array), and moved far from the
// origin (so that it is walked in 64-bit fields).
void expect_plain_pivots(const Points& path, const std::string& what) {
  const auto n = static_cast<std::int64_t>(path.size());
  Points turned(path.begin() + n / 3, path.end());
  turned.insert(turned.end(), path.begin(), path.begin() + n / 3);
  Points far;
  for (IPoint q : path)
    far.push_back({q.X + (std::int64_t{1} << 40), q.Y - (std::int64_t{1} << 35)});
  for (const auto& [variant, pt] : {std::pair<const char*, const Points&>{"as traced", path},
                                    {"turned", turned},
                                    {"far", far}}) {
    const std::vector<std::int64_t> plain = pivots(pt, PivotWalk::Plain, nullptr);
    EXPECT_EQ(pivots(pt, PivotWalk::Fast, nullptr), plain) << what << ", " << variant;
    test::ThreadsExecutor two(2);
    EXPECT_EQ(pivots(pt, PivotWalk::Fast, &two), plain) << what << ", " << variant << ", shared";
    EXPECT_EQ(two.runs(), 1u);
  }
}

void expect_plain_pivots(const Bitmap& bm, const std::string& what,
                         TurnPolicy turnpolicy = TurnMinority) {
  const std::vector<Points> paths = boundaries(bm, turnpolicy);
  ASSERT_FALSE(paths.empty()) << what;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    expect_plain_pivots(paths[i], what + ", path " + std::to_string(i));
  }
}

TEST(StraightRunPivots, CheckerboardsAndStripsAsTheyWereBuiltFor) {
  // One-pixel checkerboards become nested rings whose sides are staircases; strips
  // make them long. Coarser cells repeat with longer periods.
  for (std::int64_t cell : {1, 2, 3, 5}) {
    const auto check = [cell](std::int64_t x, std::int64_t y) {
      return (x / cell + y / cell) % 2 == 0;
    };
    expect_plain_pivots(*picture(90, 70, check), "checkerboard of cell " + std::to_string(cell));
    expect_plain_pivots(*picture(1500, 4 * cell, check), "strip of cell " + std::to_string(cell));
  }
  // Kept apart at the diagonals, the same pixels give thousands of small paths.
  expect_plain_pivots(
      *picture(40, 40, [](std::int64_t x, std::int64_t y) { return (x + y) % 2 == 0; }),
      "checkerboard, pixels apart", TurnLeft);
}

TEST(StraightRunPivots, StaircasesOfManySlopes) {
  // Long thin triangles whose slanted side is a digital line of slope a/b: periods of
  // a + b points, up to beyond what the walker keeps.
  for (const auto& [a, b] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1, 1}, {1, 2}, {2, 3}, {3, 7}, {5, 8}, {7, 17}, {13, 21}, {1, 40}, {19, 23}}) {
    const std::int64_t w = 1200;
    const std::int64_t h = w * a / b + 2;
    expect_plain_pivots(
        *picture(w, h, [a, b](std::int64_t x, std::int64_t y) { return b * y <= a * x; }),
        "slope " + std::to_string(a) + "/" + std::to_string(b));
  }
  // A staircase whose slope changes midway: runs that cross from one period into another.
  expect_plain_pivots(*picture(1600, 700,
                               [](std::int64_t x, std::int64_t y) {
                                 return x < 800 ? 5 * y <= 2 * x : 7 * (y - 320) <= 3 * (x - 800);
                               }),
                      "two slopes");
  // An irrational slope never repeats exactly.
  expect_plain_pivots(*picture(1500, 930,
                               [](std::int64_t x, std::int64_t y) {
                                 return static_cast<double>(y) <=
                                        0.6180339887 * static_cast<double>(x);
                               }),
                      "golden slope");
}

TEST(StraightRunPivots, SpiralsLinesAndNoise) {
  // A square spiral of one-pixel walls: one long path that turns at every arm.
  const std::int64_t size = 161;
  auto spiral = NewBitmap(size, size);
  std::int64_t x = 0, y = 0, dx = 1, dy = 0, arm = size - 1, left = arm, turns = 0;
  while (arm > 0) {
    spiral->Put(x, y, true);
    if (--left == 0) {
      const std::int64_t t = dx;
      dx = -dy;
      dy = t;
      if (++turns % 2 == 0) arm -= 2;
      left = arm;
    }
    x += dx;
    y += dy;
  }
  expect_plain_pivots(*spiral, "spiral");

  // Long straight bars, plain and with a single notch.
  expect_plain_pivots(*picture(5000, 5,
                               [](std::int64_t px, std::int64_t py) {
                                 return py > 0 && py < 4 && px > 0 && px < 4999 &&
                                        !(px == 2500 && py == 3);
                               }),
                      "bar");

  // Random noise: short irregular paths, and one long one that percolates.
  XorShift rng(0x5eed);
  auto noise = NewBitmap(300, 300);
  for (Word& w : noise->Map) w = rng.next();
  expect_plain_pivots(*noise, "noise");
}

// A closed path: a staircase of the given steps (right or up), then straight down and
// straight back left to the start.
Points staircase(const Points& steps) {
  Points path{{0, 0}};
  for (IPoint s : steps) path.push_back({path.back().X + s.X, path.back().Y + s.Y});
  const IPoint top = path.back();
  for (std::int64_t yy = top.Y - 1; yy >= 0; --yy) path.push_back({top.X, yy});
  for (std::int64_t xx = top.X - 1; xx > 0; --xx) path.push_back({xx, 0});
  return path;
}

TEST(StraightRunPivots, MadeUpStaircasesWithFlaws) {
  constexpr IPoint r{1, 0};
  constexpr IPoint u{0, 1};
  // Blocks repeated 600 times, and the same with one flaw in the middle: a step more, a
  // step less, or two steps swapped, where the repeat ends inside a walk (in the step
  // itself or only in the distance to the next corner).
  for (const Points& block :
       std::vector<Points>{{r, u}, {r, r, u}, {r, u, r, u, r}, {r, r, r, u, u}}) {
    const std::string name = "block of " + std::to_string(block.size()) + " steps";
    Points steps;
    for (int k = 0; k < 600; ++k) steps.insert(steps.end(), block.begin(), block.end());
    expect_plain_pivots(staircase(steps), name);
    const std::size_t middle = steps.size() / 2;
    Points more = steps;
    more.insert(more.begin() + static_cast<std::ptrdiff_t>(middle), r);
    expect_plain_pivots(staircase(more), name + ", a step more");
    Points less = steps;
    less.erase(less.begin() + static_cast<std::ptrdiff_t>(middle));
    expect_plain_pivots(staircase(less), name + ", a step less");
    Points swapped = steps;
    std::swap(swapped[middle], swapped[middle + 1]);
    expect_plain_pivots(staircase(swapped), name + ", two steps swapped");
  }

  // Random blocks repeated: straight and not, some with a step back, so that walks end
  // inside the repeat in either way a walk ends.
  XorShift blocks(0xb10c);
  for (int round = 0; round < 40; ++round) {
    const std::int64_t period = 2 + blocks.below(11);
    Points block;
    for (std::int64_t k = 0; k < period; ++k) {
      const std::int64_t pick = blocks.below(12);
      block.push_back(pick < 6 ? r : pick < 11 ? u : IPoint{-1, 0});
    }
    Points steps;
    for (int k = 0; k < 1600 / period; ++k) steps.insert(steps.end(), block.begin(), block.end());
    expect_plain_pivots(staircase(steps), "block round " + std::to_string(round));
  }

  // Repeating steps with a random flaw now and then, for many periods and densities:
  // walks taken over, then taken over again after walking on past a flaw.
  XorShift rng(0xf1a3);
  for (int round = 0; round < 100; ++round) {
    const std::int64_t period = 1 + rng.below(12);
    Points block;
    for (std::int64_t k = 0; k < period; ++k) block.push_back(rng.below(2) == 0 ? r : u);
    block.push_back(r);
    block.push_back(u);
    const std::int64_t odds = 20 + rng.below(3000);
    Points steps;
    const auto length = static_cast<std::size_t>(600 + rng.below(1400));
    while (steps.size() < length) {
      for (IPoint s : block)
        steps.push_back(rng.below(odds) == 0 ? (rng.below(2) == 0 ? r : u) : s);
    }
    expect_plain_pivots(staircase(steps), "flawed round " + std::to_string(round));
  }
}

TEST(StraightRunPivots, AStopEndsTheWalks) {
  auto strip = picture(3000, 4, [](std::int64_t x, std::int64_t y) { return (x + y) % 2 == 0; });
  const Points path = boundaries(*strip).front();
  std::vector<std::int64_t> pivot(path.size() + 1);
  PivotScratch scratch;
  std::atomic<bool> stop{true};
  EXPECT_EQ(straight_run_pivots(path, static_cast<std::int64_t>(path.size()), pivot, scratch,
                                PivotWalk::Fast, nullptr, StopCheck{&stop, nullptr}),
            1);
}

}  // namespace
}  // namespace arvelin::detail
