/*
 * Draws small synthetic pictures into bitmaps, runs the stroke search on them and compares the
 * strokes and the leftover Wide bitmap with what was drawn. The tests of whole pictures go from a
 * drawing helper through search() to checks on stroke count, width and position, or on which
 * pixels a stroke covers. The two stage tests skip the search and run the distance transform and
 * the thinning directly on random cells, checking them against brute force and flood fill.
 * Coordinates are continuous, with the centre of pixel (x, y) at (x + 0.5, y + 0.5). Random input
 * comes from fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "arvelin/bitmap.h"
#include "centreline/distance_transform.h"
#include "centreline/grid.h"
#include "centreline/strokes.h"
#include "centreline/thinning.h"

namespace {

using arvelin::Bitmap;
using arvelin::DPoint;
using arvelin::NewBitmap;
using arvelin::detail::FindStrokes;
using arvelin::detail::Grid;
using arvelin::detail::Stroke;
using arvelin::detail::StrokeConf;
using arvelin::detail::StrokeSearch;

Bitmap blank(std::int64_t w, std::int64_t h) {
  return *NewBitmap(w, h);
}

// Sets every pixel whose centre lies within `width` / 2 of the segment from a to b.
void line(Bitmap& bm, DPoint a, DPoint b, double width) {
  const double r = width / 2;
  for (std::int64_t y = 0; y < bm.H; ++y) {
    for (std::int64_t x = 0; x < bm.W; ++x) {
      const double px = static_cast<double>(x) + 0.5, py = static_cast<double>(y) + 0.5;
      const double dx = b.X - a.X, dy = b.Y - a.Y;
      const double len2 = dx * dx + dy * dy;
      // t is the position along a to b of the point nearest to the pixel centre. A segment of zero
      // length would divide by zero, so it takes t = 0 and gives a disc around a.
      double t = len2 == 0 ? 0 : ((px - a.X) * dx + (py - a.Y) * dy) / len2;
      // Clamping t to the segment makes pixels beyond an end measure to that end point, which
      // gives the line round caps.
      t = std::clamp(t, 0.0, 1.0);
      const double ex = a.X + t * dx - px, ey = a.Y + t * dy - py;
      // The bound is inclusive, so a line on whole coordinates can cover one more pixel than its
      // width. A vertical line at x = 15 of width 3 takes the centres 13.5, 14.5, 15.5 and 16.5,
      // which is four columns.
      if (ex * ex + ey * ey <= r * r) bm.Put(x, y, true);
    }
  }
}

// The ranges are half open: x1 and y1 are not drawn. rect(bm, 10, 20, 50, 21) is one row of 40
// pixels, and its middle lies at y = 20.5.
void rect(Bitmap& bm, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  for (std::int64_t y = y0; y < y1; ++y) {
    for (std::int64_t x = x0; x < x1; ++x) bm.Put(x, y, true);
  }
}

// Pixels whose centre lies between radii r0 and r1 of c.
void ring(Bitmap& bm, DPoint c, double r0, double r1) {
  for (std::int64_t y = 0; y < bm.H; ++y) {
    for (std::int64_t x = 0; x < bm.W; ++x) {
      const double d =
          std::hypot(static_cast<double>(x) + 0.5 - c.X, static_cast<double>(y) + 0.5 - c.Y);
      // With r0 = 0 the lower bound holds for each pixel, so the same helper also draws the filled
      // discs used as dots and blobs.
      if (d >= r0 && d <= r1) bm.Put(x, y, true);
    }
  }
}

StrokeSearch search(const Bitmap& bm, StrokeConf conf = {}) {
  StrokeSearch out;
  const arvelin::Error error = FindStrokes(bm, conf, out);
  // An ASSERT needs a function returning void, so a failed search is only recorded here and the
  // caller goes on with whatever `out` holds.
  EXPECT_FALSE(error) << error.Message();
  return out;
}

double distance(DPoint a, DPoint b) {
  return std::hypot(a.X - b.X, a.Y - b.Y);
}

// Stroke ends that are not on another stroke: the free ends of the drawing.
int free_ends(const std::vector<Stroke>& strokes) {
  int ends = 0;
  for (std::size_t s = 0; s < strokes.size(); ++s) {
    const Stroke& stroke = strokes[s];
    // A closed stroke has no ends and a dot has a single point, so neither adds free ends. That is
    // why the dot drawings expect 0.
    if (stroke.Closed || stroke.Points.size() < 2) continue;
    for (const DPoint end : {stroke.Points.front(), stroke.Points.back()}) {
      bool joined = false;
      for (std::size_t o = 0; o < strokes.size() && !joined; ++o) {
        // An end is at distance 0 from its own stroke's points, so without this skip it would
        // count as joined to itself.
        if (o == s) continue;
        for (const DPoint p : strokes[o].Points) {
          // The end is measured against the other stroke's points, not the segments between them,
          // so the result also depends on how densely points are spaced. The floor of 1.5 keeps
          // strokes of width 1 from needing an almost exact hit.
          if (distance(p, end) <= std::max(1.5, strokes[o].Width)) joined = true;
        }
      }
      if (!joined) ++ends;
    }
  }
  return ends;
}

// One row of the table below: how to draw the picture and what the search must find in it. Width
// and WidthTolerance hold for each stroke of the row, so a drawing that mixes widths needs a test
// of its own.
struct Drawing {
  std::string Name;
  std::function<void(Bitmap&)> Draw;
  int Strokes;
  int Closed;
  int FreeEnds;
  double Width;  // of every stroke
  double WidthTolerance;
};

TEST(CentrelineStrokes, SmallDrawingsHaveTheirTopologyAndWidths) {
  const std::vector<Drawing> drawings = {
      {"line width 1", [](Bitmap& bm) { rect(bm, 10, 20, 50, 21); }, 1, 0, 2, 1, 0.5},
      {"line width 2", [](Bitmap& bm) { rect(bm, 10, 20, 50, 22); }, 1, 0, 2, 2, 0.5},
      {"line width 3", [](Bitmap& bm) { rect(bm, 10, 19, 50, 22); }, 1, 0, 2, 3, 0.5},
      {"line width 7", [](Bitmap& bm) { rect(bm, 10, 17, 50, 24); }, 1, 0, 2, 7, 1},
      {"slanted line width 5",
       [](Bitmap& bm) {
         line(bm, {8, 10}, {52, 40}, 5);
       },
       1, 0, 2, 5, 1.2},
      {"slanted line width 1",
       [](Bitmap& bm) {
         line(bm, {6, 50}, {58, 14}, 1);
       },
       1, 0, 2, 1.5, 0.6},
      {"thin ring",
       [](Bitmap& bm) {
         ring(bm, {32, 32}, 20, 22.5);
       },
       1, 1, 0, 2.5, 1},
      {"L",
       [](Bitmap& bm) {
         // Both arms contain the corner square from 10 to 13. The corner must not split the line:
         // one stroke with two free ends is expected.
         rect(bm, 10, 10, 50, 13);
         rect(bm, 10, 10, 13, 50);
       },
       1, 0, 2, 3, 0.7},
      {"T",
       [](Bitmap& bm) {
         rect(bm, 10, 45, 54, 48);
         // The stem stops at y = 45, where the bar begins. The three free ends are the two of the
         // bar and the top of the stem; the stem's lower end counts as joined.
         rect(bm, 31, 8, 34, 45);
       },
       2, 0, 3, 3, 0.7},
      {"X",
       [](Bitmap& bm) {
         // Four arms meet here but two strokes are expected, so the arms must be paired up across
         // the crossing. Four separate arms would fail the count.
         line(bm, {8, 8}, {56, 56}, 3);
         line(bm, {8, 56}, {56, 8}, 3);
       },
       2, 0, 4, 3, 1.2},
      {"thick X",
       [](Bitmap& bm) {
         rect(bm, 4, 28, 60, 36);
         rect(bm, 28, 4, 36, 60);
       },
       2, 0, 4, 8, 1.2},
      // Its two junctions lie closer than the strokes are wide: one crossing.
      {"slanted thick X",
       [](Bitmap& bm) {
         line(bm, {4, 32}, {60, 32}, 7);
         line(bm, {20, 4}, {44, 60}, 7);
       },
       2, 0, 4, 7, 1.5},
      // A speck of background inside a thick stroke is no loop.
      {"thick line with a pinhole",
       [](Bitmap& bm) {
         rect(bm, 6, 28, 58, 37);
         bm.Put(30, 32, false);
       },
       1, 0, 2, 9, 1},
      // Bumps on the edge give spurs that must go.
      {"thick line with bumps",
       [](Bitmap& bm) {
         rect(bm, 6, 28, 58, 37);
         rect(bm, 20, 37, 22, 38);
         rect(bm, 35, 27, 36, 28);
         rect(bm, 44, 37, 45, 39);
       },
       1, 0, 2, 9, 1},
      {"ring",
       [](Bitmap& bm) {
         ring(bm, {32, 32}, 18, 21);
       },
       1, 1, 0, 3.5, 1},
      {"dot",
       [](Bitmap& bm) {
         ring(bm, {32, 32}, 0, 3.5);
       },
       1, 0, 0, 7, 1.5},
      {"small square dot", [](Bitmap& bm) { rect(bm, 30, 30, 32, 32); }, 1, 0, 0, 2, 0.5},
      {"dot of six pixels", [](Bitmap& bm) { rect(bm, 30, 30, 32, 33); }, 1, 0, 0, 2.8, 0.5},
      {"line from the border", [](Bitmap& bm) { rect(bm, 0, 20, 40, 23); }, 1, 0, 2, 3, 0.5},
      {"line along the border", [](Bitmap& bm) { rect(bm, 5, 0, 60, 3); }, 1, 0, 2, 3, 0.5},
  };
  for (const Drawing& d : drawings) {
    SCOPED_TRACE(d.Name);
    Bitmap bm = blank(64, 64);
    d.Draw(bm);
    const StrokeSearch found = search(bm);
    // This ends the whole test, so the drawings after a wrong count are not tried. The EXPECTs
    // below let the loop go on.
    ASSERT_EQ(static_cast<int>(found.Strokes.size()), d.Strokes);
    int closed = 0;
    for (const Stroke& s : found.Strokes) {
      closed += s.Closed ? 1 : 0;
      EXPECT_NEAR(s.Width, d.Width, d.WidthTolerance);
    }
    EXPECT_EQ(closed, d.Closed);
    EXPECT_EQ(free_ends(found.Strokes), d.FreeEnds);
    // Each word of Wide must be zero: in these drawings all ink belongs to strokes, even at width
    // 9, and nothing is left for outline tracing.
    EXPECT_EQ(std::count(found.Wide.Map.begin(), found.Wide.Map.end(), arvelin::Word{0}),
              static_cast<std::ptrdiff_t>(found.Wide.Map.size()));
  }
}

// Straight strokes: every centre point within half a pixel of the true middle, and the
// line reaches to within a stroke width of both ends.
TEST(CentrelineStrokes, StraightStrokesRunAlongTheMiddle) {
  struct Case {
    int Width;
    bool Vertical;
  };
  for (const Case c :
       {Case{1, false}, Case{3, false}, Case{4, true}, Case{7, false}, Case{9, true}}) {
    SCOPED_TRACE(c.Width);
    Bitmap bm = blank(80, 80);
    const std::int64_t lo = 30, hi = 30 + c.Width;
    if (c.Vertical) {
      rect(bm, lo, 6, hi, 74);
    } else {
      rect(bm, 6, lo, 74, hi);
    }
    const StrokeSearch found = search(bm);
    ASSERT_EQ(found.Strokes.size(), 1U);
    const Stroke& s = found.Strokes[0];
    // For width 3 the ink spans 30 to 33 and the middle is 31.5, a pixel centre. For width 4 it is
    // 32, on a pixel edge, where a line along pixel centres is off by exactly the 0.5 allowed
    // above and below.
    const double middle = static_cast<double>(lo + hi) / 2;
    double from = 1e9, to = -1e9;
    for (const DPoint p : s.Points) {
      EXPECT_LE(std::abs((c.Vertical ? p.X : p.Y) - middle), 0.5);
      from = std::min(from, c.Vertical ? p.Y : p.X);
      to = std::max(to, c.Vertical ? p.Y : p.X);
    }
    // Round caps of the stroke's width end within a pixel of where the ink ends.
    EXPECT_LE(from, 6 + c.Width);
    EXPECT_GE(to, 74 - c.Width);
    // Together with the bounds above this pins the ends from both sides. For a measured width of
    // 3, `from` must lie between 6.5 and 9: further out the cap would overshoot the ink by more
    // than a pixel, further in the line would be too short.
    EXPECT_GE(from - s.Width / 2, 6 - 1.0);
    EXPECT_LE(to + s.Width / 2, 74 + 1.0);
  }
}

TEST(CentrelineStrokes, TheBarOfATIsOneStrokeAcross) {
  Bitmap bm = blank(64, 64);
  rect(bm, 10, 45, 54, 50);
  rect(bm, 30, 8, 35, 45);
  const StrokeSearch found = search(bm);
  ASSERT_EQ(found.Strokes.size(), 2U);
  bool bar = false;
  for (const Stroke& s : found.Strokes) {
    const double span = std::abs(s.Points.front().X - s.Points.back().X);
    // The bar is 44 long and the stem runs vertically, so only the bar can span more than 30 in x.
    // Were the bar cut at the stem, its halves would span about 22 each, `bar` would stay false
    // and the check after the loop would fail.
    if (span > 30) {
      bar = true;
      // The bar covers y from 45 to 50. The tight tolerance also catches a centre line that is
      // pulled towards the stem where they meet.
      for (const DPoint p : s.Points) EXPECT_NEAR(p.Y, 47.5, 0.5);
    }
  }
  EXPECT_TRUE(bar);
}

TEST(CentrelineStrokes, AFilledBlobGoesToWideAndTheStrokeBesideItStays) {
  for (const bool touching : {false, true}) {
    SCOPED_TRACE(touching);
    Bitmap bm = blank(100, 60);
    ring(bm, {30, 30}, 0, 18);
    // The disc reaches x = 48. Starting at 40 the line overlaps it; starting at 55 it leaves a gap
    // of about 7.
    rect(bm, touching ? 40 : 55, 28, 95, 31);
    const StrokeSearch found = search(bm);
    ASSERT_EQ(found.Strokes.size(), 1U);
    const Stroke& s = found.Strokes[0];
    EXPECT_NEAR(s.Width, 3, 0.6);
    // In the touching case the stroke may run at most 4 pixels into the disc, whose edge is at 48.
    // It must not go on towards the disc's centre.
    for (const DPoint p : s.Points) EXPECT_GE(p.X, touching ? 44 : 55);
    EXPECT_GE(std::max(s.Points.front().X, s.Points.back().X), 90);
    // The blob is wide but for what the stroke draws where it meets it; the stroke is not.
    std::int64_t lost = 0;
    for (std::int64_t y = 0; y < bm.H; ++y) {
      for (std::int64_t x = 0; x < bm.W; ++x) {
        const DPoint centre{static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5};
        // A pixel of the disc missing from Wide is acceptable only if the stroke covers it, that
        // is, if one of its points lies within half its width plus half a pixel.
        if (distance(centre, {30, 30}) <= 18 && !found.Wide.Get(x, y)) {
          bool drawn = false;
          for (const DPoint p : s.Points) drawn = drawn || distance(p, centre) <= s.Width / 2 + 0.5;
          lost += drawn ? 0 : 1;
        }
        // From x = 55 on there is only the line in both cases, so none of it may be marked wide.
        if (x >= 55) {
          EXPECT_FALSE(found.Wide.Get(x, y)) << x << "," << y;
        }
      }
    }
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(found.Wide.Get(30, 30));
  }
}

// Every ink pixel is either left to outline tracing or drawn by a stroke (within a pixel of
// its width), also where strokes meet a filled area.
TEST(CentrelineStrokes, NoInkIsLostWhereStrokesMeetAFilledArea) {
  const std::vector<std::pair<std::string, std::function<void(Bitmap&)>>> drawings = {
      {"line through a disc",
       [](Bitmap& bm) {
         ring(bm, {40, 40}, 0, 20);
         line(bm, {5, 5}, {95, 95}, 2);
       }},
      {"slanted line off a square",
       [](Bitmap& bm) {
         rect(bm, 20, 20, 60, 60);
         line(bm, {60, 40}, {95, 70}, 3);
       }},
      {"comb",
       [](Bitmap& bm) {
         rect(bm, 10, 10, 90, 30);
         for (int k = 0; k < 6; ++k) {
           // The six teeth stand at x = 15, 29, 43, 57, 71 and 85 and start on the lower edge of
           // the bar, so each one meets the filled area at its own junction.
           line(bm, {15.0 + k * 14, 30}, {15.0 + k * 14, 90}, 3);
         }
       }},
  };
  for (const auto& [name, draw] : drawings) {
    SCOPED_TRACE(name);
    Bitmap bm = blank(100, 100);
    draw(bm);
    const StrokeSearch found = search(bm);
    EXPECT_FALSE(found.Strokes.empty());
    int lost = 0;
    for (std::int64_t y = 0; y < bm.H; ++y) {
      for (std::int64_t x = 0; x < bm.W; ++x) {
        // Only ink that Wide does not hold needs a stroke to draw it, so pixels of the filled area
        // pass here.
        if (!bm.Get(x, y) || found.Wide.Get(x, y)) continue;
        const DPoint centre{static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5};
        bool drawn = false;
        for (const Stroke& s : found.Strokes) {
          for (const DPoint p : s.Points) drawn = drawn || distance(p, centre) <= s.Width / 2 + 1;
        }
        lost += drawn ? 0 : 1;
      }
    }
    EXPECT_EQ(lost, 0);
  }
}

TEST(CentrelineStrokes, WideIsDecidedFromThePictureOrGiven) {
  Bitmap bm = blank(64, 64);
  rect(bm, 10, 10, 50, 13);
  rect(bm, 10, 30, 50, 40);
  // Ten pixels is over three times the typical three.
  StrokeSearch found = search(bm);
  ASSERT_EQ(found.Strokes.size(), 1U);
  EXPECT_NEAR(found.Strokes[0].Points[0].Y, 11.5, 0.5);
  EXPECT_TRUE(found.Wide.Get(30, 35));
  // A corner pixel is checked as well as the inside, since the thick bar must go to Wide up to its
  // edge and not just at its core.
  EXPECT_TRUE(found.Wide.Get(10, 30));
  EXPECT_FALSE(found.Wide.Get(30, 11));
  // Given a larger bound, both are strokes; given a smaller one, neither.
  StrokeConf conf;
  conf.MaxStrokeWidth = 12;
  // search() starts from a fresh StrokeSearch on each call, so nothing from the previous bound can
  // remain in the result.
  found = search(bm, conf);
  EXPECT_EQ(found.Strokes.size(), 2U);
  EXPECT_FALSE(found.Wide.Get(30, 35));
  conf.MaxStrokeWidth = 2;
  found = search(bm, conf);
  EXPECT_EQ(found.Strokes.size(), 0U);
  EXPECT_TRUE(found.Wide.Get(30, 11));
}

TEST(CentrelineStrokes, SpecksAreDroppedByTheirPixelCount) {
  Bitmap bm = blank(40, 40);
  rect(bm, 5, 5, 7, 6);      // two pixels
  rect(bm, 20, 20, 23, 21);  // three
  StrokeConf conf;
  // A speck is dropped when its pixel count is at most TurdSize: 2 removes the pair and keeps the
  // three, 3 removes both, and 0 keeps both.
  conf.TurdSize = 2;
  ASSERT_EQ(search(bm, conf).Strokes.size(), 1U);
  conf.TurdSize = 3;
  EXPECT_EQ(search(bm, conf).Strokes.size(), 0U);
  conf.TurdSize = 0;
  EXPECT_EQ(search(bm, conf).Strokes.size(), 2U);
}

// A dot is drawn from the middle of its blob with the blob's width, also when the disc is
// centred between pixels.
TEST(CentrelineStrokes, ADotSitsAtItsBlobsMiddle) {
  struct Dot {
    DPoint Centre;
    double Width;
  };
  for (const Dot d : {Dot{{32.3, 31.7}, 15}, Dot{{20.8, 21.4}, 8}, Dot{{40, 40}, 11}}) {
    SCOPED_TRACE(d.Width);
    Bitmap bm = blank(64, 64);
    ring(bm, d.Centre, 0, d.Width / 2);
    const StrokeSearch found = search(bm);
    ASSERT_EQ(found.Strokes.size(), 1U);
    ASSERT_EQ(found.Strokes[0].Points.size(), 1U);
    // The bound is tighter than snapping to a pixel centre could meet. For (32.3, 31.7) the
    // nearest pixel centre is (32.5, 31.5), about 0.28 away; for (40, 40) it is about 0.71 away.
    EXPECT_LE(distance(found.Strokes[0].Points[0], d.Centre), 0.25);
    EXPECT_NEAR(found.Strokes[0].Width, d.Width, 0.5);
  }
}

TEST(CentrelineStrokes, AStrokeThatChangesWidthIsSplit) {
  Bitmap bm = blank(100, 40);
  rect(bm, 5, 18, 50, 21);   // 3 wide
  // Both bars have their middle at y = 19.5 and touch at x = 50, so the centre line runs straight
  // on and only the change of width can split it.
  rect(bm, 50, 15, 95, 24);  // 9 wide
  StrokeConf conf;
  // A bound above both widths keeps the 9 wide part a stroke, whatever limit the search would
  // derive from the picture.
  conf.MaxStrokeWidth = 20;
  const StrokeSearch found = search(bm, conf);
  ASSERT_EQ(found.Strokes.size(), 2U);
  std::vector<double> widths = {found.Strokes[0].Width, found.Strokes[1].Width};
  // Sorting keeps the test independent of the order in which the strokes are returned.
  std::sort(widths.begin(), widths.end());
  EXPECT_NEAR(widths[0], 3, 0.6);
  EXPECT_NEAR(widths[1], 9, 1.2);
}

// --- the stages on random pictures ----------------------------------------------------

std::vector<std::uint8_t> random_cells(const Grid& grid, std::mt19937& rng, double density) {
  std::bernoulli_distribution ink(density);
  // The array also holds the grid's margin. The loops below visit only the W by H picture cells,
  // so the margin stays background.
  std::vector<std::uint8_t> cells(grid.Size(), 0);
  for (std::int64_t y = 0; y < grid.H; ++y) {
    for (std::int64_t x = 0; x < grid.W; ++x) {
      if (ink(rng)) cells[grid.At(x, y)] = arvelin::detail::kInk;
    }
  }
  return cells;
}

TEST(CentrelineStages, DistancesAreExact) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    const Grid grid = Grid::Of(1 + round % 23, 1 + (round * 7) % 19);
    // The density cycles through 0.55, 0.75 and 0.95, from broken ink to nearly solid ink with
    // long distances.
    const auto cells = random_cells(grid, rng, 0.55 + 0.4 * (round % 3) / 2.0);
    std::vector<std::int32_t> dist;
    ASSERT_TRUE(arvelin::detail::SquaredDistances(grid, cells, dist));
    for (std::uint32_t i = 0; i < grid.Size(); ++i) {
      // The reference result is a search over all pairs of cells. A background cell has distance 0
      // to itself, so only ink needs the inner loop.
      std::int64_t best = 0;
      if ((cells[i] & arvelin::detail::kInk) != 0) {
        // The margin is background, so this start value is replaced even when the whole picture is
        // ink. It also means that the outside of the picture counts as background.
        best = std::numeric_limits<std::int64_t>::max();
        for (std::uint32_t j = 0; j < grid.Size(); ++j) {
          if ((cells[j] & arvelin::detail::kInk) != 0) continue;
          const std::int64_t dx = grid.X(i) - grid.X(j), dy = grid.Y(i) - grid.Y(j);
          best = std::min(best, dx * dx + dy * dy);
        }
      }
      ASSERT_EQ(dist[i], best) << "round " << round << " at " << grid.X(i) << "," << grid.Y(i);
    }
  }
}

// Components of the cells with `flag` (8-connected) and of the rest (4-connected, the
// margin's being the outside).
std::pair<int, int> components_and_holes(const Grid& grid, const std::vector<std::uint8_t>& cells,
                                         std::uint8_t flag) {
  std::vector<int> seen(grid.Size(), 0);
  const auto around = grid.Around();
  int ink = 0, background = 0;
  std::vector<std::uint32_t> stack;
  for (std::uint32_t s = 0; s < grid.Size(); ++s) {
    if (seen[s] != 0) continue;
    const bool on = (cells[s] & flag) != 0;
    (on ? ink : background) += 1;
    seen[s] = 1;
    stack.assign(1, s);
    while (!stack.empty()) {
      const std::uint32_t i = stack.back();
      stack.pop_back();
      // Ink steps through all eight neighbours, background through every second one, which relies
      // on the even entries of Around() being the side neighbours. The two must differ: a diagonal
      // line of ink then separates the background on its two sides.
      for (unsigned k = 0; k < 8; k += on ? 1 : 2) {
        const std::int64_t j = static_cast<std::int64_t>(i) + around[k];
        // Cells of the margin have neighbours outside the array, so the index is tested while it
        // is still signed.
        if (j < 0 || j >= static_cast<std::int64_t>(grid.Size())) continue;
        // No wrapping from one side of the margin to the other.
        if (std::abs(grid.X(static_cast<std::uint32_t>(j)) - grid.X(i)) > 1) continue;
        const auto u = static_cast<std::uint32_t>(j);
        if (seen[u] != 0 || ((cells[u] & flag) != 0) != on) continue;
        // Cells are marked when pushed rather than when popped, so each one enters the stack once.
        seen[u] = 1;
        stack.push_back(u);
      }
    }
  }
  // The background component that contains the margin is the outside, not a hole, hence the minus
  // one. A ring gives {1, 1} and a filled disc {1, 0}.
  return {ink, background - 1};
}

TEST(CentrelineStages, ThinningKeepsComponentsAndHolesAndLeavesNothingToTake) {
  using arvelin::detail::kInk;
  using arvelin::detail::kSkeleton;
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    const Grid grid = Grid::Of(4 + round % 29, 4 + (round * 5) % 27);
    auto cells = random_cells(grid, rng, 0.45 + 0.1 * (round % 5));
    // Thin works on the kSkeleton flag, so the skeleton has to start out as a copy of the ink. The
    // kInk flag stays in place beside it.
    for (auto& c : cells) c = static_cast<std::uint8_t>(c | ((c & kInk) != 0 ? kSkeleton : 0));
    const auto before = components_and_holes(grid, cells, kInk);
    ASSERT_TRUE(arvelin::detail::Thin(grid, cells));
    EXPECT_EQ(components_and_holes(grid, cells, kSkeleton), before) << "round " << round;
    const auto around = grid.Around();
    for (std::int64_t y = 0; y < grid.H; ++y) {
      for (std::int64_t x = 0; x < grid.W; ++x) {
        const std::uint32_t i = grid.At(x, y);
        if ((cells[i] & kSkeleton) == 0) continue;
        const unsigned mask = arvelin::detail::SkeletonMask(cells.data(), i, around);
        // A cell left in the skeleton must be an end or a lone cell, with at most one skeleton
        // neighbour, or one that IsSimple rejects. Any other cell could still have been taken,
        // which would mean that thinning stopped too early.
        EXPECT_TRUE(std::popcount(mask) <= 1 || !arvelin::detail::IsSimple(mask))
            << "round " << round << " at " << x << "," << y;
      }
    }
  }
}

// --- hostile pictures -------------------------------------------------------------------

void expect_sane(const StrokeSearch& found, const Bitmap& bm) {
  EXPECT_EQ(found.Wide.W, bm.W);
  EXPECT_EQ(found.Wide.H, bm.H);
  for (const Stroke& s : found.Strokes) {
    // In this void helper a failed ASSERT returns from the helper only; the calling test carries
    // on.
    ASSERT_FALSE(s.Points.empty());
    EXPECT_TRUE(std::isfinite(s.Width));
    EXPECT_GT(s.Width, 0);
    for (std::size_t k = 0; k < s.Points.size(); ++k) {
      const DPoint p = s.Points[k];
      EXPECT_TRUE(p.X > 0 && p.X < static_cast<double>(bm.W) && p.Y > 0 &&
                  p.Y < static_cast<double>(bm.H));
      // A centre line follows its ink; it does not leap across the picture.
      if (k > 0) {
        // The allowance grows with the stroke's width: at width 1 neighbouring points may be 20
        // apart, which is little in a picture 512 wide.
        EXPECT_LE(distance(s.Points[k - 1], p), 4 * s.Width + 16);
      }
    }
  }
}

TEST(CentrelineStrokes, HostilePicturesEndWithSaneStrokes) {
  // 512 is a multiple of 64, so rows of the black picture fill their words completely and the
  // comparison with all bits set below meets no unused bits at the end of a row.
  constexpr std::int64_t kSide = 512;
  Bitmap noise = blank(kSide, kSide), black = blank(kSide, kSide), checks = blank(kSide, kSide);
  std::mt19937 rng(3);
  std::bernoulli_distribution coin(0.5);
  for (std::int64_t y = 0; y < kSide; ++y) {
    for (std::int64_t x = 0; x < kSide; ++x) {
      noise.Put(x, y, coin(rng));
      black.Put(x, y, true);
      // The ink pixels of the checkerboard touch only at their corners, so the whole picture is
      // one 8-connected component full of tiny background gaps.
      checks.Put(x, y, (x + y) % 2 == 0);
    }
  }
  {
    const StrokeSearch found = search(noise);
    expect_sane(found, noise);
  }
  {
    // A full page is one filled area, not a stroke.
    const StrokeSearch found = search(black);
    expect_sane(found, black);
    EXPECT_TRUE(found.Strokes.empty());
    EXPECT_TRUE(std::all_of(found.Wide.Map.begin(), found.Wide.Map.end(),
                            [](arvelin::Word w) { return w == ~arvelin::Word{0}; }));
  }
  {
    const StrokeSearch found = search(checks);
    expect_sane(found, checks);
    EXPECT_FALSE(found.Strokes.empty());
    // The ink is nowhere more than a single pixel across, so a larger width would mean that the
    // gaps had been taken for ink.
    for (const Stroke& s : found.Strokes) EXPECT_LE(s.Width, 2);
  }
}

TEST(CentrelineStrokes, EmptyPicturesHaveNoStrokes) {
  // Only the first entry names the pair type; the loop deduces its element type from it and the
  // plain braces follow. Pictures with one or both sides zero must work as well as a blank one,
  // and Wide must keep the picture's size.
  for (const auto& [w, h] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {0, 5}, {7, 0}, {9, 9}}) {
    const Bitmap bm = blank(w, h);
    const StrokeSearch found = search(bm);
    EXPECT_TRUE(found.Strokes.empty());
    EXPECT_EQ(found.Wide.W, w);
    EXPECT_EQ(found.Wide.H, h);
  }
}

}  // namespace
