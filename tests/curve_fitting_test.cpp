#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"
#include "decompose/decompose.h"
#include "fitting/fitting_context.h"
#include "fitting/path_pipeline.h"
#include "paths/lattice_math.h"
#include "paths/path_links.h"
#include "paths/working_curve.h"
#include "support/hand_paths.h"
#include "support/xorshift.h"
#include "trace/progress.h"
#include "trace/trace_driver.h"

namespace arvelin::detail {
namespace {

constexpr double kTight = 1e-12;

privPath make_path(const std::vector<IPoint>& pts) {
  privPath pp;
  pp.Len = static_cast<std::int64_t>(pts.size());
  pp.Pt = pts;
  return pp;
}

// Runs the stages up to and including vertex adjustment.
void fit_polygon(privPath& pp) {
  FitContext ctx;
  ASSERT_EQ(calc_sums(pp), 0);
  ASSERT_EQ(calc_lon(pp, ctx), 0);
  ASSERT_EQ(bestpolygon(pp, ctx), 0);
  ASSERT_EQ(adjust_vertices(pp, ctx), 0);
}

// Counter-clockwise boundary (black on the left) of a w x h block with its lower left
// pixel at the origin, starting at the top-left corner and going down first, as the
// decomposition traces it.
std::vector<IPoint> block_boundary(std::int64_t w, std::int64_t h) {
  std::vector<IPoint> pts;
  for (std::int64_t y = h; y > 0; y--) pts.push_back({0, y});
  for (std::int64_t x = 0; x < w; x++) pts.push_back({x, 0});
  for (std::int64_t y = 0; y < h; y++) pts.push_back({w, y});
  for (std::int64_t x = w; x > 0; x--) pts.push_back({x, h});
  return pts;
}

const std::vector<IPoint> kPixel = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
const std::vector<IPoint> kTwoPixels = {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 0}, {1, 0}};

void expect_point(DPoint p, double x, double y, double tol = kTight) {
  EXPECT_NEAR(p.X, x, tol);
  EXPECT_NEAR(p.Y, y, tol);
}

// ---------------------------------------------------------------------------

TEST(IntegerHelpers, ModFloordivCyclicAndDirection) {
  struct ModCase {
    std::int64_t a, n, want;
  };
  for (const ModCase& c :
       {ModCase{7, 3, 1}, ModCase{-1, 4, 3}, ModCase{-4, 4, 0}, ModCase{-5, 4, 3}, ModCase{0, 5, 0},
        ModCase{4, 5, 4}, ModCase{10000003, 4, 3}}) {
    EXPECT_EQ(mod(c.a, c.n), c.want) << c.a << " mod " << c.n;
  }
  // The smallest 64-bit value must not overflow on its way.
  EXPECT_EQ(mod(std::numeric_limits<std::int64_t>::min(), 10), 2);

  struct DivCase {
    std::int64_t a, b, want;
  };
  for (const DivCase& c : {DivCase{7, 2, 3}, DivCase{-7, 2, -4}, DivCase{-6, 2, -3},
                           DivCase{-1, 5, -1}, DivCase{0, 3, 0}}) {
    EXPECT_EQ(floordiv(c.a, c.b), c.want) << c.a << " / " << c.b;
  }

  EXPECT_TRUE(cyclic(1, 1, 3));
  EXPECT_FALSE(cyclic(1, 3, 3));
  EXPECT_TRUE(cyclic(5, 0, 2));  // wraps
  EXPECT_TRUE(cyclic(5, 6, 2));
  EXPECT_FALSE(cyclic(5, 3, 2));
  EXPECT_FALSE(cyclic(2, 2, 2));  // empty interval

  // Diagonals toward -X all give 0; (0, 0) gives 1.
  EXPECT_EQ(direction_index(-1, -1), 0);
  EXPECT_EQ(direction_index(-1, 0), 0);
  EXPECT_EQ(direction_index(-1, 1), 0);
  EXPECT_EQ(direction_index(0, -1), 1);
  EXPECT_EQ(direction_index(0, 0), 1);
  EXPECT_EQ(direction_index(0, 1), 2);
  EXPECT_EQ(direction_index(1, -1), 2);
  EXPECT_EQ(direction_index(1, 0), 3);
  EXPECT_EQ(direction_index(1, 1), 3);

  EXPECT_EQ(xprod({2, 3}, {5, 7}), 2 * 7 - 3 * 5);
  // Wraps instead of being undefined.
  const std::int64_t big = std::int64_t{1} << 40;
  EXPECT_EQ(xprod({big, 0}, {0, big}), 0);
}

TEST(CalcSums, PixelAndTwoPixelPaths) {
  privPath pixel = make_path(kPixel);
  ASSERT_EQ(calc_sums(pixel), 0);
  EXPECT_EQ(pixel.X0, 0);
  EXPECT_EQ(pixel.Y0, 0);
  ASSERT_EQ(pixel.Sums.size(), 5u);
  const sums_s& s0 = pixel.Sums[0];
  EXPECT_EQ(s0.X + s0.Y + s0.X2 + s0.Xy + s0.Y2, 0.0);
  const sums_s& s4 = pixel.Sums[4];
  EXPECT_EQ(s4.X, 2);
  EXPECT_EQ(s4.Y, 2);
  EXPECT_EQ(s4.X2, 2);
  EXPECT_EQ(s4.Xy, 1);
  EXPECT_EQ(s4.Y2, 2);

  privPath two = make_path(kTwoPixels);
  ASSERT_EQ(calc_sums(two), 0);
  const sums_s& s6 = two.Sums[6];
  EXPECT_EQ(s6.X, 6);
  EXPECT_EQ(s6.Y, 3);
  EXPECT_EQ(s6.X2, 10);
  EXPECT_EQ(s6.Xy, 3);
  EXPECT_EQ(s6.Y2, 3);

  // Sums are relative to the first point.
  privPath shifted = make_path({{10, 20}, {10, 21}, {11, 21}, {11, 20}});
  ASSERT_EQ(calc_sums(shifted), 0);
  EXPECT_EQ(shifted.X0, 10);
  EXPECT_EQ(shifted.Y0, 20);
  EXPECT_EQ(shifted.Sums[4].X2, 2);
}

// Every prefix sum, and what the optimal polygon and vertex adjustment read from them,
// bit for bit the same whether the sums are kept in full or sparse.
void expect_same_sums(const std::vector<IPoint>& pts, const char* name) {
  // The same bits: NaN included.
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  privPath full = make_path(pts);
  privPath sparse = make_path(pts);
  ASSERT_EQ(calc_sums(full, SumsForm::Full), 0) << name;
  ASSERT_EQ(calc_sums(sparse, SumsForm::Sparse), 0) << name;
  EXPECT_EQ(sparse.X0, full.X0) << name;
  EXPECT_EQ(sparse.Y0, full.Y0) << name;
  const auto n = static_cast<std::int64_t>(pts.size());
  for (std::int64_t k = 0; k <= n; k++) {
    const sums_s a = path_sums(full, k);
    const sums_s b = path_sums(sparse, k);
    ASSERT_EQ(bits(a.X), bits(b.X)) << name << ", k " << k;
    ASSERT_EQ(bits(a.Y), bits(b.Y)) << name << ", k " << k;
    ASSERT_EQ(bits(a.X2), bits(b.X2)) << name << ", k " << k;
    ASSERT_EQ(bits(a.Xy), bits(b.Xy)) << name << ", k " << k;
    ASSERT_EQ(bits(a.Y2), bits(b.Y2)) << name << ", k " << k;
  }
  XorShift rng(0x5eed0000u + static_cast<std::uint64_t>(n));
  for (int t = 0; t < 200 && n > 1; t++) {
    const std::int64_t i = rng.below(n);
    const std::int64_t j = i + 1 + rng.below(n - 1);
    ASSERT_EQ(bits(penalty3(full, i, j)), bits(penalty3(sparse, i, j)))
        << name << ", " << i << "->" << j;
    DPoint ctr_a, dir_a, ctr_b, dir_b;
    pointslope(full, i - n, j, ctr_a, dir_a);
    pointslope(sparse, i - n, j, ctr_b, dir_b);
    ASSERT_EQ(bits(ctr_a.X), bits(ctr_b.X)) << name;
    ASSERT_EQ(bits(ctr_a.Y), bits(ctr_b.Y)) << name;
    ASSERT_EQ(bits(dir_a.X), bits(dir_b.X)) << name;
    ASSERT_EQ(bits(dir_a.Y), bits(dir_b.Y)) << name;
  }
}

TEST(CalcSums, SparseSumsReadBackAsTheFullOnes) {
  // A random closed-ish walk of a length that is no multiple of the sparse spacing,
  // near the origin and far from it.
  XorShift rng(0xc0ffee);
  std::vector<IPoint> walk{{3, -2}};
  for (int i = 0; i < 1001; i++) {
    IPoint q = walk.back();
    switch (rng.below(4)) {
      case 0:
        q.X++;
        break;
      case 1:
        q.Y++;
        break;
      case 2:
        q.X--;
        break;
      default:
        q.Y--;
        break;
    }
    walk.push_back(q);
  }
  expect_same_sums(walk, "walk");
  std::vector<IPoint> far = walk;
  for (IPoint& q : far) {
    q.X += std::int64_t{1} << 40;
    q.Y -= std::int64_t{1} << 50;
  }
  expect_same_sums(far, "walk far out");
  expect_same_sums(std::vector<IPoint>(walk.begin(), walk.begin() + 16), "two marks");
  expect_same_sums(block_boundary(3, 3), "block");
}

TEST(CalcSums, SparseOnlyWhileEveryDoubleSumIsExact) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 26;
  // At the limit, two points: every sum is at most 2^53, and the sparse form is used.
  privPath edge = make_path({{0, 0}, {kLimit, -kLimit}});
  ASSERT_EQ(calc_sums(edge, SumsForm::Sparse), 0);
  EXPECT_TRUE(edge.Sums.empty());
  EXPECT_EQ(path_sums(edge, 2).X2, 0x1p52);
  EXPECT_EQ(path_sums(edge, 2).Xy, -0x1p52);
  expect_same_sums({{0, 0}, {kLimit, -kLimit}}, "at the limit");
  expect_same_sums({{0, 0}, {kLimit + 1, 0}}, "past the limit");
  // The squares of 2^26 - 1 add up past 2^53 by the seventh point, where adding in doubles
  // rounds differently from adding exactly: the sums are then kept in full.
  std::vector<IPoint> rounding{{0, 0}};
  for (int i = 0; i < 9; i++) rounding.push_back({kLimit - 1, i % 2});
  expect_same_sums(rounding, "rounding sums");
}

TEST(CalcLon, StraightRuns) {
  FitContext ctx;
  struct Case {
    const char* name;
    std::vector<IPoint> pts;
    std::vector<std::int64_t> lon;
  };
  const std::vector<Case> cases = {
      {"pixel", kPixel, {3, 0, 1, 2}},
      {"two pixels", kTwoPixels, {4, 5, 0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    privPath pp = make_path(c.pts);
    ASSERT_EQ(calc_lon(pp, ctx), 0) << c.name;
    EXPECT_EQ(pp.Lon, c.lon) << c.name;
  }

  // Every entry of a larger path is a valid index, and a straight side is one run.
  privPath block = make_path(block_boundary(3, 3));
  ASSERT_EQ(calc_lon(block, ctx), 0);
  for (std::int64_t v : block.Lon) {
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 12);
  }
}

// The straight runs worked out corner by corner, as plainly as the rule reads: the
// stage's own walk is arranged for speed and must agree with this one everywhere.
std::vector<std::int64_t> plain_lon(const std::vector<IPoint>& pt) {
  const auto n = static_cast<std::int64_t>(pt.size());
  auto step = [](IPoint a, IPoint b) { return IPoint{sign(b.X - a.X), sign(b.Y - a.Y)}; };
  auto cross = [](IPoint a, IPoint b) { return a.X * b.Y - a.Y * b.X; };
  std::vector<std::int64_t> next(n), pivot(n), lon(n);
  std::int64_t k = 0;
  for (std::int64_t i = n - 1; i >= 0; i--) {
    if (pt[i].X != pt[k].X && pt[i].Y != pt[k].Y) k = i + 1;
    next[i] = k;
  }
  for (std::int64_t i = n - 1; i >= 0; i--) {
    IPoint d = step(pt[i], pt[mod(i + 1, n)]);
    unsigned seen = 1u << direction_index(d.X, d.Y);
    IPoint c0{0, 0};
    IPoint c1{0, 0};
    std::int64_t k1 = i;
    k = next[i];
    bool done = false;
    for (;;) {
      d = step(pt[k1], pt[k]);
      seen |= 1u << direction_index(d.X, d.Y);
      if (seen == 0xf) {
        pivot[i] = k1;
        done = true;
        break;
      }
      const IPoint cur{pt[k].X - pt[i].X, pt[k].Y - pt[i].Y};
      if (cross(c0, cur) < 0 || cross(c1, cur) > 0) break;
      if (std::abs(cur.X) > 1 || std::abs(cur.Y) > 1) {
        IPoint off{cur.X + ((cur.Y > 0 || (cur.Y == 0 && cur.X < 0)) ? 1 : -1),
                   cur.Y + ((cur.X < 0 || (cur.X == 0 && cur.Y < 0)) ? 1 : -1)};
        if (cross(c0, off) >= 0) c0 = off;
        off = {cur.X + ((cur.Y < 0 || (cur.Y == 0 && cur.X < 0)) ? 1 : -1),
               cur.Y + ((cur.X > 0 || (cur.X == 0 && cur.Y < 0)) ? 1 : -1)};
        if (cross(c1, off) <= 0) c1 = off;
      }
      k1 = k;
      k = next[k1];
      if (!cyclic(k, i, k1)) break;
    }
    if (done) continue;
    const IPoint dk = step(pt[k1], pt[k]);
    const IPoint cur{pt[k1].X - pt[i].X, pt[k1].Y - pt[i].Y};
    std::int64_t j = kInfiniteRun;
    if (cross(c0, dk) < 0) j = floordiv(cross(c0, cur), -cross(c0, dk));
    if (cross(c1, dk) > 0) j = std::min(j, floordiv(-cross(c1, cur), cross(c1, dk)));
    pivot[i] = mod(k1 + j, n);
  }
  std::int64_t j = pivot[n - 1];
  lon[n - 1] = j;
  for (std::int64_t i = n - 2; i >= 0; i--) {
    if (cyclic(i + 1, pivot[i], j)) j = pivot[i];
    lon[i] = j;
  }
  for (std::int64_t i = n - 1; i >= 0 && cyclic(mod(i + 1, n), j, lon[i]); i--) lon[i] = j;
  return lon;
}

TEST(CalcLon, AgreesWithTheCornerByCornerWalk) {
  FitContext ctx;
  // Thick strokes at many slopes (long straight runs with every kind of staircase),
  // noise specks and blobs, and a comb whose one boundary is long enough for its runs
  // to be shared out between two threads.
  constexpr std::int64_t w = 700;
  constexpr std::int64_t h = 600;
  auto bm = NewBitmap(w, h);
  XorShift rng(0x9e3779b97f4a7c15u);
  for (int s = 0; s < 40; ++s) {
    const double x0 = static_cast<double>(rng.below(w));
    const double y0 = static_cast<double>(rng.below(450));
    const double angle = static_cast<double>(rng.below(3600)) * 3.14159265358979 / 1800.0;
    const double len = static_cast<double>(50 + rng.below(400));
    const double half = 0.5 + static_cast<double>(rng.below(40)) / 10.0;
    for (std::int64_t y = 0; y < 450; ++y) {
      for (std::int64_t x = 0; x < w; ++x) {
        const double dx = static_cast<double>(x) - x0;
        const double dy = static_cast<double>(y) - y0;
        const double along = dx * std::cos(angle) + dy * std::sin(angle);
        const double across = -dx * std::sin(angle) + dy * std::cos(angle);
        if (along >= 0 && along <= len && std::abs(across) <= half) bm->Put(x, y, true);
      }
    }
  }
  for (int s = 0; s < 1500; ++s) {
    const std::int64_t x0 = rng.below(w - 4);
    const std::int64_t y0 = rng.below(446);
    const std::int64_t size = 2 + rng.below(3);
    for (std::int64_t y = y0; y < y0 + size; ++y) {
      for (std::int64_t x = x0; x < x0 + size; ++x) bm->Put(x, y, !bm->Get(x, y));
    }
  }
  for (std::int64_t x = 10; x < 690; ++x) {
    for (std::int64_t y = 460; y < 590; ++y) bm->Put(x, y, y >= 580 || x % 2 == 0);
  }

  PathList list;
  ASSERT_EQ(bm_to_pathlist(*bm, list, DefaultConfig(), nullptr), 0);
  std::int64_t paths = 0;
  std::int64_t longest = 0;
  for (const Path* p = list.head(); p != nullptr; p = p->next()) {
    privPath pp;
    pp.Len = p->Priv->Len;
    p->Priv->Outline.Expand(pp.Pt);
    ASSERT_EQ(calc_lon(pp, ctx), 0);
    const std::vector<IPoint> pts(pp.Pt.begin(), pp.Pt.begin() + pp.Len);
    ASSERT_EQ(pp.Lon, plain_lon(pts)) << "path " << paths << " of " << pp.Len << " points";
    longest = std::max(longest, pp.Len);
    ++paths;
  }
  EXPECT_GT(paths, 500);
  EXPECT_GE(longest, std::int64_t{1} << 15);

  // Far from the origin or spread wide, paths no longer fit the 32-bit walk and are
  // walked in full width; their runs still agree.
  std::int64_t index = 0;
  for (const Path* p = list.head(); p != nullptr; p = p->next(), ++index) {
    if (index % 9 != 0) continue;
    for (const auto& [scale, shift] :
         {std::pair<std::int64_t, std::int64_t>{1, std::int64_t{1} << 40}, {30, -7}}) {
      privPath moved;
      moved.Len = p->Priv->Len;
      p->Priv->Outline.ForEach([&](IPoint q) {
        moved.Pt.push_back({q.X * scale + shift, q.Y * scale - shift});
      });
      ASSERT_EQ(calc_lon(moved, ctx), 0);
      EXPECT_EQ(moved.Lon, plain_lon(moved.Pt)) << "path " << index << " scaled " << scale;
    }
  }
}

TEST(BestPolygon, PenaltiesAndVertices) {
  FitContext ctx;
  privPath pixel = make_path(kPixel);
  ASSERT_EQ(calc_sums(pixel), 0);
  ASSERT_EQ(calc_lon(pixel, ctx), 0);
  ASSERT_EQ(bestpolygon(pixel, ctx), 0);
  EXPECT_EQ(pixel.M, 4);
  EXPECT_EQ(pixel.Po, (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(penalty3(pixel, 0, 1), 0.0);
  EXPECT_EQ(penalty3(pixel, 3, 4), 0.0);

  privPath two = make_path(kTwoPixels);
  ASSERT_EQ(calc_sums(two), 0);
  ASSERT_EQ(calc_lon(two, ctx), 0);
  ASSERT_EQ(bestpolygon(two, ctx), 0);
  EXPECT_EQ(two.M, 3);
  EXPECT_EQ(two.Po, (std::vector<std::int64_t>{0, 2, 4}));
  EXPECT_NEAR(penalty3(two, 0, 2), std::sqrt(1.0 / 3.0), kTight);
  EXPECT_NEAR(penalty3(two, 2, 4), std::sqrt(1.0 / 3.0), kTight);
  EXPECT_NEAR(penalty3(two, 4, 6), 0.0, kTight);  // wraps to point 0

  privPath block = make_path(block_boundary(3, 3));
  ASSERT_EQ(calc_sums(block), 0);
  ASSERT_EQ(calc_lon(block, ctx), 0);
  ASSERT_EQ(bestpolygon(block, ctx), 0);
  EXPECT_EQ(block.M, 4);
  EXPECT_EQ(block.Po, (std::vector<std::int64_t>{0, 3, 6, 9}));
  EXPECT_NEAR(penalty3(block, 0, 3), 0.0, kTight);  // collinear points

  // A column of three pixels closes with two equally cheap last edges, from point 5
  // or from point 6: on a tie the later start wins.
  privPath column = make_path(block_boundary(1, 3));
  ASSERT_EQ(calc_sums(column), 0);
  ASSERT_EQ(calc_lon(column, ctx), 0);
  ASSERT_EQ(bestpolygon(column, ctx), 0);
  EXPECT_EQ(column.Po, (std::vector<std::int64_t>{0, 3, 6}));
}

// The optimal polygon as plainly as the rule reads: every point's cost and predecessor
// in arrays as long as the path.
std::vector<std::int64_t> plain_polygon(const privPath& pp) {
  const std::int64_t n = pp.Len;
  auto reach = [&](std::int64_t i) {
    std::int64_t c = mod(pp.Lon[static_cast<std::size_t>(mod(i - 1, n))] - 1, n);
    if (c == i) c = mod(i + 1, n);
    return c < i ? n : c;
  };
  std::vector<std::int64_t> from(n + 1, 0), pred(n + 1, 0);
  std::vector<double> cost(n + 1, 0.0);
  for (std::int64_t i = 0, j = 1; i < n; i++) {
    for (const std::int64_t r = reach(i); j <= r; j++) from[j] = i;
  }
  std::vector<std::int64_t> upper{0};
  while (upper.back() < n) upper.push_back(reach(upper.back()));
  const auto m = static_cast<std::int64_t>(upper.size()) - 1;
  std::vector<std::int64_t> lower(m + 1, 0);
  for (std::int64_t j = m, i = n; j > 0; j--, i = from[i]) lower[j] = i;
  for (std::int64_t j = 1; j <= m; j++) {
    for (std::int64_t i = lower[j]; i <= upper[j]; i++) {
      double best = -1;
      for (std::int64_t k = upper[j - 1]; k >= from[i]; k--) {
        const double t = penalty3(pp, k, i) + cost[k];
        if (best < 0 || best > t) {
          pred[i] = k;
          best = t;
        }
      }
      cost[i] = best;
    }
  }
  std::vector<std::int64_t> po(m);
  for (std::int64_t j = m - 1, i = n; j >= 0; j--) po[j] = i = pred[i];
  return po;
}

TEST(BestPolygon, LongPathsAgreeWithThePlainSearch) {
  // A square spiral, whose one outline is long and straight for long stretches, a comb
  // of one-pixel teeth, and a large disc, with many candidates a vertex.
  constexpr std::int64_t size = 121;
  constexpr std::int64_t radius = 700;
  auto bm = NewBitmap(2 * radius + 2, 2 * radius + 2 + size + 10);
  for (std::int64_t y = 0; y < size; ++y) {
    for (std::int64_t x = 0; x < size; ++x) {
      const std::int64_t d = std::min({x, y, size - 1 - x, size - 1 - y});
      bm->Put(x, y, (d % 2 == 0) != (x == d && y == d + 1));
    }
    for (std::int64_t x = size + 10; x < 2 * radius; ++x) bm->Put(x, y, y < 5 || x % 2 == 0);
  }
  for (std::int64_t y = 0; y <= 2 * radius; ++y) {
    for (std::int64_t x = 0; x <= 2 * radius; ++x) {
      const std::int64_t dx = x - radius;
      const std::int64_t dy = y - radius;
      bm->Put(x, y + size + 10, dx * dx + dy * dy < radius * radius);
    }
  }
  PathList list;
  ASSERT_EQ(bm_to_pathlist(*bm, list, DefaultConfig(), nullptr), 0);
  std::int64_t long_paths = 0;
  for (const Path* p = list.head(); p != nullptr; p = p->next()) {
    if (p->Priv->Len <= kLargePath) continue;
    ++long_paths;
    FitContext ctx;
    privPath pp;
    pp.Len = p->Priv->Len;
    p->Priv->Outline.Expand(pp.Pt);
    ASSERT_EQ(calc_lon(pp, ctx), 0);
    ASSERT_EQ(calc_sums(pp), 0);
    privPath plain = pp;
    ASSERT_EQ(bestpolygon(pp, ctx), 0);
    EXPECT_EQ(pp.Po, plain_polygon(plain)) << "path of " << pp.Len << " points";
    EXPECT_EQ(pp.M, static_cast<std::int64_t>(pp.Po.size()));
  }
  EXPECT_EQ(long_paths, 3);
}

TEST(PointSlope, CentreAndDirectionOfThreePoints) {
  privPath two = make_path(kTwoPixels);
  ASSERT_EQ(calc_sums(two), 0);
  DPoint ctr;
  DPoint dir;
  pointslope(two, 0, 2, ctr, dir);
  expect_point(ctr, 1.0 / 3.0, 2.0 / 3.0);
  expect_point(dir, -1 / std::sqrt(2.0), -1 / std::sqrt(2.0));

  // Indices outside 0..n-1 are taken cyclically: the run 6..8 is the run 0..2.
  DPoint ctr2;
  DPoint dir2;
  pointslope(two, 6, 8, ctr2, dir2);
  expect_point(ctr2, ctr.X, ctr.Y);
  expect_point(dir2, dir.X, dir.Y);
}

TEST(AdjustVertices, WorkedPaths) {
  privPath pixel = make_path(kPixel);
  fit_polygon(pixel);
  ASSERT_EQ(pixel.Curve.N, 4);
  for (std::size_t i = 0; i < kPixel.size(); i++) {
    expect_point(pixel.Curve.Vertex[i], static_cast<double>(kPixel[i].X),
                 static_cast<double>(kPixel[i].Y));
  }

  privPath two = make_path(kTwoPixels);
  fit_polygon(two);
  ASSERT_EQ(two.Curve.N, 3);
  expect_point(two.Curve.Vertex[0], -1.0 / 3.0, 0.0);
  expect_point(two.Curve.Vertex[1], 1.0, 4.0 / 3.0);
  expect_point(two.Curve.Vertex[2], 7.0 / 3.0, 0.0);

  // A row of ten pixels: the lines at vertex 0 meet far outside the square around
  // it, so the vertex comes from the square's left side.
  std::vector<IPoint> row = {{0, 0}, {0, 1}};
  for (std::int64_t x = 1; x <= 10; x++) row.push_back({x, 1});
  for (std::int64_t x = 10; x >= 1; x--) row.push_back({x, 0});
  ASSERT_EQ(row.size(), 22u);
  privPath ten = make_path(row);
  fit_polygon(ten);
  EXPECT_EQ(ten.Po, (std::vector<std::int64_t>{0, 6, 12}));
  EXPECT_EQ(ten.Curve.Vertex[0].X, -0.5);
  EXPECT_NEAR(ten.Curve.Vertex[0].Y, 0.2997, 5e-5);
  for (std::int64_t i = 0; i < ten.Curve.N; i++) {
    const IPoint& lattice = row[static_cast<std::size_t>(ten.Po[i])];
    EXPECT_LE(std::fabs(ten.Curve.Vertex[i].X - static_cast<double>(lattice.X)), 0.5);
    EXPECT_LE(std::fabs(ten.Curve.Vertex[i].Y - static_cast<double>(lattice.Y)), 0.5);
  }
}

TEST(AdjustVertices, ZeroDirectionsFallBackToTheLatticeVertex) {
  FitContext ctx;
  // Zero sums give every edge the direction (0, 0): no line at all, so the solve adds
  // (1, 0) and then (0, 1) through the lattice vertex.
  privPath pp = make_path({{5, 7}, {5, 8}, {6, 8}, {7, 8}, {7, 7}, {6, 7}});
  pp.X0 = 5;
  pp.Y0 = 7;
  pp.Sums.assign(7, sums_s{});
  pp.M = 3;
  pp.Po = {0, 2, 4};
  ASSERT_EQ(adjust_vertices(pp, ctx), 0);
  expect_point(pp.Curve.Vertex[0], 5, 7, 0);
  expect_point(pp.Curve.Vertex[1], 6, 8, 0);
  expect_point(pp.Curve.Vertex[2], 7, 7, 0);
}

TEST(Smooth, PixelBlob) {
  privPath pixel = make_path(kPixel);
  fit_polygon(pixel);
  smooth(pixel.Curve, 1.0);
  const privCurve& c = pixel.Curve;
  EXPECT_EQ(c.Alphacurve, 1);
  for (std::int64_t i = 0; i < 4; i++) {
    EXPECT_EQ(c.Tag[i], TagCurveTo);
    EXPECT_EQ(c.Alpha0[i], 0.0);
    EXPECT_EQ(c.Alpha[i], 0.55);
    EXPECT_EQ(c.Beta[i], 0.5);
  }
  expect_point(c.C[1][0], 0, 0.775);
  expect_point(c.C[1][1], 0.225, 1);
  expect_point(c.C[1][2], 0.5, 1);
}

TEST(Smooth, SquareBlocksAndThresholds) {
  struct Case {
    std::int64_t side;
    double alphamax;
    double alpha0;
    SegmentTag tag;
  };
  const double curve_alpha_7 = (1 - 2.0 / 7.0) / 0.75;
  const std::vector<Case> cases = {
      {5, 1.0, 0.8, TagCurveTo},  {7, 1.0, curve_alpha_7, TagCurveTo},
      {8, 1.0, 1.0, TagCorner},    // alpha exactly 1.0 reaches the threshold
      {5, 0.0, 0.8, TagCorner},    // alphamax <= 0: every vertex a corner
      {8, 1.34, 1.0, TagCurveTo},  // above 4/3 nothing is a corner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "side " << c.side << " alphamax " << c.alphamax);
    privPath pp = make_path(block_boundary(c.side, c.side));
    fit_polygon(pp);
    ASSERT_EQ(pp.Curve.N, 4);
    smooth(pp.Curve, c.alphamax);
    const privCurve& cv = pp.Curve;
    for (std::int64_t i = 0; i < 4; i++) {
      EXPECT_NEAR(cv.Alpha0[i], c.alpha0, kTight);
      EXPECT_EQ(cv.Tag[i], c.tag);
    }
    const DPoint corner = cv.Vertex[1];
    if (c.tag == TagCorner) {
      EXPECT_EQ(cv.C[1][1].X, corner.X);
      EXPECT_EQ(cv.C[1][1].Y, corner.Y);
      EXPECT_EQ(cv.C[1][0].X, 0.0);  // unused, keeps the zero of creation
    } else if (c.side == 5) {
      // Control points 0.9 of the way from the neighbouring vertices to the corner.
      const DPoint prev = cv.Vertex[0];
      expect_point(cv.C[1][0], prev.X + 0.9 * (corner.X - prev.X),
                   prev.Y + 0.9 * (corner.Y - prev.Y), 1e-9);
    }
    // Segment 1 ends at the midpoint of the edge from vertex 1 to vertex 2.
    expect_point(cv.C[1][2], (cv.Vertex[1].X + cv.Vertex[2].X) / 2,
                 (cv.Vertex[1].Y + cv.Vertex[2].Y) / 2);
  }
}

TEST(Smooth, CoincidentNeighboursGiveFourThirds) {
  privCurve c;
  ASSERT_EQ(privcurve_init(c, 2), 0);
  c.Vertex = {{0, 0}, {3, 4}};
  smooth(c, 1.0);
  EXPECT_EQ(c.Alpha0[0], 4 / 3.0);
  EXPECT_EQ(c.Tag[0], TagCorner);
  EXPECT_EQ(c.Alpha[0], 4 / 3.0);  // a corner keeps the unclamped value

  // Below the threshold the same vertex is a curve, with alpha clamped to 1.
  smooth(c, 2.0);
  EXPECT_EQ(c.Alpha0[0], 4 / 3.0);
  EXPECT_EQ(c.Tag[0], TagCurveTo);
  EXPECT_EQ(c.Alpha[0], 1.0);
}

TEST(BezierHelpers, TangentAndTraceBezier) {
  const DPoint h0{0, 0};
  const DPoint h1{1, 0};  // horizontal reference line

  // a = 0 gives -1 even though the linear equation has the root t = 0.
  EXPECT_EQ(tangent({0, 0}, {1, 0}, {2, 1}, {3, 3}, h0, h1), -1.0);
  // Roots 0.75 (r1) and 0.25 (r2): r1 is preferred.
  EXPECT_EQ(tangent({0, 0}, {1, -0.1875}, {2, 0.125}, {3, -0.0625}, h0, h1), 0.75);
  // Roots exactly 1 and 0: the bounds are inclusive.
  EXPECT_EQ(tangent({0, 0}, {1, 0}, {2, 0.5}, {3, 0.5}, h0, h1), 1.0);
  // A straight Bezier never runs across its own direction.
  EXPECT_EQ(tangent({0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 0}, {0, 1}), -1.0);

  const DPoint p0{1, 2}, p1{3, 7}, p2{-4, 5}, p3{6, -1};
  expect_point(trace_bezier(0, p0, p1, p2, p3), 1, 2, 0);
  expect_point(trace_bezier(1, p0, p1, p2, p3), 6, -1, 0);
  const DPoint mid = trace_bezier(0.5, p0, p1, p2, p3);
  expect_point(mid, (1 + 3 * 3 + 3 * -4 + 6) / 8.0, (2 + 3 * 7 + 3 * 5 - 1) / 8.0);
}

// The weights are 3*((s*s)*t) and 3*((t*t)*s), summed left to right. Grouped as
// (3*t)*(s*s) and (3*s)*(t*t) they differ in the last bit at these t (the second
// weight at 1/3, the first at 1/7), and joins hinge on such bits.
TEST(BezierHelpers, TraceBezierIsBitExact) {
  const DPoint p0{0, 0}, p1{0, 1}, p2{1, 1}, p3{1, 0};
  const DPoint third = trace_bezier(1.0 / 3, p0, p1, p2, p3);
  EXPECT_EQ(third.X, 0.2592592592592593);  // the other grouping gives 0.25925925925925924
  EXPECT_EQ(third.Y, 0.66666666666666674);
  const DPoint seventh = trace_bezier(1.0 / 7, p0, p1, p2, p3);
  EXPECT_EQ(seventh.X, 0.055393586005830907);
  EXPECT_EQ(seventh.Y, 0.36734693877551028);  // the other grouping gives 0.36734693877551022
}

privPath octagon_path() {
  privPath pp;
  EXPECT_EQ(privcurve_init(pp.Curve, 8), 0);
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 8; k++) {
    const double angle = k * 45 * pi / 180;
    pp.Curve.Vertex[k] = {10 * std::cos(angle), 10 * std::sin(angle)};
  }
  smooth(pp.Curve, 1.0);
  return pp;
}

TEST(OptiCurve, OctagonJoinsIntoFourSegments) {
  FitContext ctx;
  privPath pp = octagon_path();
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(pp.Curve.Tag[k], TagCurveTo);
    EXPECT_NEAR(pp.Curve.Alpha0[k], k % 2 == 0 ? 0.8781 : 0.6895, 5e-5) << k;
  }

  for (double tol : {0.18, 0.2, 0.5}) {
    SCOPED_TRACE(::testing::Message() << "tolerance " << tol);
    privPath joined = octagon_path();
    ASSERT_EQ(opticurve(joined, tol, ctx), 0);
    const privCurve& oc = joined.Ocurve;
    ASSERT_EQ(oc.N, 4);
    EXPECT_EQ(oc.Alphacurve, 1);
    const double beta[] = {0.8536, 0.1464, 0.8536, 0.1464};
    const DPoint vertex[] = {{0, 24.1421}, {-10, 0}, {0, -24.1421}, {10, 0}};
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(oc.Tag[i], TagCurveTo);
      EXPECT_NEAR(oc.Beta[i], beta[i], 5e-5) << i;
      expect_point(oc.Vertex[i], vertex[i].X, vertex[i].Y, 5e-5);
    }
    // The chain keeps a segment end at the end of segment 0.
    EXPECT_EQ(oc.C[3][2].X, joined.Curve.C[0][2].X);
    EXPECT_EQ(oc.C[3][2].Y, joined.Curve.C[0][2].Y);
  }

  privPath kept = octagon_path();
  ASSERT_EQ(opticurve(kept, 0.15, ctx), 0);
  EXPECT_EQ(kept.Ocurve.N, 8);
}

TEST(OptiCurve, NothingJoinedRotatesByOne) {
  FitContext ctx;
  privPath pixel = make_path(kPixel);
  fit_polygon(pixel);
  smooth(pixel.Curve, 1.0);
  ASSERT_EQ(opticurve(pixel, 0.2, ctx), 0);
  const privCurve& c = pixel.Curve;
  const privCurve& oc = pixel.Ocurve;
  ASSERT_EQ(oc.N, 4);
  for (std::int64_t i = 0; i < 4; i++) {
    const std::int64_t j = (i + 1) % 4;
    EXPECT_EQ(oc.Tag[i], c.Tag[j]);
    for (int p = 0; p < 3; p++) {
      EXPECT_EQ(oc.C[i][p].X, c.C[j][p].X);
      EXPECT_EQ(oc.C[i][p].Y, c.C[j][p].Y);
    }
    EXPECT_EQ(oc.Vertex[i].X, c.Vertex[j].X);
    EXPECT_EQ(oc.Vertex[i].Y, c.Vertex[j].Y);
    EXPECT_EQ(oc.Alpha[i], c.Alpha[j]);
    EXPECT_EQ(oc.Alpha0[i], c.Alpha0[j]);
    EXPECT_EQ(oc.Beta[i], 0.5);
  }
}

TEST(OptiCurve, CornersAreNeverJoined) {
  FitContext ctx;
  privPath pp = make_path(block_boundary(8, 8));
  fit_polygon(pp);
  smooth(pp.Curve, 1.0);
  ASSERT_EQ(opticurve(pp, 10.0, ctx), 0);
  ASSERT_EQ(pp.Ocurve.N, 4);
  for (std::int64_t i = 0; i < 4; i++) EXPECT_EQ(pp.Ocurve.Tag[i], TagCorner);

  // A full loop and a run starting at a corner are rejected outright.
  std::vector<std::int64_t> convexity(4, 0);
  std::vector<double> area(5, 0.0);
  opti_t o;
  EXPECT_EQ(opti_penalty(pp, 1, 1, o, 10.0, convexity, area), 1);
  EXPECT_EQ(opti_penalty(pp, 0, 2, o, 10.0, convexity, area), 1);
}

// ---------------------------------------------------------------------------

struct Recorder {
  std::vector<double> values;
  static void callback(double v, void* data) { static_cast<Recorder*>(data)->values.push_back(v); }
};

struct OwnedList {
  std::vector<std::unique_ptr<Path>> paths;
  Path* head() const { return paths.empty() ? nullptr : paths.front().get(); }
  void add(const std::vector<IPoint>& pts, Sign sign) {
    auto p = std::make_unique<Path>();
    EXPECT_TRUE(testing::set_outline(*p, pts));
    p->Sign = sign;
    if (!paths.empty()) PathLinks::next(paths.back().get()) = p.get();
    paths.push_back(std::move(p));
  }
};

// A curve's tags and segments, copied out of whatever holds them.
struct CurveCopy {
  std::vector<SegmentTag> tag;
  std::vector<DPoint> points;  // three a segment

  static CurveCopy of(const Curve& c) {
    CurveCopy copy;
    copy.tag.assign(c.Tag.begin(), c.Tag.end());
    for (const Segment& s : c.C) copy.points.insert(copy.points.end(), s.begin(), s.end());
    return copy;
  }
  static CurveCopy of(const privCurve& c) { return of(Curve{c.N, c.Tag, c.C}); }
  friend bool operator==(const CurveCopy& a, const CurveCopy& b) {
    return a.tag == b.tag &&
           std::equal(a.points.begin(), a.points.end(), b.points.begin(), b.points.end(),
                      [](DPoint p, DPoint q) { return p.X == q.X && p.Y == q.Y; });
  }
};

// The final curve of `pts` from the stages run one by one on a record of its own.
CurveCopy staged_curve(const std::vector<IPoint>& pts, Sign sign, bool optimised) {
  FitContext ctx;
  privPath pp = make_path(pts);
  fit_polygon(pp);
  if (sign == Sign::Minus) reverse(pp.Curve);
  smooth(pp.Curve, 1.0);
  if (!optimised) return CurveCopy::of(pp.Curve);
  EXPECT_EQ(opticurve(pp, 0.2, ctx), 0);
  return CurveCopy::of(pp.Ocurve);
}

TEST(ProcessPath, FinalCurvesAndReversal) {
  OwnedList list;
  list.add(kTwoPixels, Sign::Plus);
  list.add(kPixel, Sign::Minus);

  Config cfg = DefaultConfig();
  cfg.OptiCurve = false;
  ASSERT_EQ(process_path(list.head(), cfg, nullptr), 0);

  // Without optimisation, a segment for every vertex of the polygon.
  const Path& outline = *list.paths[0];
  privPath polygon = make_path(kTwoPixels);
  fit_polygon(polygon);
  EXPECT_EQ(outline.Curve.N, polygon.M);
  EXPECT_EQ(CurveCopy::of(outline.Curve), staged_curve(kTwoPixels, Sign::Plus, false));

  // The hole's vertices run the other way round, (1,0), (1,1), (0,1), (0,0), so its
  // segments end at the midpoints of the edges in that order.
  const Path& hole = *list.paths[1];
  ASSERT_EQ(hole.Curve.N, 4);
  const DPoint ends[] = {{1, 0.5}, {0.5, 1}, {0, 0.5}, {0.5, 0}};
  for (int i = 0; i < 4; i++) expect_point(hole.Curve.C[i][2], ends[i].X, ends[i].Y);

  // The public curve views the arrays its path keeps.
  EXPECT_TRUE(hole.Priv->Fitted);
  EXPECT_EQ(hole.Curve.Tag.data(), hole.Priv->Final.Tag().data());
  EXPECT_EQ(hole.Curve.C.data(), hole.Priv->Final.C().data());

  cfg.OptiCurve = true;
  OwnedList again;
  again.add(kTwoPixels, Sign::Minus);
  ASSERT_EQ(process_path(again.head(), cfg, nullptr), 0);
  EXPECT_EQ(CurveCopy::of(again.paths[0]->Curve), staged_curve(kTwoPixels, Sign::Minus, true));
}

TEST(FitPath, CurvesOutliveTheWorkingRecord) {
  // Paths fitted one after another in one working record, among them one long enough to
  // have the record given back afterwards: each keeps its own curve, unchanged while the
  // later ones are fitted and after the record is gone, and no more of its points than
  // it had.
  const std::vector<std::vector<IPoint>> shapes = {
      block_boundary(3, 3), kTwoPixels, block_boundary(1100, 1000), kPixel, block_boundary(40, 7)};
  for (const bool opticurve : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "opticurve " << opticurve);
    Config cfg = DefaultConfig();
    cfg.OptiCurve = opticurve;
    OwnedList list;
    for (const auto& pts : shapes) list.add(pts, Sign::Plus);

    std::vector<CurveCopy> fitted;
    {
      FitContext ctx;
      for (const auto& p : list.paths) {
        ASSERT_EQ(fit_path(*p, cfg, ctx), 0);
        fitted.push_back(CurveCopy::of(p->Curve));
      }
      for (std::size_t i = 0; i < shapes.size(); i++) {
        EXPECT_EQ(CurveCopy::of(list.paths[i]->Curve), fitted[i]) << "path " << i;
      }
    }
    for (std::size_t i = 0; i < shapes.size(); i++) {
      EXPECT_EQ(CurveCopy::of(list.paths[i]->Curve), fitted[i]) << "path " << i;
      EXPECT_EQ(fitted[i], staged_curve(shapes[i], Sign::Plus, opticurve)) << "path " << i;
    }
    for (std::size_t i = 0; i < shapes.size(); i++) {
      EXPECT_EQ(list.paths[i]->Priv->Outline.Size(), list.paths[i]->Priv->Len) << "path " << i;
    }
  }
}

TEST(ProcessPath, BitExactHole) {
  // A hole of 22 points with a corner, clamped curves, a vertex taken from the edge of
  // its unit square and, with optimisation, one joined run. The expected bits were
  // worked out separately in plain double arithmetic, operand by operand.
  const std::vector<IPoint> pts = {{17, 19}, {17, 18}, {16, 18}, {16, 17}, {16, 16}, {17, 16},
                                   {17, 17}, {17, 18}, {18, 18}, {18, 17}, {19, 17}, {19, 16},
                                   {20, 16}, {20, 15}, {21, 15}, {21, 16}, {20, 16}, {20, 17},
                                   {19, 17}, {19, 18}, {18, 18}, {18, 19}};
  struct Seg {
    SegmentTag tag;
    Segment c;
  };
  const Seg s0 = {TagCurveTo,
                  {{{0x1.18fb31f165f27p+4, 0x1.3000000000000p+4},
                    {0x1.28c19d6e63c1cp+4, 0x1.1fccccccccccdp+4},
                    {0x1.39852bc31711ap+4, 0x1.0c00000000000p+4}}}};
  const Seg s1 = {TagCorner,
                  {{{0, 0},
                    {0x1.5800000000000p+4, 0x1.d000000000000p+3},
                    {0x1.3400000000000p+4, 0x1.067ad43ce8ee6p+4}}}};
  const Seg s2 = {TagCurveTo,
                  {{{0x1.1addf17ab0f6dp+4, 0x1.1bc24b7af4c96p+4},
                    {0x1.1000000000000p+4, 0x1.1e938a160638dp+4},
                    {0x1.1000000000000p+4, 0x1.0fd029923e43bp+4}}}};
  const Seg s3 = {TagCurveTo,
                  {{{0x1.1000000000000p+4, 0x1.042ebd5fad15fp+4},
                    {0x1.0badd489c8482p+4, 0x1.fdf9ac41c4c51p+3},
                    {0x1.0665d84ea0a04p+4, 0x1.0444d25c0a0a6p+4}}}};
  const Seg s4 = {TagCurveTo,
                  {{{0x1.011ddc1378f87p+4, 0x1.098cce9731b24p+4},
                    {0x1.018aa3c9ae5c4p+4, 0x1.158cce9731b24p+4},
                    {0x1.0757941c6c9a9p+4, 0x1.1eef7d06b4b51p+4}}}};
  const Seg s5 = {TagCurveTo,
                  {{{0x1.0d24846f2ad8ep+4, 0x1.28522b7637b7ep+4},
                    {0x1.13f29d3060258p+4, 0x1.3000000000000p+4},
                    {0x1.1676e790e30c0p+4, 0x1.3000000000000p+4}}}};
  const Seg joined = {TagCurveTo,
                      {{{0x1.fbba1df1b4ac4p+3, 0x1.0ccd9bb1d0549p+4},
                        {0x1.0acb6fe4c615dp+4, 0x1.3000000000000p+4},
                        {0x1.1676e790e30c0p+4, 0x1.3000000000000p+4}}}};
  struct Case {
    bool opticurve;
    std::vector<Seg> want;
  };
  // The optimised chain is walked back from the end of segment 0, so it starts one
  // segment later.
  const std::vector<Case> cases = {{false, {s0, s1, s2, s3, s4, s5}},
                                   {true, {s1, s2, s3, joined, s0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "opticurve " << c.opticurve);
    OwnedList list;
    list.add(pts, Sign::Minus);
    Config cfg = DefaultConfig();
    cfg.OptiCurve = c.opticurve;
    ASSERT_EQ(process_path(list.head(), cfg, nullptr), 0);
    const Curve& got = list.paths[0]->Curve;
    ASSERT_EQ(got.N, static_cast<std::int64_t>(c.want.size()));
    for (std::size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(got.Tag[i], c.want[i].tag) << "segment " << i;
      for (int p = 0; p < 3; p++) {
        EXPECT_EQ(got.C[i][p].X, c.want[i].c[p].X) << "segment " << i << " point " << p;
        EXPECT_EQ(got.C[i][p].Y, c.want[i].c[p].Y) << "segment " << i << " point " << p;
      }
    }
  }
}

TEST(ProcessPath, ProgressCountsPoints) {
  Recorder rec;
  progressState progress;
  progress.Callback = &Recorder::callback;
  progress.Data = &rec;

  OwnedList list;
  list.add(kTwoPixels, Sign::Plus);  // 6 points
  list.add(kPixel, Sign::Plus);      // 4 points
  ASSERT_EQ(process_path(list.head(), DefaultConfig(), &progress), 0);
  EXPECT_EQ(rec.values, (std::vector<double>{0.6, 1.0, 1.0}));

  Recorder empty;
  progress.Data = &empty;
  progress.LastValue = 0;
  ASSERT_EQ(process_path(nullptr, DefaultConfig(), &progress), 0);
  EXPECT_EQ(empty.values, (std::vector<double>{1.0}));
}

TEST(ProcessPath, StageFailureStopsTheList) {
  OwnedList list;
  list.add(kPixel, Sign::Plus);
  list.add({}, Sign::Plus);  // an empty record cannot be fitted
  list.add(kTwoPixels, Sign::Plus);
  EXPECT_EQ(process_path(list.head(), DefaultConfig(), nullptr), 1);
  EXPECT_GT(list.paths[0]->Curve.N, 0);
  EXPECT_EQ(list.paths[1]->Curve.N, 0);
  EXPECT_EQ(list.paths[2]->Curve.N, 0);
}

TEST(Stop, EveryLongStageGivesUpWhenAsked) {
  std::atomic<bool> stop{true};
  FitContext asked(StopCheck{&stop, nullptr}, nullptr);
  FitContext ctx;
  privPath pp = make_path(block_boundary(40, 30));
  ASSERT_EQ(calc_sums(pp), 0);
  EXPECT_EQ(calc_lon(pp, asked), 1);
  ASSERT_EQ(calc_lon(pp, ctx), 0);
  EXPECT_EQ(bestpolygon(pp, asked), 1);
  ASSERT_EQ(bestpolygon(pp, ctx), 0);
  ASSERT_EQ(adjust_vertices(pp, ctx), 0);
  smooth(pp.Curve, 1.0);
  EXPECT_EQ(opticurve(pp, 0.2, asked), 1);
  EXPECT_EQ(opticurve(pp, 0.2, ctx), 0);

  // The pipeline fits nothing more once asked, and says so.
  OwnedList list;
  list.add(kTwoPixels, Sign::Plus);
  list.add(kPixel, Sign::Plus);
  Config cfg = DefaultConfig();
  cfg.Progress.Stop = &stop;
  EXPECT_EQ(process_path(list.head(), cfg, nullptr), 1);
  EXPECT_EQ(list.paths[0]->Curve.N, 0);
  EXPECT_EQ(list.paths[1]->Curve.N, 0);
}

}  // namespace
}  // namespace arvelin::detail
