// Page geometry: render defaults, the transform steps, exact curve bounds; and
// where documents are written: files replaced whole, descriptors checked.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "arvelin/render.h"
#include "output/temporary_listings.h"
#include "render/bounds.h"
#include "render/page_geometry.h"
#include "render/page_transform.h"
#include "support/hand_paths.h"

namespace arvelin {
namespace {

using detail::calc_dimensions;
using detail::imgInfo;
using detail::intervalT;
using detail::transT;

using Paths = testing::HandPaths;

// Checks computed page geometry against numbers worked out by hand, and checks file output by
// looking at what a folder holds afterwards. The geometry tests fill a RenderConf, pass it with a
// bitmap size and an optional path list through calc_dimensions, and compare the resulting sizes,
// margins and transform; others call the transform and interval steps directly. The file tests
// share a fixture with a fresh folder, write through RenderFile or FileSink, and compare contents,
// names and modes with the same document rendered into memory. Several change process-wide state
// such as the umask, signal handlers, a resource limit or the cached folder listings, so the order
// of change, call and restore matters.
constexpr BackendInfo kPixelBackend{false, true};
// The first flag selects a fixed page, on which a drawing without a given size is fitted and
// centred. The second makes lengths without a unit count as pixels. With both false such lengths
// are inches, and results come out in points, 72 to the inch.
constexpr BackendInfo kPointBackend{false, false};
constexpr BackendInfo kPageBackend{true, false};

// The pixel size has to be in place before calc_dimensions runs, since it is both input and
// output: a zero axis comes back as 1. A null plist stands for a drawing without curves.
imgInfo dimensions(const RenderConf& conf, std::int64_t w, std::int64_t h,
                   const Path* plist = nullptr, const BackendInfo& backend = kPixelBackend) {
  imgInfo info;
  info.Pixwidth = w;
  info.Pixheight = h;
  calc_dimensions(conf, backend, info, plist);
  return info;
}

// Compares doubles with ==, so callers use inputs whose results are exact or build the expected
// value with the same arithmetic. A negative zero from a mirrored axis still equals 0.
void expect_trans(const transT& t, std::array<double, 2> bb, std::array<double, 2> orig,
                  std::array<double, 2> x, std::array<double, 2> y, double sx, double sy) {
  EXPECT_EQ(t.Bb, bb);
  EXPECT_EQ(t.Orig, orig);
  EXPECT_EQ(t.X, x);
  EXPECT_EQ(t.Y, y);
  EXPECT_EQ(t.Scalex, sx);
  EXPECT_EQ(t.Scaley, sy);
}

TEST(NewRenderConf, Defaults) {
  RenderConf a = NewRenderConf();
  // Unset, not 0, marks a length nobody gave. A unit D of 0 is different: it means the length is
  // in the backend's default unit.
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
  // A missing dimension follows the given one. A width of 200 for 100 pixels is a factor of 2, so
  // the height becomes 50 * 2 = 100; a height of 25 gives 0.5 and a width of 50. Stretch
  // multiplies the vertical factor alone, so 50 becomes 100 while the width stays. The zero-sized
  // bitmap is counted as 1 by 1.
  const Case cases[] = {
      {"defaults", [](RenderConf&) {}, 100, 50, 100, 50, 1, 1},
      {"width only", [](RenderConf& c) { c.Width_d.X = 200; }, 100, 50, 200, 100, 2, 2},
      {"height only", [](RenderConf& c) { c.Height_d.X = 25; }, 100, 50, 50, 25, 0.5, 0.5},
      {"stretch", [](RenderConf& c) { c.Stretch = 2; }, 100, 50, 100, 100, 1, 2},
      {"scale", [](RenderConf& c) { c.Sx = 3; }, 100, 50, 300, 150, 3, 3},
      {"explicit unit",
       [](RenderConf& c) {
         // 50 units of 4 pixels are 200 pixels, which is the same result as the "width only" case.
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

  // The axes are raised separately: the width goes from 0 to 1 while the height of 7 stays.
  imgInfo empty = dimensions(NewRenderConf(), 0, 7);
  EXPECT_EQ(empty.Pixwidth, 1);
  EXPECT_EQ(empty.Pixheight, 7);
}

TEST(CalcDimensions, NegativeWidthMirrors) {
  RenderConf conf = NewRenderConf();
  // The factor is -200 / 100 = -2, and the height takes it over as 50 * -2 = -100. The origin
  // moves to (200, 100) to keep the mirrored drawing in its box: x = 0 lands on 200 and x = 100 on
  // 200 - 2 * 100 = 0.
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
  // A length with its own unit is the product of the two, here 2 * 2 = 4. The margins without a
  // unit are taken as pixels, and the one left unset becomes 0 on this backend.
  conf.Rmar_d = Dim{2, 2};
  conf.Tmar_d.X = 5;
  imgInfo info = dimensions(conf, 100, 50);
  EXPECT_EQ(info.Lmar, 3);
  EXPECT_EQ(info.Rmar, 4);
  EXPECT_EQ(info.Tmar, 5);
  EXPECT_EQ(info.Bmar, 0);
  // Margins lie outside the drawing, so the width is still that of the bitmap.
  EXPECT_EQ(info.Width, 100);
}

// The box spans x 2 to 8 and y 3 to 5, which gives a 6 by 2 frame. The origin of (-2, -3) moves
// its lower corner to (0, 0), and the size is then taken from this frame instead of the 10 by 10
// bitmap.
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

// The used points span x 2 to 9 and have y = 7 throughout. The empty y range is widened by half a
// unit on both sides, to 6.5 through 7.5, hence the origin of -6.5. The first point of a corner
// segment carries no position: had the (0, 0) there been counted, the frame would start at 0.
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
  // 144 pixels at 144 to the inch are one inch, or 72 points, and 72 pixels are 36. The vertical
  // resolution is left unset and follows the horizontal one.
  conf.Rx = 144;
  conf.Lmar_d.X = 0.5;  // inches
  imgInfo info = dimensions(conf, 144, 72, nullptr, kPointBackend);
  EXPECT_EQ(info.Width, 72);
  EXPECT_EQ(info.Height, 36);
  EXPECT_EQ(info.Lmar, 36);
}

// The paper is 612 by 792 points. A side without a margin is charged 72 points for the fit, the
// drawing takes the smaller of the two factors, and the space left over is halved. For the
// defaults the factor is 468 / 234 = 2, the left margin (612 - 468) / 2 = 72 and the bottom one
// (792 - 234) / 2 = 279. Right and top margins that were not given stay Unset.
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
         // 4 and 1.25 inches are 288 and 90 points. They leave 612 - 378 = 234 of width, a factor
         // of exactly 1, and the bottom margin is (792 - 117) / 2 = 337.5.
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
         // 72 and 144 points of margin leave 792 - 216 = 576 of height, so the factor is 576 / 144
         // = 4. The width would have allowed 468 / 72 = 6.5, so the height decides, and the left
         // margin is (612 - 288) / 2 = 162.
         c.Tmar_d.X = 1;
         c.Bmar_d.X = 2;
       },
       72, 144, 288, 576, 162, Unset, 144, 72},
      {"small paper uses three quarters",
       [](RenderConf& c) {
         // Taking 144 points off 400 leaves 256, less than three quarters of the paper, 300. The
         // larger value is used, so the factor is 300 / 150 = 2. On the default paper the
         // subtraction wins, 468 against 459.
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
    c.set(conf);
    imgInfo info = dimensions(conf, c.w, c.h, nullptr, kPageBackend);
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
  // Subtracting 144 from the smallest 64-bit value wraps to 2^63 - 144, which rounds to 2^63 as a
  // double. With a stretch of 0 the height is 0 and sets no limit, so the width alone decides the
  // factor. The expected value repeats the division and multiplication to get the same rounding.
  conf.Paperwidth = std::numeric_limits<std::int64_t>::min();
  conf.Stretch = 0;
  imgInfo info = dimensions(conf, 100, 50, nullptr, kPageBackend);
  // The paper width minus its border wraps around instead of overflowing.
  EXPECT_EQ(info.Width, 100 * (0x1p63 / 100));
  EXPECT_EQ(info.Height, 0);
}

TEST(Trans, RotateNinetyKeepsTheCosine) {
  const double c = std::cos(90.0 / 180 * 3.141592653589793);
  // The expected values below are built from this cosine, so a math library that rounds it
  // differently is reported here first. It is tiny but not zero, and the transform keeps it
  // instead of snapping right angles to 0.
  ASSERT_EQ(c, 6.123233995736766e-17);
  transT t;
  detail::trans_from_rect(t, 100, 50);
  detail::trans_rotate(t, 90);
  expect_trans(t, {50 + c * 100, 100 + c * 50}, {50, 0}, {c, 1}, {-1, c}, 1, 1);
}

// Floating-point sums depend on their order, so the uneven inputs and the hexadecimal literals,
// which spell a double out bit for bit, fix the order of the additions. Regrouping the terms in
// trans_rotate can change the last bit and fail here.
TEST(Trans, RotateAddsTheShiftBeforeTheCrossTerm) {
  transT t;
  detail::trans_from_rect(t, 7.1, 3.3);
  t.Orig = {-2.35, 1.7};
  detail::trans_rotate(t, 200);
  EXPECT_EQ(t.Bb, (std::array<double, 2>{0x1.f33b2194bcdb3p+2, 0x1.61e085578c182p+2}));
  EXPECT_EQ(t.Orig, (std::array<double, 2>{0x1.2ec4d988fde7bp+3, 0x1.2f140bee52b48p+2}));
}

// The frame is compared with a tolerance because the cosine of 90 degrees is not exactly 0 and
// leaves a trace in the rotated coordinates.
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
  // A negative height asks for a mirror image at the same size. The y scale changes sign, from 3
  // to -3, while the box stays positive, so the origin is negated and shifted by the box height:
  // about 6 becomes -6 + 6 = 0.
  detail::trans_scale_to_size(t, t.Bb[0] * 2, -t.Bb[1]);
  EXPECT_EQ(t.Bb[0], before.Bb[0] * 2);
  EXPECT_EQ(t.Bb[1], before.Bb[1]);
  EXPECT_EQ(t.Scaley, -3);
  EXPECT_EQ(t.Orig[1], -before.Orig[1] + before.Bb[1]);
}

// For the control values 0, 1, 2, 0 the curve is 3t - 3t^3. Its slope is zero at t = 1/sqrt(3),
// where the value is 2/sqrt(3), about 1.1547. "bulges below" is that curve negated and run
// backwards; its extreme lies at another t, and the rounding there makes the last hexadecimal
// digit c instead of d.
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
    // bezier_limits widens an interval and does not look for the start of the curve in it, so the
    // start value has to be put in first.
    detail::singleton(iv, c.x0);
    detail::bezier_limits(iv, c.x0, c.x1, c.x2, c.x3);
    EXPECT_EQ(iv.Min, c.min);
    EXPECT_EQ(iv.Max, c.max);
  }

  // Inside the current interval only the end value counts.
  intervalT iv{-5, 5};
  // A Bezier curve stays within the range of its control values. The inner ones, 4 and -4, lie
  // inside [-5, 5], so no turning point can leave the interval and the end value 7 is all that
  // widens it.
  detail::bezier_limits(iv, 0, 4, -4, 7);
  EXPECT_EQ(iv.Min, -5);
  EXPECT_EQ(iv.Max, 7);
}

TEST(BezierLimits, NonFiniteValuesDoNotTrap) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  intervalT iv;
  detail::bezier_limits(iv, 0, nan, 1, 2);
  // The NaN control value yields no extreme, yet the finite end value 2 is still taken in. In the
  // calls below, the infinite controls and the NaN end leave the interval as it is, because
  // comparisons with NaN are false.
  EXPECT_EQ(iv.Max, 2);
  detail::bezier_limits(iv, 2, inf, -inf, 1);
  detail::bezier_limits(iv, 1, 1, 1, nan);
  EXPECT_EQ(iv.Min, 0);
  EXPECT_EQ(iv.Max, 2);
}

TEST(PathLimits, FollowsTheWholeList) {
  Paths paths;
  paths.box(2, 3, 8, 5);
  // A closed curve starts where its last segment ends, so this single segment runs from (2, 4)
  // back to (2, 4). Along y its values are 4, 10, 7, 4, which is 4 plus three times 0, 2, 1, 0, so
  // the crest is 4 + 3 * 2/sqrt(3) = 4 + 2 sqrt(3).
  paths.add({TagCurveTo}, {Segment{DPoint{1, 10}, DPoint{3, 7}, DPoint{2, 4}}});
  paths.add({static_cast<SegmentTag>(7)},
            {Segment{DPoint{}, DPoint{-50, -50}, DPoint{4, 4}}});  // unknown tag: skipped
  intervalT iv;
  detail::path_limits(paths.linked(), iv, DPoint{0, 1});
  EXPECT_EQ(iv.Min, 3);
  EXPECT_NEAR(iv.Max, 4 + 2 * std::sqrt(3.0), 1e-12);  // the cubic's crest
  // The limits are those of the dot product with the direction. Along (1, 1) the box corners give
  // 2 + 3 = 5 and 8 + 5 = 13, and the cubic's control values, 11, 10, 6 and 6, lie in between. The
  // interval is set anew by the call, not widened from the previous one.
  detail::path_limits(paths.linked(), iv, DPoint{1, 1});
  EXPECT_EQ(iv.Min, 5);
  EXPECT_EQ(iv.Max, 13);

  // A null list resets the interval to 0, 0; the 5 and 13 of the last call do not survive.
  detail::path_limits(nullptr, iv, DPoint{1, 0});
  EXPECT_EQ(iv.Min, 0);
  EXPECT_EQ(iv.Max, 0);
}

TEST(PathLimits, CurvesWithoutSegmentsAreSkipped) {
  Paths paths;
  // The empty path comes first in the list on purpose. It has no last segment to start from, and
  // if it contributed a 0 anyway, the minimum below would be 0 instead of 2.
  paths.add({}, {});
  paths.box(2, 3, 8, 5);
  intervalT iv;
  detail::path_limits(paths.linked(), iv, DPoint{1, 0});
  EXPECT_EQ(iv.Min, 2);
  EXPECT_EQ(iv.Max, 8);
}

// ---- writing documents ----

namespace fs = std::filesystem;

class FileReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the name has to be in a writable buffer, and
    // the folder's real name is read from it afterwards.
    std::string templ = (fs::temp_directory_path() / "arvelin-render-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The fixed mask makes the modes of new files predictable wherever the tests run. The
    // process's own mask is kept for TearDown.
    umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(umask_);
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as an empty string, not as an error. On a pipe the call
  // blocks until a writer has come and closed its end.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The stream is a temporary destroyed at the end of the statement, so the text is flushed and
  // the file closed before a caller goes on to change its mode, owner or times.
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // What the folder holds: no temporary file may be left behind.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  // lstat looks at the name itself, so a link would show its own mode, not its target's. The mask
  // keeps the set-ID and sticky bits along with the permissions.
  static unsigned mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  // Renders with the same format, settings and 3 by 2 size as the RenderFile calls in the tests
  // below, so a file can be compared byte for byte. An Error converts to true on failure, hence
  // the EXPECT_FALSE.
  static std::string document() {
    StringSink sink;
    EXPECT_FALSE(Render("svg", NewRenderConf(), sink, nullptr, 3, 2));
    return sink.text;
  }

  fs::path dir_;
  // Has a value of its own because TearDown runs even when SetUp stops early, before the process's
  // mask was read.
  mode_t umask_ = 022;
};

TEST_F(FileReplacement, NewAndExistingFilesGetTheWholeDocument) {
  struct Case {
    std::string name;
    std::optional<unsigned> oldMode;  // absent: no file before
    mode_t mask;
    unsigned mode;  // afterwards
  };
  // A new file gets 0666 less the mask: 0644 under 022 and 0600 under 077. An existing one ignores
  // the mask, so 0664 stays 0664 under 077, although the document arrives in a newly made file.
  const std::vector<Case> cases = {
      {"new.svg", std::nullopt, 022, 0644},
      {"masked.svg", std::nullopt, 077, 0600},
      {"old.svg", 0644, 022, 0644},
      {"private.svg", 0600, 022, 0600},  // an existing file keeps its own bits
      {"shared.svg", 0664, 077, 0664},
  };
  for (const Case& c : cases) {
    if (c.oldMode) {
      // Text unlike a document: any of it left in the file makes the comparison below fail.
      write(dir_ / c.name, std::string(5000, 'x'));
      ASSERT_EQ(::chmod(path(c.name).c_str(), *c.oldMode), 0);
    }
    ::umask(c.mask);
    const Error err = RenderFile("svg", NewRenderConf(), path(c.name), nullptr, 3, 2);
    ::umask(022);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_EQ(read(dir_ / c.name), document()) << c.name;
    EXPECT_EQ(mode(path(c.name)), c.mode) << c.name;
  }
  EXPECT_EQ(names().size(), cases.size());
}

TEST_F(FileReplacement, ALinkStaysALinkToTheReplacedFile) {
  fs::create_directory(dir_ / "real");
  write(dir_ / "real" / "doc.svg", "old");
  fs::create_symlink("real/doc.svg", dir_ / "link.svg");
  fs::create_symlink("link.svg", dir_ / "chain.svg");
  fs::create_symlink("real/new.svg", dir_ / "dangling.svg");
  // Relative targets are resolved from the folder of the link. The dangling one names a file that
  // does not exist yet, and writing through it creates real/new.svg.
  for (const std::string name : {"link.svg", "chain.svg", "dangling.svg"}) {
    ASSERT_FALSE(RenderFile("svg", NewRenderConf(), path(name), nullptr, 3, 2)) << name;
    EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
  }
  EXPECT_EQ(read(dir_ / "real" / "doc.svg"), document());
  EXPECT_EQ(read(dir_ / "real" / "new.svg"), document());
  EXPECT_EQ(names(), (std::set<std::string>{"chain.svg", "dangling.svg", "link.svg", "real"}));
  std::set<std::string> real;
  // Temporaries belong beside the real file, not beside the link, so this folder is checked for
  // leftovers as well.
  for (const auto& e : fs::directory_iterator(dir_ / "real")) real.insert(e.path().filename());
  EXPECT_EQ(real, (std::set<std::string>{"doc.svg", "new.svg"}));
}

TEST_F(FileReplacement, FilesThatAreNotRegularAreWrittenDirectly) {
  // A pipe is written into, not replaced by a file of the same name.
  ASSERT_EQ(::mkfifo(path("pipe.svg").c_str(), 0644), 0);
  std::string received;
  // Opening a pipe for writing blocks until someone opens it for reading, so the reader has to be
  // running before RenderFile is called.
  std::thread reader([&] { received = read(dir_ / "pipe.svg"); });
  ASSERT_FALSE(RenderFile("svg", NewRenderConf(), path("pipe.svg"), nullptr, 3, 2));
  reader.join();
  EXPECT_EQ(received, document());
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe.svg"));

  EXPECT_FALSE(RenderFile("svg", NewRenderConf(), "/dev/null", nullptr, 3, 2));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A name that stands for an open descriptor writes into that descriptor's
  // file, whatever the file's own name (here none).
  const int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  for (const std::string name : {"/dev/fd/", "/proc/self/fd/"}) {
    // Both names reach the same file, so the first round's document is cut off before the second
    // is written.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_FALSE(RenderFile("svg", NewRenderConf(), name + std::to_string(fd), nullptr, 3, 2));
    // Asks for one byte more than the document has, so a file that is too long shows up as a
    // larger count. pread does not move the descriptor's offset, so the next round is not
    // affected.
    std::string written(document().size() + 1, '\0');
    EXPECT_EQ(::pread(fd, written.data(), written.size(), 0),
              static_cast<ssize_t>(document().size()));
    written.pop_back();
    EXPECT_EQ(written, document()) << name;
  }
  ::close(fd);

  fs::create_directory(dir_ / "dir.svg");
  EXPECT_EQ(RenderFile("svg", NewRenderConf(), path("dir.svg"), nullptr, 3, 2).Message(),
            "open " + path("dir.svg") + ": Is a directory");
  EXPECT_EQ(names(), (std::set<std::string>{"dir.svg", "pipe.svg"}));
}

TEST_F(FileReplacement, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  write(dir_ / "kept.svg", "the previous document");
  // Files may grow to 100 bytes; the document is longer. A write past the
  // limit fails with EFBIG once the signal it would raise is ignored.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Lowering just the soft limit keeps the step reversible; an unprivileged process could not
  // raise the hard limit again.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both calls are made under the limit but judged after it is lifted, because it applies to the
  // whole process, including test output that goes to a file.
  const Error kept = RenderFile("svg", NewRenderConf(), path("kept.svg"), nullptr, 3, 2);
  const Error fresh = RenderFile("svg", NewRenderConf(), path("fresh.svg"), nullptr, 3, 2);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);

  // The message names the file the caller asked for, not the temporary that was being written when
  // the limit struck.
  EXPECT_EQ(kept.Message(), "write " + path("kept.svg") + ": File too large");
  EXPECT_EQ(fresh.Message(), "write " + path("fresh.svg") + ": File too large");
  EXPECT_EQ(read(dir_ / "kept.svg"), "the previous document");
  EXPECT_EQ(names(), std::set<std::string>{"kept.svg"});
}

TEST_F(FileReplacement, UnfinishedFilesAreRemovedOnRequest) {
  write(dir_ / "doc.svg", "the previous document");
  FileSink a;
  FileSink b;
  ASSERT_FALSE(a.Open(path("doc.svg")));
  ASSERT_FALSE(b.Open(path("other.svg")));
  a.Write("half a docu");
  b.Write("half a docu");
  EXPECT_EQ(names().size(), 3u);  // the old file and two temporaries
  // Takes no sink: it reaches the temporaries of every file sink still open in the process, here a
  // and b, and leaves the finished doc.svg alone.
  RemoveUnfinishedFiles();
  EXPECT_EQ(names(), std::set<std::string>{"doc.svg"});
  EXPECT_EQ(read(dir_ / "doc.svg"), "the previous document");
  // Nothing is left to put in place.
  EXPECT_EQ(a.Commit().Message(), "rename " + path("doc.svg") + ": No such file or directory");

  // A committed document is no longer the signal handler's to remove.
  FileSink c;
  ASSERT_FALSE(c.Open(path("doc.svg")));
  c.Write("whole");
  ASSERT_FALSE(c.Commit());
  RemoveUnfinishedFiles();
  EXPECT_EQ(read(dir_ / "doc.svg"), "whole");
}

TEST_F(FileReplacement, ASinkDroppedUncommittedLeavesNothing) {
  write(dir_ / "doc.svg", "the previous document");
  {
    // The inner block ends the sink's life without a Commit, so its destructor has to discard the
    // temporary before the folder is examined.
    FileSink sink;
    ASSERT_FALSE(sink.Open(path("doc.svg")));
    sink.Write("half");
  }
  EXPECT_EQ(names(), std::set<std::string>{"doc.svg"});
  EXPECT_EQ(read(dir_ / "doc.svg"), "the previous document");
}

// The unprivileged user and group every Debian system has.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs `body` in a child process that is the user nobody with the given
// groups; returns what the body returns, 100 when the child could not become
// nobody, -1 when it did not end normally.
int asNobody(const std::function<int()>& body, std::vector<gid_t> groups = {kNogroup}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The child leaves through _exit so that it does not run the parent's exit handlers or
    // go on with the remaining tests.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kNogroup) != 0 ||
        ::setuid(kNobody) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // An exit status carries 8 bits, so a body has to return 0 to 255, and 100 is already taken by
  // the failed switch of user.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every extended attribute of a file, ACLs among them: name to value.
std::map<std::string, std::string> attributes(const std::string& path) {
  std::map<std::string, std::string> out;
  // A list or value longer than this buffer makes the call fail, which shows up as a missing entry
  // or an empty value.
  std::string names(4096, '\0');
  const ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
  for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n);) {
    // listxattr returns the names one after another, each closed by a NUL. The C string
    // constructor stops at that NUL, and the extra 1 below steps over it. With n at 0 or negative
    // the loop does not run and the map stays empty.
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    out[name] = value;
  }
  return out;
}

// An access ACL in the kernel's form: header, then (tag, permissions, id) in
// the order of the tags.
std::string accessAcl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string acl;
  // Writes the low byte first. The entry {1, 6, ~0u} becomes 01 00 06 00 ff ff ff ff, and five
  // entries after the 4-byte header make 4 + 5 * 8 = 44 bytes. The id ~0u fills entries that name
  // no user or group.
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(2, 4);  // version
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return acl;
}

TEST_F(FileReplacement, AFileWhoseFolderMayNotBeWrittenIsKeptWhole) {
  // The file may be written, its folder may not: the document cannot be put
  // in place whole, and writing into the file could leave half of it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  fs::create_directory(dir_ / "locked");
  // The file is made while the folder can still be written; its own mode of 0666 then lets nobody
  // write it, so the folder is the one obstacle.
  write(dir_ / "locked" / "doc.svg", "the previous document");
  ASSERT_EQ(::chmod(path("locked/doc.svg").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
  const std::string target = path("locked/doc.svg");
  // May run in a forked child, where a failed EXPECT would not reach the parent's results. The
  // outcome is therefore the return value, and the unexpected message goes to stderr.
  const auto attempt = [&] {
    const Error err = RenderFile("svg", NewRenderConf(), target, nullptr, 3, 2);
    const std::string expected =
        "open " + target +
        ": cannot replace the file whole, its folder is not writable: " + "Permission denied";
    if (err.Message() == expected) return 0;
    std::fprintf(stderr, "got: %s\n", err.Message().c_str());
    return 1;
  };
  // Root may write any folder: the attempt is made as nobody.
  EXPECT_EQ(::geteuid() == 0 ? asNobody(attempt) : attempt(), 0);
  ::chmod(path("locked").c_str(), 0755);
  EXPECT_EQ(read(dir_ / "locked" / "doc.svg"), "the previous document");
  // One entry means that no temporary was left in the locked folder either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "locked"), {}), 1);
}

TEST_F(FileReplacement, TheReplacedFileKeepsOwnerModeAndAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  const std::string doc = path("doc.svg");
  write(doc, "the previous document");
  if (::setxattr(doc.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the file system keeps no user attributes: " << std::strerror(errno);
  }
  // Owner rw, nobody r, group rw, mask rw, others r.
  const std::string acl =
      accessAcl({{1, 6, ~0u}, {2, 4, kNobody}, {4, 6, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}});
  if (::setxattr(doc.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);
  }
  ASSERT_EQ(::chown(doc.c_str(), kNobody, kNogroup), 0);
  // Comes after chown, which may clear set-ID bits. On a file with an ACL the group digit of the
  // mode sets the mask, and 6 matches the rw mask written above, so the list stays as it was.
  ASSERT_EQ(::chmod(doc.c_str(), 03664), 0);  // set-group-ID and sticky bits too
  struct stat before {};
  ASSERT_EQ(::stat(doc.c_str(), &before), 0);
  const auto attrs = attributes(doc);
  // Exactly the note and the ACL. Without this check, two empty maps would compare equal further
  // down and prove nothing.
  ASSERT_EQ(attrs.size(), 2u);

  // A second name of the old file keeps the old contents.
  ASSERT_EQ(::link(doc.c_str(), path("other-name.svg").c_str()), 0);
  ASSERT_FALSE(RenderFile("svg", NewRenderConf(), doc, nullptr, 3, 2));
  EXPECT_EQ(read(doc), document());
  EXPECT_EQ(read(dir_ / "other-name.svg"), "the previous document");
  struct stat after {};
  ASSERT_EQ(::stat(doc.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written through
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_gid, kNogroup);
  EXPECT_EQ(after.st_mode & 07777, 03664u);
  EXPECT_EQ(attributes(doc), attrs);

  // Without privilege the owner stays the writer, and the group stays where
  // the writer belongs to it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string shared = path("shared.svg");
  write(shared, "the previous document");
  // A supplementary group of the child below, not its primary one. A new file there would normally
  // belong to kNogroup, so finding kUsers afterwards shows that the group was carried over.
  constexpr gid_t kUsers = 100;
  ASSERT_EQ(::chown(shared.c_str(), kNobody, kUsers), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02664), 0);
  EXPECT_EQ(
      asNobody([&] { return RenderFile("svg", NewRenderConf(), shared, nullptr, 3, 2) ? 1 : 0; },
               {kNogroup, kUsers}),
      0);
  ASSERT_EQ(::stat(shared.c_str(), &after), 0);
  EXPECT_EQ(read(shared), document());
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_gid, kUsers);
  EXPECT_EQ(after.st_mode & 07777, 02664u);
  EXPECT_EQ(names(), (std::set<std::string>{"doc.svg", "other-name.svg", "shared.svg"}));
}

TEST_F(FileReplacement, LinksInSharedStickyFoldersAreFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  write(dir_ / "victim.svg", "root's own file");
  struct Folder {
    std::string name;
    mode_t mode;
    uid_t owner;
  };
  // A link is refused when its folder is sticky and writable by everyone, and the link's owner is
  // neither the caller nor the folder's owner. The folders after "tmp" take away one condition at
  // a time: nobody owns the folder, the sticky bit is missing, or others may not write.
  for (const Folder& f : {Folder{"tmp", 01777, 0}, Folder{"nobodys-tmp", 01777, kNobody},
                          Folder{"plain", 0777, 0}, Folder{"sticky-closed", 01755, 0}}) {
    fs::create_directory(dir_ / f.name);
    ASSERT_EQ(::chown(path(f.name).c_str(), f.owner, kNogroup), 0);
    ASSERT_EQ(::chmod(path(f.name).c_str(), f.mode), 0);
  }
  const auto link = [&](const std::string& name, const std::string& to, uid_t owner) {
    ASSERT_EQ(::symlink(to.c_str(), path(name).c_str()), 0);
    // lchown changes the link itself; plain chown would follow it and give the victim away.
    ASSERT_EQ(::lchown(path(name).c_str(), owner, kNogroup), 0);
  };
  link("tmp/planted.svg", "../victim.svg", kNobody);
  link("tmp/roots.svg", "../victim.svg", 0);
  link("tmp/via-planted.svg", "planted.svg", 0);  // every hop counts
  link("nobodys-tmp/owners.svg", "../victim.svg", kNobody);
  link("plain/nobodys.svg", "../victim.svg", kNobody);
  link("sticky-closed/nobodys.svg", "../victim.svg", kNobody);
  // This link is root's own and outside the shared folder, but it leads to the planted one, so the
  // check has to cover links met on the way.
  link("redirect.svg", "tmp/planted.svg", 0);

  const std::string refusal =
      ": refusing to follow a symbolic link owned by another user in a shared folder";
  for (const std::string name : {"tmp/planted.svg", "tmp/via-planted.svg", "redirect.svg"}) {
    // The error names the path the caller gave, even where the refused link is a later hop.
    EXPECT_EQ(RenderFile("svg", NewRenderConf(), path(name), nullptr, 3, 2).Message(),
              "open " + path(name) + refusal);
    EXPECT_EQ(read(dir_ / "victim.svg"), "root's own file") << name;
  }
  for (const std::string name : {"tmp/roots.svg", "nobodys-tmp/owners.svg", "plain/nobodys.svg",
                                 "sticky-closed/nobodys.svg"}) {
    // The previous round left a document in the victim, so it is reset; otherwise a call that
    // wrote nothing would pass.
    write(dir_ / "victim.svg", "root's own file");
    EXPECT_FALSE(RenderFile("svg", NewRenderConf(), path(name), nullptr, 3, 2)) << name;
    EXPECT_EQ(read(dir_ / "victim.svg"), document()) << name;
    EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
  }
}

TEST_F(FileReplacement, TemporariesWhoseWriterIsGoneAreRemoved) {
  // Leaves the access time alone and puts the modification time a minute back, which is old enough
  // for a file to count as abandoned.
  const auto age = [&](const std::string& name) {
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  };
  const auto make = [&](const std::string& name, bool old) {
    write(dir_ / name, "half a docu");
    if (old) age(name);
  };
  // A temporary is named with a dot, the document's name, another dot and six letters or digits.
  // "abc12" is one short and "abc-12" has a hyphen, so neither matches.
  make(".doc.svg.a1B2c3", true);   // a killed run's
  make(".doc.svg.zZ9yY8", true);   // a running writer's, locked below
  make(".doc.svg.fresh0", false);  // just made, perhaps not yet locked
  make(".doc.svg.abc12", true);    // not a name of ours
  make(".doc.svg.abc-12", true);
  make(".other.svg.a1B2c3", true);  // another document's
  make(".arvelin.a1B2c3", true);    // whose document is not known
  // The name fits the pattern, but it belongs to a folder, which has to be there afterwards.
  fs::create_directory(dir_ / ".doc.svg.folder");
  const int writer = ::open(path(".doc.svg.zZ9yY8").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // The lock belongs to this open file description, so it conflicts with another open of the file
  // even in the same process; a plain fcntl lock would not. The zeroed length covers the whole
  // file.
  ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &lock), 0);
  std::set<std::string> kept = names();
  kept.erase(".doc.svg.a1B2c3");
  if (::geteuid() == 0) {
    // Another user's file is not the caller's to remove.
    make(".doc.svg.nobody", true);
    ASSERT_EQ(::chown(path(".doc.svg.nobody").c_str(), kNobody, kNogroup), 0);
    kept.insert(".doc.svg.nobody");
  }
  kept.insert("doc.svg");

  ASSERT_FALSE(RenderFile("svg", NewRenderConf(), path("doc.svg"), nullptr, 3, 2));
  EXPECT_EQ(names(), kept);
  ::close(writer);

  // One reading of the folder serves every document written into it.
  ASSERT_FALSE(RenderFile("svg", NewRenderConf(), path("other.svg"), nullptr, 3, 2));
  // The leftover of other.svg goes when that document is written. The first writer's temporary is
  // unlocked by now but stays, since it belongs to doc.svg.
  kept.erase(".other.svg.a1B2c3");
  kept.insert("other.svg");
  EXPECT_EQ(names(), kept);

  // A writer's own temporary is locked while it writes: another writer of
  // the same document leaves it, however old it looks.
  FileSink first;
  ASSERT_FALSE(first.Open(path("doc.svg")));
  first.Write("the first document");
  for (const auto& e : fs::directory_iterator(dir_)) {
    // The sink's temporary has a random ending, so it is found as the name not in the expected
    // set. Once aged, its lock is all that protects it.
    if (kept.count(e.path().filename()) == 0) age(e.path().filename());
  }
  arvelin::detail::processTemporaryListings().forgetAll();  // so that the folder is read again
  ASSERT_FALSE(RenderFile("svg", NewRenderConf(), path("doc.svg"), nullptr, 3, 2));
  // The first sink can still put its file in place, which shows that its temporary survived. It
  // commits last, so its text replaces the second writer's document.
  ASSERT_FALSE(first.Commit());
  EXPECT_EQ(read(dir_ / "doc.svg"), "the first document");
}

TEST(TemporaryListings, AFolderIsReadOnceForAllItsDocumentsUntilItsListingIsOutlived) {
  using arvelin::detail::TemporaryListings;
  std::map<std::string, int> reads;
  std::map<std::string, std::vector<std::string>> folders{
      {"a/",
       {".", "..", "x.svg", ".x.svg.a1B2c3", ".x.svg.Q9w8e7", ".y.svg.a1B2c3", ".x.svg.abc12",
        ".x.svg.abc-12", ".x.svg.a1B2c3.old", "..abcdef"}},
      {"", {".x.svg.zzzzzz"}},
  };
  const TemporaryListings::ListFolder list = [&](const std::string& folder) {
    ++reads[folder];
    return folders[folder];
  };
  // The order in which take returns names is not part of what is checked, so results with several
  // names are sorted first.
  const auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  TemporaryListings listings;
  const auto t0 = TemporaryListings::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(sorted(listings.take("a/", "x.svg", t0, list)),
            (std::vector<std::string>{".x.svg.Q9w8e7", ".x.svg.a1B2c3"}));
  EXPECT_EQ(listings.take("a/", "y.svg", t0, list), (std::vector<std::string>{".y.svg.a1B2c3"}));
  // The folder still lists these names, but a listing gives a document's names out once.
  EXPECT_EQ(listings.take("a/", "x.svg", t0, list), (std::vector<std::string>{}));  // handed out
  // Four seconds later the listing is still in use, and a document without leftovers causes no new
  // reading: four calls for "a/" add up to the single read counted below.
  EXPECT_EQ(listings.take("a/", "z.svg", t0 + std::chrono::seconds(4), list),
            (std::vector<std::string>{}));
  EXPECT_EQ(listings.take("", "x.svg", t0, list), (std::vector<std::string>{".x.svg.zzzzzz"}));
  EXPECT_EQ(reads, (std::map<std::string, int>{{"a/", 1}, {"", 1}}));

  // An outlived listing is made afresh and finds what was left meanwhile.
  folders["a/"] = {".x.svg.n3wOne"};
  // The lifetime's end is exclusive: at exactly t0 + kLifetime the listing is already too old and
  // the folder is read again.
  EXPECT_EQ(listings.take("a/", "x.svg", t0 + TemporaryListings::kLifetime, list),
            (std::vector<std::string>{".x.svg.n3wOne"}));
  EXPECT_EQ(reads["a/"], 2);
  listings.forgetAll();
  // Same time and same document as before, yet the name comes back: forgetting a listing also
  // forgets what was handed out from it.
  EXPECT_EQ(listings.take("a/", "x.svg", t0 + TemporaryListings::kLifetime, list),
            (std::vector<std::string>{".x.svg.n3wOne"}));
  EXPECT_EQ(reads["a/"], 3);
}

TEST(DescriptorSink, ReportsTheFirstFailedWrite) {
  // Writes to this device fail with ENOSPC, as on a full disk. Where it is absent, this part is
  // passed over and the rest still runs.
  if (::access("/dev/full", W_OK) == 0) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    FdSink sink(full);
    sink.Write("abc");
    EXPECT_EQ(sink.WriteError(), ENOSPC);
    ::close(full);
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // With its reading end closed, the pipe would raise SIGPIPE on a write and end the test process;
  // once the signal is ignored, the write fails with EPIPE instead.
  const auto oldHandler = ::signal(SIGPIPE, SIG_IGN);
  FdSink broken(fds[1]);
  broken.Write("abc");
  EXPECT_EQ(broken.WriteError(), EPIPE);
  ::signal(SIGPIPE, oldHandler);
  ::close(fds[1]);

  // An invalid descriptor is reported through WriteError after the write, just as the other
  // failures are.
  FdSink closed(-1);
  closed.Write("abc");
  EXPECT_EQ(closed.WriteError(), EBADF);
}

TEST(DescriptorSink, WaitsForANonBlockingDescriptor) {
  // More than a pipe holds, written to a non-blocking pipe read slowly: every
  // byte arrives instead of the write giving up when the pipe is full.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  // 1 MiB, well above the 64 KiB a Linux pipe holds by default, so the writer is bound to find the
  // pipe full.
  const std::string text(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    // pipe2 made both ends non-blocking. The reader clears the flag on its own end, where read
    // then waits for data; the two ends keep separate flags, so the writing end stays
    // non-blocking.
    const int flags = ::fcntl(fds[0], F_GETFL);
    ::fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, n);
  });
  FdSink sink(fds[1]);
  sink.Write(text);
  EXPECT_EQ(sink.WriteError(), 0);
  ::close(fds[1]);
  // The reader's loop ends when read returns 0, which takes the closing of the write end above;
  // joining before that would wait forever.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, text);
}

}  // namespace
}  // namespace arvelin
