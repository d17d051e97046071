#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "arvelin/centreline.h"
#include "arvelin/trace.h"
#include "centreline/stroke_fitting.h"
#include "centreline/strokes.h"
#include "fitting/fitting_context.h"
#include "support/xorshift.h"

namespace arvelin::detail {
namespace {

Config config(double alphamax, bool opticurve = true) {
  Config c = DefaultConfig();
  c.AlphaMax = alphamax;
  c.OptiCurve = opticurve;
  return c;
}

StrokePath fit(const Stroke& stroke, const Config& param) {
  FitContext ctx;
  StrokePath out;
  EXPECT_EQ(fit_stroke(stroke, param, ctx, out), StrokeFit::Drawn);
  return out;
}

// Pixel centres of the pixels (x, y) given.
Stroke stroke_through(const std::vector<std::pair<int, int>>& pixels, bool closed = false) {
  Stroke s;
  for (auto [x, y] : pixels) s.Points.push_back({x + 0.5, y + 0.5});
  s.Closed = closed;
  s.Width = 3;
  return s;
}

// The pixels of a digital line from (x0, y0) to (x1, y1), a king's move apart.
std::vector<std::pair<int, int>> digital_line(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> px;
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int t = 0; t <= steps; t++) {
    px.emplace_back(x0 + static_cast<int>(std::lround((x1 - x0) * double(t) / steps)),
                    y0 + static_cast<int>(std::lround((y1 - y0) * double(t) / steps)));
  }
  return px;
}

// The pixels of the boundary ring of a square of side `side` from (x0, y0), counter-clockwise
// from its lower-left corner, without repeating it.
std::vector<std::pair<int, int>> square_ring(int x0, int y0, int side) {
  std::vector<std::pair<int, int>> px;
  for (int i = 0; i < side; i++) px.emplace_back(x0 + i, y0);
  for (int i = 0; i < side; i++) px.emplace_back(x0 + side, y0 + i);
  for (int i = 0; i < side; i++) px.emplace_back(x0 + side - i, y0 + side);
  for (int i = 0; i < side; i++) px.emplace_back(x0, y0 + side - i);
  return px;
}

// The pixels along a circle of radius r about (cx, cy) from angle a0 to a1, a king's move
// apart.
std::vector<std::pair<int, int>> arc(double cx, double cy, double r, double a0, double a1) {
  std::vector<std::pair<int, int>> px;
  const int n = static_cast<int>(std::ceil(std::fabs(a1 - a0) * r * 4));
  for (int i = 0; i <= n; i++) {
    const double a = a0 + (a1 - a0) * i / n;
    const std::pair<int, int> p{static_cast<int>(std::floor(cx + r * std::cos(a))),
                                static_cast<int>(std::floor(cy + r * std::sin(a)))};
    if (px.empty() || px.back() != p) px.push_back(p);
  }
  return px;
}

// True corners: a corner segment whose corner is not its end (a straight line has both).
std::vector<DPoint> corners(const StrokePath& s) {
  std::vector<DPoint> out;
  for (std::size_t i = 0; i < s.Tag.size(); i++) {
    if (s.Tag[i] == TagCorner && (s.C[i][1].X != s.C[i][2].X || s.C[i][1].Y != s.C[i][2].Y)) {
      out.push_back(s.C[i][1]);
    }
  }
  return out;
}

std::int64_t curves(const StrokePath& s) {
  return std::count(s.Tag.begin(), s.Tag.end(), TagCurveTo);
}

// Points along every segment, eight to a segment.
std::vector<DPoint> samples(const StrokePath& s) {
  std::vector<DPoint> out;
  DPoint from = s.Start;
  for (const Segment& c : s.C) {
    for (int k = 1; k <= 8; k++) {
      const double t = k / 8.0;
      const double u = 1 - t;
      if (&c == &s.C.front() && k == 1) out.push_back(from);
      out.push_back({u * u * u * from.X + 3 * u * u * t * c[0].X + 3 * u * t * t * c[1].X +
                         t * t * t * c[2].X,
                     u * u * u * from.Y + 3 * u * u * t * c[0].Y + 3 * u * t * t * c[1].Y +
                         t * t * t * c[2].Y});
    }
    from = c[2];
  }
  return out;
}

DPoint end_of(const StrokePath& s) {
  return s.C.empty() ? s.Start : s.C.back()[2];
}

TEST(OpenStrokeFit, StraightStrokeIsOneLineBetweenItsFixedEnds) {
  struct Case {
    int x0, y0, x1, y1;
  };
  for (const Case c : {Case{0, 3, 9, 3}, Case{2, 1, 2, 30}, Case{0, 0, 40, 13}, Case{5, 5, 25, 25},
                       Case{30, 2, 1, 11}}) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
    const StrokePath s = fit(stroke_through(digital_line(c.x0, c.y0, c.x1, c.y1)), config(1.0));
    ASSERT_EQ(s.Tag.size(), 1u);
    EXPECT_EQ(s.Tag[0], TagCorner);
    EXPECT_FALSE(s.Closed);
    EXPECT_EQ(s.Width, 3);
    EXPECT_DOUBLE_EQ(s.Start.X, c.x0 + 0.5);
    EXPECT_DOUBLE_EQ(s.Start.Y, c.y0 + 0.5);
    EXPECT_DOUBLE_EQ(s.C[0][1].X, c.x1 + 0.5);
    EXPECT_DOUBLE_EQ(s.C[0][1].Y, c.y1 + 0.5);
    EXPECT_DOUBLE_EQ(s.C[0][2].X, c.x1 + 0.5);
    EXPECT_DOUBLE_EQ(s.C[0][2].Y, c.y1 + 0.5);
  }
}

TEST(OpenStrokeFit, StepsLongerThanAPixelAreFilledIn) {
  // Every other point of a line: the same single line as the whole one.
  std::vector<std::pair<int, int>> sparse;
  for (int x = 0; x <= 20; x += 3) sparse.emplace_back(x, 4);
  const StrokePath s = fit(stroke_through(sparse), config(1.0));
  ASSERT_EQ(s.Tag.size(), 1u);
  EXPECT_DOUBLE_EQ(s.C[0][2].X, 18.5);
}

TEST(OpenStrokeFit, SquareOpenedAtACornerKeepsTheClosedFitsCorners) {
  const std::vector<std::pair<int, int>> ring = square_ring(3, 4, 12);
  for (const bool opticurve : {true, false}) {
    const StrokePath closed = fit(stroke_through(ring, true), config(1.0, opticurve));
    const StrokePath open = fit(stroke_through(ring, false), config(1.0, opticurve));
    EXPECT_TRUE(closed.Closed);
    EXPECT_EQ(curves(closed), 0);
    EXPECT_EQ(curves(open), 0);
    const std::vector<DPoint> cc = corners(closed);
    const std::vector<DPoint> oc = corners(open);
    ASSERT_EQ(cc.size(), 4u);
    // The corner the path was opened at is its two ends.
    ASSERT_EQ(oc.size(), 3u);
    for (const DPoint p : oc) {
      EXPECT_TRUE(
          std::any_of(cc.begin(), cc.end(), [&](DPoint q) { return q.X == p.X && q.Y == p.Y; }))
          << p.X << "," << p.Y;
    }
    EXPECT_DOUBLE_EQ(open.Start.X, 3.5);
    EXPECT_DOUBLE_EQ(open.Start.Y, 4.5);
    EXPECT_DOUBLE_EQ(end_of(open).X, 3.5);
    EXPECT_DOUBLE_EQ(end_of(open).Y, 5.5);
    EXPECT_DOUBLE_EQ(end_of(closed).X, closed.Start.X);
    EXPECT_DOUBLE_EQ(end_of(closed).Y, closed.Start.Y);
  }
}

TEST(OpenStrokeFit, ArcFollowsTheCornerRule) {
  const std::vector<std::pair<int, int>> px = arc(0, 0, 30.0, 0.2, 2.4);
  const Stroke s = stroke_through(px);
  for (const bool opticurve : {true, false}) {
    SCOPED_TRACE(opticurve);
    const StrokePath smooth = fit(s, config(1.0, opticurve));
    EXPECT_TRUE(corners(smooth).empty());
    EXPECT_GT(curves(smooth), 0);
    const StrokePath sharp = fit(s, config(0.0, opticurve));
    EXPECT_EQ(curves(sharp), 0);
    EXPECT_GT(corners(sharp).size(), 2u);
    for (const StrokePath* f : {&smooth, &sharp}) {
      EXPECT_DOUBLE_EQ(f->Start.X, px.front().first + 0.5);
      EXPECT_DOUBLE_EQ(f->Start.Y, px.front().second + 0.5);
      EXPECT_DOUBLE_EQ(end_of(*f).X, px.back().first + 0.5);
      EXPECT_DOUBLE_EQ(end_of(*f).Y, px.back().second + 0.5);
    }
  }
  // Joining takes fewer segments, and every joined end stays on the arc.
  const StrokePath joined = fit(s, config(1.0, true));
  const StrokePath unjoined = fit(s, config(1.0, false));
  EXPECT_LT(joined.Tag.size(), unjoined.Tag.size());
  for (const Segment& c : joined.C) {
    EXPECT_NEAR(std::hypot(c[2].X, c[2].Y), 30.0, 1.0);
  }
}

TEST(OpenStrokeFit, LoopsKeepToTheMiddleOfTheirStroke) {
  // Circles of pixels: loops of curves that keep to the circle through the pixel centres,
  // with no lean to one side along the diagonals and no kinks.
  for (const double radius : {20.0, 27.6, 41.3}) {
    SCOPED_TRACE(radius);
    std::vector<std::pair<int, int>> px = arc(60, 60, radius, 0, 2 * std::numbers::pi);
    px.pop_back();
    if (px.back() == px.front()) px.pop_back();
    const StrokePath s = fit(stroke_through(px, true), config(1.0));
    EXPECT_TRUE(s.Closed);
    EXPECT_TRUE(corners(s).empty());
    // Along the curves, not only at their ends (which are the middles of polygon edges).
    double sum = 0;
    double worst = 0;
    const std::vector<DPoint> along = samples(s);
    for (const DPoint p : along) {
      const double r = std::hypot(p.X - 60, p.Y - 60);
      sum += r;
      worst = std::max(worst, std::fabs(r - radius));
    }
    EXPECT_NEAR(sum / static_cast<double>(along.size()), radius, 0.3);
    EXPECT_LT(worst, 0.7);
  }
}

TEST(OpenStrokeFit, ThinnedRingsStayConvex) {
  // A ring as thinning leaves it (long runs along the axes and the diagonals), as steps
  // 0..7 counter-clockwise from +x. Its fit is a convex loop: it turns one way throughout,
  // with no kink where a diagonal run meets a straight one.
  const std::string steps =
      "0000000000000010010101011101211121212122122222222222223223232323332343334343434434444444"
      "444444454454545554555655565656656666666666666667667676777677077770707007";
  const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  std::vector<std::pair<int, int>> px = {{32, 12}};
  for (const char c : steps) {
    px.emplace_back(px.back().first + dx[c - '0'], px.back().second + dy[c - '0']);
  }
  ASSERT_EQ(px.back(), px.front());
  px.pop_back();
  for (const bool opticurve : {true, false}) {
    SCOPED_TRACE(opticurve);
    const StrokePath s = fit(stroke_through(px, true), config(1.0, opticurve));
    const std::vector<DPoint> along = samples(s);
    int left = 0;
    int right = 0;
    for (std::size_t k = 2; k < along.size(); k++) {
      const DPoint a = along[k - 2];
      const DPoint b = along[k - 1];
      const DPoint c = along[k];
      const double turn = (b.X - a.X) * (c.Y - b.Y) - (b.Y - a.Y) * (c.X - b.X);
      if (turn > 1e-9) left++;
      if (turn < -1e-9) right++;
    }
    EXPECT_GT(left, 0);
    EXPECT_EQ(right, 0);
  }
}

TEST(OpenStrokeFit, DotsAndEmptyStrokes) {
  Stroke dot = stroke_through({{7, 9}});
  dot.Width = 5;
  const StrokePath d = fit(dot, config(1.0));
  EXPECT_TRUE(d.Tag.empty());
  EXPECT_DOUBLE_EQ(d.Start.X, 7.5);
  EXPECT_DOUBLE_EQ(d.Start.Y, 9.5);
  EXPECT_EQ(d.Width, 5);
  // A dot between pixel centres stays where it is.
  Stroke between;
  between.Points = {{7.25, 9.8}};
  between.Width = 4;
  const StrokePath b = fit(between, config(1.0));
  EXPECT_DOUBLE_EQ(b.Start.X, 7.25);
  EXPECT_DOUBLE_EQ(b.Start.Y, 9.8);
  // The same point twice is a dot too.
  EXPECT_TRUE(fit(stroke_through({{7, 9}, {7, 9}}), config(1.0)).Tag.empty());

  FitContext ctx;
  StrokePath out;
  Stroke nothing;
  nothing.Points = {{std::nan(""), 1.0}};
  EXPECT_EQ(fit_stroke(nothing, config(1.0), ctx, out), StrokeFit::Empty);
}

// Whatever the points (random walks that wander back over themselves, loops that fold
// back on a line), every stroke is drawn with finite numbers, an open one from its first
// point to its last and a loop back to where it starts.
TEST(OpenStrokeFit, RandomWalksGiveFiniteStrokesWithTheirEnds) {
  XorShift rng(7);
  auto finite = [](DPoint p) { return std::isfinite(p.X) && std::isfinite(p.Y); };
  FitContext ctx;
  for (int round = 0; round < 400; round++) {
    std::vector<std::pair<int, int>> px = {{50, 50}};
    const auto length = static_cast<int>(2 + rng.below(round % 4 == 0 ? 400 : 40));
    for (int i = 0; i < length; i++) {
      const int dx = static_cast<int>(rng.below(3)) - 1;
      const int dy = static_cast<int>(rng.below(3)) - 1;
      px.emplace_back(px.back().first + dx, px.back().second + dy);
    }
    const bool closed = round % 3 == 0;
    const Stroke stroke = stroke_through(px, closed);
    for (const double alphamax : {0.0, 1.0, 1.4}) {
      StrokePath out;
      ASSERT_EQ(fit_stroke(stroke, config(alphamax, round % 2 == 0), ctx, out), StrokeFit::Drawn);
      ASSERT_EQ(out.Tag.size(), out.C.size());
      EXPECT_TRUE(finite(out.Start));
      for (const Segment& c : out.C) {
        for (const DPoint p : c) EXPECT_TRUE(finite(p)) << round;
      }
      if (out.C.empty()) continue;
      if (out.Closed) {
        EXPECT_EQ(end_of(out).X, out.Start.X);
        EXPECT_EQ(end_of(out).Y, out.Start.Y);
      } else {
        EXPECT_DOUBLE_EQ(out.Start.X, px.front().first + 0.5);
        EXPECT_DOUBLE_EQ(out.Start.Y, px.front().second + 0.5);
        EXPECT_DOUBLE_EQ(end_of(out).X, px.back().first + 0.5) << round;
        EXPECT_DOUBLE_EQ(end_of(out).Y, px.back().second + 0.5) << round;
      }
    }
  }
  // A loop that folds back on a straight line encloses nothing, and is still drawn.
  const StrokePath folded = fit(stroke_through({{0, 0}, {1, 0}, {2, 0}}, true), config(1.0));
  EXPECT_FALSE(folded.C.empty());
}

}  // namespace
}  // namespace arvelin::detail
