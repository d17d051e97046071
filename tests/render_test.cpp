// Page geometry: render defaults, the transform steps, exact curve bounds.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "arvelin/render.h"
#include "bbox.h"
#include "dimensions.h"
#include "hand_paths.h"
#include "trans.h"

namespace arvelin {
namespace {

using detail::calc_dimensions;
using detail::imgInfo;
using detail::intervalT;
using detail::transT;

using Paths = testing::HandPaths;

imgInfo dimensions(const RenderConf& conf, std::int64_t w, std::int64_t h,
                   const Path* plist = nullptr) {
  imgInfo info;
  info.Pixwidth = w;
  info.Pixheight = h;
  calc_dimensions(conf, info, plist);
  return info;
}

void expect_trans(const transT& t, std::array<double, 2> bb, std::array<double, 2> orig,
                  std::array<double, 2> x, std::array<double, 2> y, double sx, double sy) {
  EXPECT_EQ(t.Bb, bb);
  EXPECT_EQ(t.Orig, orig);
  EXPECT_EQ(t.X, x);
  EXPECT_EQ(t.Y, y);
  EXPECT_EQ(t.Scalex, sx);
  EXPECT_EQ(t.Scaley, sy);
}

TEST(NewRenderConf, DefaultsAndOwnBackend) {
  RenderConf a = NewRenderConf();
  RenderConf b = NewRenderConf();
  ASSERT_NE(a.Backend, nullptr);
  EXPECT_NE(a.Backend.get(), b.Backend.get());
  EXPECT_FALSE(a.Backend->Fixed);
  EXPECT_TRUE(a.Backend->Pixel);
  EXPECT_EQ(a.Width_d.X, Unset);
  EXPECT_EQ(a.Width_d.D, 0);
  EXPECT_EQ(a.Bmar_d.X, Unset);
  EXPECT_EQ(a.Rx, Unset);
  EXPECT_EQ(a.Sy, Unset);
  EXPECT_EQ(a.Stretch, 1);
  EXPECT_EQ(a.Paperwidth, 612);
  EXPECT_EQ(a.Paperheight, 792);
  EXPECT_EQ(a.Unit, 10);
  EXPECT_EQ(a.Color, 0);
  EXPECT_EQ(a.Fillcolor, 0xffffff);
  EXPECT_EQ(a.Gamma, 2.2);
  EXPECT_EQ(a.Pslevel, 2);
  EXPECT_FALSE(a.Opaque);
  EXPECT_EQ(a.Grouping, 1);
}

TEST(CalcDimensions, PixelBackendSizes) {
  struct Case {
    const char* name;
    void (*set)(RenderConf&);
    std::int64_t w, h;
    double width, height, scalex, scaley;
  };
  const Case cases[] = {
      {"defaults", [](RenderConf&) {}, 100, 50, 100, 50, 1, 1},
      {"width only", [](RenderConf& c) { c.Width_d.X = 200; }, 100, 50, 200, 100, 2, 2},
      {"height only", [](RenderConf& c) { c.Height_d.X = 25; }, 100, 50, 50, 25, 0.5, 0.5},
      {"stretch", [](RenderConf& c) { c.Stretch = 2; }, 100, 50, 100, 100, 1, 2},
      {"scale", [](RenderConf& c) { c.Sx = 3; }, 100, 50, 300, 150, 3, 3},
      {"explicit unit",
       [](RenderConf& c) {
         c.Width_d = Dim{50, 4};
       },
       100, 50, 200, 100, 2, 2},
      {"zero size", [](RenderConf&) {}, 0, 0, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderConf conf = NewRenderConf();
    c.set(conf);
    imgInfo info = dimensions(conf, c.w, c.h);
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.Trans.Bb, (std::array<double, 2>{c.width, c.height}));
    EXPECT_EQ(info.Trans.Orig, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(info.Trans.Scalex, c.scalex);
    EXPECT_EQ(info.Trans.Scaley, c.scaley);
    EXPECT_EQ(info.Lmar, 0);
    EXPECT_EQ(info.Rmar, 0);
    EXPECT_EQ(info.Tmar, 0);
    EXPECT_EQ(info.Bmar, 0);
  }
}

TEST(CalcDimensions, DefaultsGiveIdentityOfTheBitmap) {
  imgInfo info = dimensions(NewRenderConf(), 100, 50);
  EXPECT_EQ(info.Pixwidth, 100);
  EXPECT_EQ(info.Pixheight, 50);
  expect_trans(info.Trans, {100, 50}, {0, 0}, {1, 0}, {0, 1}, 1, 1);

  imgInfo empty = dimensions(NewRenderConf(), 0, 7);
  EXPECT_EQ(empty.Pixwidth, 1);
  EXPECT_EQ(empty.Pixheight, 7);
}

TEST(CalcDimensions, NegativeWidthMirrors) {
  RenderConf conf = NewRenderConf();
  conf.Width_d.X = -200;
  imgInfo info = dimensions(conf, 100, 50);
  EXPECT_EQ(info.Width, -200);
  EXPECT_EQ(info.Height, -100);
  // Both axes flip (the height follows the width's sign); boxes stay positive.
  expect_trans(info.Trans, {200, 100}, {200, 100}, {-2, 0}, {0, -2}, -2, -2);
}

TEST(CalcDimensions, MarginsConvertedInBackendUnits) {
  RenderConf conf = NewRenderConf();
  conf.Lmar_d.X = 3;
  conf.Rmar_d = Dim{2, 2};
  conf.Tmar_d.X = 5;
  imgInfo info = dimensions(conf, 100, 50);
  EXPECT_EQ(info.Lmar, 3);
  EXPECT_EQ(info.Rmar, 4);
  EXPECT_EQ(info.Tmar, 5);
  EXPECT_EQ(info.Bmar, 0);
  EXPECT_EQ(info.Width, 100);
}

TEST(CalcDimensions, TightCropsToTheCurves) {
  Paths paths;
  paths.box(2, 3, 8, 5);
  RenderConf conf = NewRenderConf();
  conf.Tight = 1;
  imgInfo info = dimensions(conf, 10, 10, paths.linked());
  expect_trans(info.Trans, {6, 2}, {-2, -3}, {1, 0}, {0, 1}, 1, 1);
  EXPECT_EQ(info.Width, 6);
  EXPECT_EQ(info.Height, 2);

  // No curves: the bitmap's frame stays.
  imgInfo blank = dimensions(conf, 10, 10, nullptr);
  EXPECT_EQ(blank.Trans.Bb, (std::array<double, 2>{10, 10}));
}

TEST(CalcDimensions, TightFlatAxisIsOneUnitWide) {
  Paths paths;
  paths.add({TagCorner, TagCorner}, {Segment{DPoint{}, DPoint{4, 7}, DPoint{9, 7}},
                                     Segment{DPoint{}, DPoint{6, 7}, DPoint{2, 7}}});
  RenderConf conf = NewRenderConf();
  conf.Tight = 1;
  imgInfo info = dimensions(conf, 10, 10, paths.linked());
  EXPECT_EQ(info.Trans.Bb, (std::array<double, 2>{7, 1}));
  EXPECT_EQ(info.Trans.Orig, (std::array<double, 2>{-2, -6.5}));
}

TEST(CalcDimensions, NonPixelResolution) {
  RenderConf conf = NewRenderConf();
  conf.Backend = std::make_shared<BackendInfo>(BackendInfo{false, false});
  conf.Rx = 144;
  conf.Lmar_d.X = 0.5;  // inches
  imgInfo info = dimensions(conf, 144, 72);
  EXPECT_EQ(info.Width, 72);
  EXPECT_EQ(info.Height, 36);
  EXPECT_EQ(info.Lmar, 36);
}

TEST(CalcDimensions, FixedPageFitsAndCentres) {
  struct Case {
    const char* name;
    void (*set)(RenderConf&);
    std::int64_t w, h;
    double width, height, lmar, rmar, bmar, tmar;
  };
  // Bitmap sizes are chosen so that every factor is exact.
  const Case cases[] = {
      // 612 - 144 = 468 of width limits a 2:1 drawing before 648 of height does.
      {"defaults", [](RenderConf&) {}, 234, 117, 468, 234, 72, Unset, 279, Unset},
      {"both side margins",
       [](RenderConf& c) {
         c.Lmar_d.X = 4;
         c.Rmar_d.X = 1.25;
       },
       234, 117, 234, 117, 288, 90, 337.5, Unset},
      {"right margin only", [](RenderConf& c) { c.Rmar_d.X = 1; }, 234, 117, 468, 234, 72, 72, 279,
       Unset},
      {"left margin only", [](RenderConf& c) { c.Lmar_d.X = 1; }, 234, 117, 468, 234, 72, Unset,
       279, Unset},
      {"top and bottom margins",
       [](RenderConf& c) {
         c.Tmar_d.X = 1;
         c.Bmar_d.X = 2;
       },
       72, 144, 288, 576, 162, Unset, 144, 72},
      {"small paper uses three quarters",
       [](RenderConf& c) {
         c.Paperwidth = 400;
         c.Paperheight = 400;
       },
       150, 75, 300, 150, 50, Unset, 125, Unset},
      {"given size is not fitted", [](RenderConf& c) { c.Width_d.X = 1; }, 144, 72, 72, 36, 270,
       Unset, 378, Unset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderConf conf = NewRenderConf();
    conf.Backend = std::make_shared<BackendInfo>(BackendInfo{true, false});
    c.set(conf);
    imgInfo info = dimensions(conf, c.w, c.h);
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.Trans.Bb, (std::array<double, 2>{c.width, c.height}));
    EXPECT_EQ(info.Lmar, c.lmar);
    EXPECT_EQ(info.Rmar, c.rmar);
    EXPECT_EQ(info.Bmar, c.bmar);
    EXPECT_EQ(info.Tmar, c.tmar);
  }
}

TEST(CalcDimensions, DegenerateInputStaysDefined) {
  RenderConf conf = NewRenderConf();
  conf.Backend = std::make_shared<BackendInfo>(BackendInfo{true, false});
  conf.Paperwidth = std::numeric_limits<std::int64_t>::min();
  conf.Stretch = 0;
  imgInfo info = dimensions(conf, 100, 50);
  // The paper width minus its border wraps around instead of overflowing.
  EXPECT_EQ(info.Width, 100 * (0x1p63 / 100));
  EXPECT_EQ(info.Height, 0);

  RenderConf no_backend;  // a record not made by NewRenderConf
  imgInfo plain = dimensions(no_backend, 100, 50);
  EXPECT_EQ(plain.Width, 100);
}

TEST(Trans, RotateNinetyKeepsTheCosine) {
  const double c = std::cos(90.0 / 180 * 3.141592653589793);
  ASSERT_EQ(c, 6.123233995736766e-17);
  transT t;
  detail::trans_from_rect(t, 100, 50);
  detail::trans_rotate(t, 90);
  expect_trans(t, {50 + c * 100, 100 + c * 50}, {50, 0}, {c, 1}, {-1, c}, 1, 1);
}

TEST(Trans, RotateAddsTheShiftBeforeTheCrossTerm) {
  transT t;
  detail::trans_from_rect(t, 7.1, 3.3);
  t.Orig = {-2.35, 1.7};
  detail::trans_rotate(t, 200);
  EXPECT_EQ(t.Bb, (std::array<double, 2>{0x1.f33b2194bcdb3p+2, 0x1.61e085578c182p+2}));
  EXPECT_EQ(t.Orig, (std::array<double, 2>{0x1.2ec4d988fde7bp+3, 0x1.2f140bee52b48p+2}));
}

TEST(Trans, RotationThroughCalcDimensionsRetightens) {
  Paths paths;
  paths.box(2, 3, 8, 5);
  RenderConf conf = NewRenderConf();
  conf.Tight = 1;
  conf.Angle = 90;
  imgInfo info = dimensions(conf, 10, 10, paths.linked());
  // The 6 x 2 crop turns on its side; the second tightening measures it again.
  EXPECT_NEAR(info.Trans.Bb[0], 2, 1e-12);
  EXPECT_NEAR(info.Trans.Bb[1], 6, 1e-12);
  EXPECT_EQ(info.Width, 6);  // the size is taken before the rotation
}

TEST(Trans, RescaleAndScaleToSize) {
  transT t;
  detail::trans_from_rect(t, 4, 2);
  detail::trans_rotate(t, 180);
  detail::trans_rescale(t, 3);
  const transT before = t;
  EXPECT_EQ(t.Scalex, 3);
  EXPECT_EQ(t.X[0], -3);
  detail::trans_scale_to_size(t, t.Bb[0] * 2, -t.Bb[1]);
  EXPECT_EQ(t.Bb[0], before.Bb[0] * 2);
  EXPECT_EQ(t.Bb[1], before.Bb[1]);
  EXPECT_EQ(t.Scaley, -3);
  EXPECT_EQ(t.Orig[1], -before.Orig[1] + before.Bb[1]);
}

TEST(BezierLimits, ExactExtremes) {
  struct Case {
    const char* name;
    double x0, x1, x2, x3;
    double min, max;
  };
  // Extremes are compared bit for bit: the Bezier value is summed term by
  // term, each term's products taken left to right.
  const Case cases[] = {
      {"bulges out", 0, 1, 2, 0, 0, 0x1.279a74590331dp+0},  // 2/sqrt(3)
      {"bulges below", 0, -2, -1, 0, -0x1.279a74590331cp+0, 0},
      {"uneven", 0.1, 1.3, 2.7, 0.2, 0.1, 0x1.9740c726411a1p+0},
      {"a is zero", 0, 1, 1, 0, 0, 0},
      {"control values inside", 0, 0, 0, 0, 0, 0},
      {"monotone", 0, 1, 2, 3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intervalT iv;
    detail::singleton(iv, c.x0);
    detail::bezier_limits(iv, c.x0, c.x1, c.x2, c.x3);
    EXPECT_EQ(iv.Min, c.min);
    EXPECT_EQ(iv.Max, c.max);
  }

  // Inside the current interval only the end value counts.
  intervalT iv{-5, 5};
  detail::bezier_limits(iv, 0, 4, -4, 7);
  EXPECT_EQ(iv.Min, -5);
  EXPECT_EQ(iv.Max, 7);
}

TEST(BezierLimits, NonFiniteValuesDoNotTrap) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  intervalT iv;
  detail::bezier_limits(iv, 0, nan, 1, 2);
  EXPECT_EQ(iv.Max, 2);
  detail::bezier_limits(iv, 2, inf, -inf, 1);
  detail::bezier_limits(iv, 1, 1, 1, nan);
  EXPECT_EQ(iv.Min, 0);
  EXPECT_EQ(iv.Max, 2);
}

TEST(PathLimits, FollowsTheWholeList) {
  Paths paths;
  paths.box(2, 3, 8, 5);
  paths.add({TagCurveTo}, {Segment{DPoint{1, 10}, DPoint{3, 7}, DPoint{2, 4}}});
  paths.add({7}, {Segment{DPoint{}, DPoint{-50, -50}, DPoint{4, 4}}});  // unknown tag: skipped
  intervalT iv;
  detail::path_limits(paths.linked(), iv, DPoint{0, 1});
  EXPECT_EQ(iv.Min, 3);
  EXPECT_NEAR(iv.Max, 4 + 2 * std::sqrt(3.0), 1e-12);  // the cubic's crest
  detail::path_limits(paths.linked(), iv, DPoint{1, 1});
  EXPECT_EQ(iv.Min, 5);
  EXPECT_EQ(iv.Max, 13);

  detail::path_limits(nullptr, iv, DPoint{1, 0});
  EXPECT_EQ(iv.Min, 0);
  EXPECT_EQ(iv.Max, 0);
}

TEST(PathLimits, CurvesWithoutSegmentsAreSkipped) {
  Paths paths;
  paths.add({}, {});
  paths.box(2, 3, 8, 5);
  intervalT iv;
  detail::path_limits(paths.linked(), iv, DPoint{1, 0});
  EXPECT_EQ(iv.Min, 2);
  EXPECT_EQ(iv.Max, 8);
}

}  // namespace
}  // namespace arvelin
