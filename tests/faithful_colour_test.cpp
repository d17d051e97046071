#include "colour/faithful_colour.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arvelin/image.h"

namespace arvelin::faithful {
namespace {

using image::Kind;

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kOrange{240, 120, 0};
constexpr Rgb kBlue{20, 40, 200};

// Opaque, non-premultiplied 8-bit RGBA, every pixel `fill`.
image::Image canvas(std::int64_t w, std::int64_t h, Rgb fill, std::uint8_t alpha = 255) {
  image::Image img = image::MakeImage(Kind::NRGBA, w, h);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
      p[0] = fill.r;
      p[1] = fill.g;
      p[2] = fill.b;
      p[3] = alpha;
    }
  }
  return img;
}

void put(image::Image& img, std::int64_t x, std::int64_t y, Rgb c, std::uint8_t alpha = 255) {
  std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = alpha;
}

// What a painter sees at image pixel (x, y) after drawing the layers in order:
// the colour of the last layer covering it, or nothing.
std::optional<Rgb> painted(const Separation& s, std::int64_t x, std::int64_t y, std::int64_t h) {
  std::optional<Rgb> top;
  for (const Layer& l : s.layers) {
    if (l.bm.Get(x, h - 1 - y)) top = Rgb{l.R, l.G, l.B};
  }
  return top;
}

std::string describe(const std::optional<Rgb>& c) {
  if (!c) return "nothing";
  return std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b);
}

TEST(FaithfulColour, CompositesOverWhite) {
  struct Case {
    image::Color16 in;
    std::uint32_t out;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, detail::kTransparent},
      {{0, 0, 0, 0xffff}, 0x000000},
      {{0xffff, 0xffff, 0xffff, 0xffff}, 0xffffff},
      {{0, 0, 0, 0x8000}, 0x7f7f7f},       // half black over white: mid grey
      {{0x8000, 0, 0, 0x8000}, 0xff7f7f},  // half red
      {{0, 0, 0, 1}, 0xffffff},            // all but transparent
      {{0x9000, 0, 0, 0x8000}, 0xff7f7f},  // a channel above its alpha is clamped
      {{0x1200, 0x3400, 0x5600, 0xffff}, 0x123456},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::OverWhite(c.in), c.out) << std::hex << c.in.r << " " << c.in.a;
  }
}

// An orange plate with a white cross and a one-pixel white line in it, on a
// transparent page: the white keeps its own layer where the picture is white,
// the transparent page stays empty.
TEST(FaithfulColour, WhiteDetailStaysWhiteAndTransparencyEmpty) {
  const std::int64_t w = 20, h = 20;
  image::Image img = canvas(w, h, kBlack, 0);
  for (std::int64_t y = 3; y < 17; ++y) {
    for (std::int64_t x = 3; x < 17; ++x) put(img, x, y, kOrange);
  }
  for (std::int64_t i = 6; i < 14; ++i) {
    put(img, i, 9, kWhite);
    put(img, i, 10, kWhite);
    put(img, 9, i, kWhite);
    put(img, 10, i, kWhite);
  }
  for (std::int64_t y = 4; y < 16; ++y) put(img, 15, y, kWhite);

  const Separation s = Separate(img);
  ASSERT_FALSE(s.error);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      const std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
      const std::optional<Rgb> want =
          p[3] == 0 ? std::nullopt : std::optional<Rgb>(Rgb{p[0], p[1], p[2]});
      EXPECT_EQ(describe(painted(s, x, y, h)), describe(want)) << x << "," << y;
    }
  }
}

TEST(FaithfulColour, HalfTransparentBlackIsMidGrey) {
  for (const Kind kind : {Kind::NRGBA, Kind::RGBA}) {
    image::Image img = image::MakeImage(kind, 4, 4);
    for (std::int64_t y = 0; y < 4; ++y) {
      for (std::int64_t x = 0; x < 4; ++x) {
        std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
        p[3] = 128;  // black at 50 %, the same stored bytes in both kinds
      }
    }
    const Separation s = Separate(img);
    ASSERT_EQ(s.layers.size(), 1u);
    // 128/255 opaque: 127.0 of white shows through.
    EXPECT_EQ(describe(painted(s, 1, 1, 4)), "127,127,127");
  }
}

// A one-pixel black ring on white, broken by a one-pixel gap: the gap shows
// white, and the ring's layer never fills it.
TEST(FaithfulColour, ThinGapInRingStaysOpen) {
  const std::int64_t w = 16, h = 16;
  image::Image img = canvas(w, h, kWhite);
  for (std::int64_t i = 3; i <= 12; ++i) {
    put(img, i, 3, kBlack);
    put(img, i, 12, kBlack);
    put(img, 3, i, kBlack);
    put(img, 12, i, kBlack);
  }
  put(img, 12, 7, kWhite);  // the gap

  const Separation s = Separate(img);
  ASSERT_FALSE(s.error);
  EXPECT_EQ(describe(painted(s, 12, 7, h)), "255,255,255");
  EXPECT_EQ(describe(painted(s, 12, 6, h)), "0,0,0");
  EXPECT_EQ(describe(painted(s, 7, 7, h)), "255,255,255");
  for (const Layer& l : s.layers) {
    if (Rgb{l.R, l.G, l.B} == kBlack) {
      EXPECT_FALSE(l.bm.Get(12, h - 1 - 7)) << "the ring's layer closed its gap";
    }
  }
}

// Two colours meeting along a column: the layer drawn first runs on under the
// one drawn above, so no background shows along the edge once traced.
TEST(FaithfulColour, TouchingColoursLeaveNoSeam) {
  const std::int64_t w = 12, h = 8;
  image::Image img = canvas(w, h, kOrange);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 7; x < w; ++x) put(img, x, y, kBlue);
  }
  const Separation s = Separate(img);
  ASSERT_EQ(s.layers.size(), 2u);
  const Layer& lower = s.layers[0];
  const Layer& upper = s.layers[1];
  EXPECT_EQ((Rgb{lower.R, lower.G, lower.B}), kOrange);  // the larger one goes first
  for (std::int64_t y = 0; y < h; ++y) {
    EXPECT_TRUE(lower.bm.Get(7, y)) << "the lower layer stops at the edge in row " << y;
    EXPECT_TRUE(upper.bm.Get(7, y));
    EXPECT_FALSE(upper.bm.Get(6, y));
  }
  EXPECT_EQ(lower.area, 7 * h);
  EXPECT_EQ(upper.area, 5 * h);
}

// Two flat colours of a logo, near each other (navy and a dark grey) keep a
// layer each; a rare shade near one of them joins it.
TEST(FaithfulColour, FlatColoursStayApartRareShadesJoin) {
  const std::int64_t w = 20, h = 10;
  const Rgb navy{27, 42, 107};
  const Rgb grey{51, 51, 51};
  image::Image img = canvas(w, h, navy);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 10; x < w; ++x) put(img, x, y, grey);
  }
  put(img, 4, 4, {30, 45, 110});
  put(img, 5, 4, {30, 45, 110});
  const Separation s = Separate(img);
  ASSERT_EQ(s.layers.size(), 2u);
  EXPECT_EQ(describe(painted(s, 0, 0, h)), "27,42,107");
  EXPECT_EQ(describe(painted(s, 4, 4, h)), "27,42,107");
  EXPECT_EQ(describe(painted(s, 15, 5, h)), "51,51,51");
}

// A gradient of 4096 colours: more clusters than allowed are merged, the
// same way every time.
TEST(FaithfulColour, ManyColoursAreMergedReproducibly) {
  const std::int64_t w = 64, h = 64;
  image::Image img = canvas(w, h, kBlack);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      put(img, x, y,
          {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
           static_cast<std::uint8_t>((x ^ y) * 4)});
    }
  }
  Options few;
  few.mergeDistance = 1;  // every colour would found a cluster
  for (const Options& options : {Options{}, few}) {
    const Separation a = Separate(img, options);
    const Separation b = Separate(img, options);
    ASSERT_FALSE(a.error);
    EXPECT_GE(a.layers.size(), 2u);
    EXPECT_LE(a.layers.size(), options.maxColours);
    ASSERT_EQ(a.layers.size(), b.layers.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < a.layers.size(); ++i) {
      EXPECT_EQ(a.layers[i].R, b.layers[i].R);
      EXPECT_EQ(a.layers[i].G, b.layers[i].G);
      EXPECT_EQ(a.layers[i].B, b.layers[i].B);
      EXPECT_EQ(a.layers[i].bm.Map, b.layers[i].bm.Map);
      total += a.layers[i].area;
    }
    EXPECT_EQ(total, w * h);
  }
}

// A layer runs on under a detail painted above it instead of keeping a hole
// for it; a hole that shows transparency stays open.
TEST(FaithfulColour, LayerBelowADetailKeepsNoHoleForIt) {
  const std::int64_t w = 16, h = 16;
  image::Image img = canvas(w, h, kOrange);
  for (std::int64_t y = 3; y < 8; ++y) {
    for (std::int64_t x = 3; x < 8; ++x) put(img, x, y, kBlue);
  }
  for (std::int64_t y = 10; y < 13; ++y) {
    for (std::int64_t x = 10; x < 13; ++x) put(img, x, y, kWhite, 0);
  }
  const Separation s = Separate(img);
  ASSERT_EQ(s.layers.size(), 2u);
  const Bitmap& orange = s.layers[0].bm;
  for (std::int64_t y = 3; y < 8; ++y) {
    for (std::int64_t x = 3; x < 8; ++x) EXPECT_TRUE(orange.Get(x, h - 1 - y)) << x << "," << y;
  }
  for (std::int64_t y = 10; y < 13; ++y) {
    for (std::int64_t x = 10; x < 13; ++x) {
      EXPECT_EQ(describe(painted(s, x, y, h)), "nothing") << x << "," << y;
    }
  }
  EXPECT_EQ(describe(painted(s, 5, 5, h)), "20,40,200");
}

TEST(FaithfulColour, EmptyAndTransparentImagesGiveNoLayers) {
  EXPECT_TRUE(Separate(image::MakeImage(Kind::NRGBA, 0, 0)).layers.empty());
  const Separation s = Separate(canvas(5, 3, kBlue, 0));
  EXPECT_FALSE(s.error);
  EXPECT_TRUE(s.layers.empty());
}

// A speck of a shade between its neighbours takes the nearest of their
// colours; a dot darker than everything around it is a detail and stays, and
// so does a one-pixel line long enough not to be a speck.
TEST(FaithfulColour, SpecksBetweenTwoColoursJoinTheNearer) {
  const std::int64_t w = 20, h = 12;
  image::Image img = canvas(w, h, kWhite);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 14; x < w; ++x) put(img, x, y, kBlue);
  }
  put(img, 13, 5, {130, 140, 220});  // between white and blue, nearer blue
  put(img, 3, 3, kBlack);            // a dot
  for (std::int64_t x = 2; x < 12; ++x) put(img, x, 9, kOrange);  // a line
  const Separation s = Separate(img);
  ASSERT_FALSE(s.error);
  EXPECT_EQ(describe(painted(s, 13, 5, h)), "20,40,200");
  EXPECT_EQ(describe(painted(s, 12, 5, h)), "255,255,255");
  EXPECT_EQ(describe(painted(s, 3, 3, h)), "0,0,0");
  for (std::int64_t x = 2; x < 12; ++x) EXPECT_EQ(describe(painted(s, x, 9, h)), "240,120,0");
}

// A tiny anti-aliased letter: a seven-pixel dark stroke with a grey fringe,
// both smaller than a speck. The fringe may go, the stroke stays dark.
TEST(FaithfulColour, SmallLetterKeepsItsStroke) {
  const std::int64_t w = 14, h = 12;
  image::Image img = canvas(w, h, kWhite);
  const Rgb ink{40, 40, 40};
  const Rgb fringe{150, 150, 150};
  for (std::int64_t y = 3; y < 8; ++y) {
    put(img, 5, y, ink);
    put(img, 4, y, fringe);
  }
  put(img, 6, 7, ink);
  put(img, 7, 7, ink);
  const Separation s = Separate(img);
  ASSERT_FALSE(s.error);
  for (const auto& [x, y] : {std::pair{5, 3}, {5, 5}, {5, 7}, {6, 7}, {7, 7}}) {
    const std::optional<Rgb> c = painted(s, x, y, h);
    ASSERT_TRUE(c.has_value());
    EXPECT_LT(c->r, 100) << x << "," << y << " is " << describe(c);
  }
  EXPECT_EQ(describe(painted(s, 9, 9, h)), "255,255,255");
}

// A grey line of twenty pixels between black and white is no speck: all of it
// stays grey, its far end as well as the pixels first searched.
TEST(FaithfulColour, LineLongerThanASpeckStaysWhole) {
  const std::int64_t w = 30, h = 6;
  image::Image img = canvas(w, h, kWhite);
  for (std::int64_t x = 0; x < w; ++x) put(img, x, 2, kBlack);
  for (std::int64_t x = 5; x < 25; ++x) put(img, x, 3, {128, 128, 128});
  const Separation s = Separate(img);
  ASSERT_FALSE(s.error);
  for (std::int64_t x = 5; x < 25; ++x) {
    EXPECT_EQ(describe(painted(s, x, 3, h)), "128,128,128") << x;
  }
}

// Flat blocks of 255, 256 and 257 distinct colours, every one a cluster of its
// own: each block is painted in its colour whatever the count of clusters.
TEST(FaithfulColour, EveryClusterKeepsItsPixelsAtAnyCount) {
  for (const int colours : {255, 256, 257}) {
    const std::int64_t side = 4, across = 17;
    const std::int64_t w = across * side, h = (colours + across - 1) / across * side;
    image::Image img = canvas(w, h, kBlack, 0);
    const auto colourOf = [](int n) {
      return Rgb{static_cast<std::uint8_t>(n * 7 % 256),
                 static_cast<std::uint8_t>(n / 3 * 11 % 256),
                 static_cast<std::uint8_t>(n % 3 * 100)};
    };
    for (int n = 0; n < colours; ++n) {
      for (std::int64_t y = 0; y < side; ++y) {
        for (std::int64_t x = 0; x < side; ++x) {
          put(img, n % across * side + x, n / across * side + y, colourOf(n));
        }
      }
    }
    Options options;
    options.mergeDistance = 0.5;  // any two colours are further apart
    options.maxColours = 1000;
    const Separation s = Separate(img, options);
    ASSERT_FALSE(s.error);
    ASSERT_EQ(s.layers.size(), static_cast<std::size_t>(colours));
    for (int n = 0; n < colours; ++n) {
      const std::int64_t x = n % across * side, y = n / across * side;
      EXPECT_EQ(describe(painted(s, x + 1, y + 2, h)), describe(colourOf(n)))
          << colours << " colours, block " << n;
    }
    if (colours % across != 0) {
      EXPECT_EQ(describe(painted(s, w - 1, h - 1, h)), "nothing") << colours << " colours";
    }
  }
}

// Holes of a cover against a plain flood fill from the border and from every
// pixel clear above, on random maps of many widths, a row's word edge included,
// and with room for one waiting run or a few as well as for plenty.
TEST(FaithfulColour, FillsExactlyTheHolesThatLayersAbovePaint) {
  std::mt19937 rng(7);
  std::vector<Word> reached;
  std::vector<std::uint64_t> pending;
  for (const std::int64_t w : {1, 3, 7, 63, 64, 65, 127, 130, 200}) {
    for (const std::int64_t h : {1, 4, 37}) {
      for (const int coverPercent : {20, 45, 60}) {
        Bitmap cover = *NewBitmap(w, h);
        Bitmap above = *NewBitmap(w, h);
        for (std::int64_t y = 0; y < h; ++y) {
          for (std::int64_t x = 0; x < w; ++x) {
            cover.Put(x, y, static_cast<int>(rng() % 100) < coverPercent);
            above.Put(x, y, rng() % 100 < 93);
          }
        }
        // Reached: clear pixels joined to the border or to a pixel clear above.
        std::vector<std::uint8_t> open(static_cast<std::size_t>(w * h), 0);
        std::vector<std::int64_t> stack;
        for (std::int64_t y = 0; y < h; ++y) {
          for (std::int64_t x = 0; x < w; ++x) {
            const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            if (!cover.Get(x, y) && (edge || !above.Get(x, y))) stack.push_back(y * w + x);
          }
        }
        for (const std::int64_t p : stack) open[static_cast<std::size_t>(p)] = 1;
        while (!stack.empty()) {
          const std::int64_t p = stack.back();
          stack.pop_back();
          const std::int64_t x = p % w, y = p / w;
          for (const auto& [nx, ny] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}) {
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || cover.Get(nx, ny)) continue;
            if (open[static_cast<std::size_t>(ny * w + nx)] != 0) continue;
            open[static_cast<std::size_t>(ny * w + nx)] = 1;
            stack.push_back(ny * w + nx);
          }
        }
        for (const std::size_t room : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
          Bitmap filled = cover;
          detail::FillCoveredHoles(filled, above.Map, reached, pending, room);
          for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
              const bool want = cover.Get(x, y) || open[static_cast<std::size_t>(y * w + x)] == 0;
              ASSERT_EQ(filled.Get(x, y), want)
                  << w << " x " << h << " at " << coverPercent << " %, room " << room << ": pixel "
                  << x << "," << y;
            }
          }
          // No padding bit is set.
          for (std::int64_t y = 0; y < h; ++y) {
            const Word lastWord =
                filled.Map[static_cast<std::size_t>(y * filled.Dy + filled.Dy - 1)];
            const Word padding = w % 64 == 0 ? 0 : ~Word{0} >> (w % 64);
            EXPECT_EQ(lastWord & padding, 0u) << w << " row " << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace arvelin::faithful
