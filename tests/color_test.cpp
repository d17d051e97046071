/*
 * Tests the path from decoded picture to colour SVG with gtest, both through the tool's writing
 * functions and through the library's entry points. Small helpers build images and bitmaps from
 * literal colours or rows of text. Clustering is tested first, then the layers built from the
 * clusters, their closing and tracing, and last the stacked document and where it is written.
 * Expected documents come from rendering an empty drawing in one colour, so markup is compared
 * with the renderer's own output instead of a stored copy. The CombinedSvg fixture gives its tests
 * a fresh directory, and some tests change process-wide state (umask, standard output, file size
 * limit) and put it back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "arvelin/colour.h"
#include "arvelin/executor.h"
#include "arvelin/image.h"
#include "arvelin/render.h"
#include "arvelin/sink.h"
#include "arvelin/trace.h"
#include "colour/combined_svg.h"
#include "colour/layer_tracing.h"
#include "colour/morphology.h"
#include "colour/separation.h"
#include "run_context.h"
#include "trace_file.h"
#include "worker_pool.h"

namespace arvelin::tool {
namespace {

using image::Kind;

// The message language is fixed because several tests compare error texts word for word. At
// namespace scope the printer also outlasts the run contexts made from it.
const Printer kEnglish(Language::English);

// The tool's colour trace of a decoded picture, written where the output rule sends it.
Error traceInColour(const image::Image& img, const std::string& output,
                    const std::string& inputName) {
  Flags flags;
  flags.color = true;
  DecodedPicture picture;
  picture.Image = img;
  return traceAndWrite(makeRunContext(flags, kEnglish), std::move(picture), output, inputName);
}

// The tool's document of traced colour layers, written where the output rule sends it.
Error writeLayers(const std::string& output, const std::string& inputName,
                  std::vector<layerData>& layers, std::int64_t width, std::int64_t height) {
  // Each layer's paths are moved into the drawing, not copied, so until the loop at the end puts
  // them back the caller's layers have none. Only paths, colour and the base flag travel; bitmap
  // and area play no part in writing.
  Drawing drawing;
  for (layerData& layer : layers) {
    drawing.Layers.push_back(Layer{std::move(layer.paths), layer.color, layer.isBase});
  }
  drawing.Width = width;
  drawing.Height = height;
  drawing.TracedAs = Mode::ColourLayers;
  const Error err = writeDocument(makeRunContext(Flags{}, kEnglish), output, inputName, drawing);
  // The paths go back even when the write failed, because err is kept and returned last. Callers
  // such as the OutputRule test write the same layers several times and rely on this. Index i
  // matches because the drawing was filled in the same order.
  for (std::size_t i = 0; i < layers.size(); ++i)
    layers[i].paths = std::move(drawing.Layers[i].Paths);
  return err;
}

// ---- image helpers ---------------------------------------------------------

void setNRGBA(image::Image& img, std::int64_t x, std::int64_t y, RGB c, std::uint8_t a = 255) {
  // The colour bytes are stored as given, with no scaling by alpha: (200, 40, 40) at alpha 0x80
  // keeps 200, 40, 40.
  std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
  p[0] = c.R;
  p[1] = c.G;
  p[2] = c.B;
  p[3] = a;
}

// Writes each 16-bit channel high byte first, so 0x1000 is stored as 0x10, 0x00. The channels must
// already be multiplied by alpha, since nothing here scales them.
void setRGBA64(image::Image& img, std::int64_t x, std::int64_t y, std::uint16_t r, std::uint16_t g,
               std::uint16_t b, std::uint16_t a) {
  std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
  for (std::uint16_t v : {r, g, b, a}) {
    *p++ = static_cast<std::uint8_t>(v >> 8);
    *p++ = static_cast<std::uint8_t>(v & 0xff);
  }
}

// Opaque 8-bit premultiplied pixels, one row.
image::Image rowOf(const std::vector<RGB>& colours) {
  // Colour i lands at x = i, so the order of the list is the order in which the pixels are
  // scanned. Tests of founding order depend on that.
  auto img = image::MakeImage(Kind::RGBA, static_cast<std::int64_t>(colours.size()), 1);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    std::uint8_t* p = img.Pix.data() + img.Offset(static_cast<std::int64_t>(i), 0);
    p[0] = colours[i].R;
    p[1] = colours[i].G;
    p[2] = colours[i].B;
    p[3] = 255;
  }
  return img;
}

// Colours at least 15 apart pairwise: steps chosen per channel against its weight.
std::vector<RGB> separatedColours(std::size_t n) {
  // Blue changes fastest, then green, then red. A red step of 28 alone gives 28 x sqrt(0.299),
  // about 15.3, just past the cluster distance of 15. The grid has 10 x 13 x 6 = 780 colours, so a
  // larger n returns only 780; white is not among them, as the channels stop at 252, 240 and 225.
  std::vector<RGB> out;
  for (int r = 0; r <= 252 && out.size() < n; r += 28)
    for (int g = 0; g <= 240 && out.size() < n; g += 20)
      for (int b = 0; b <= 225 && out.size() < n; b += 45)
        out.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                       static_cast<std::uint8_t>(b)});
  return out;
}

// ---- bitmap helpers: rows written top row first, '#' set ----------------------

Bitmap bitmapOf(const std::vector<std::string>& rows) {
  // The first row sets the width, so the other rows must be at least as long. No rows gives a
  // bitmap of size 0 by 0.
  const auto h = static_cast<std::int64_t>(rows.size());
  const auto w = static_cast<std::int64_t>(rows.empty() ? 0 : rows[0].size());
  Bitmap bm = *NewBitmap(w, h);
  // Text runs from the top down while bitmap rows count from the bottom up, hence h - 1 - j: of
  // three rows, the first becomes y = 2.
  for (std::int64_t j = 0; j < h; ++j)
    for (std::int64_t x = 0; x < w; ++x)
      if (rows[static_cast<std::size_t>(j)][static_cast<std::size_t>(x)] == '#')
        bm.Put(x, h - 1 - j, true);
  return bm;
}

// The inverse of bitmapOf. It reads only the W real columns, so bits set in a row's padding don't
// show; tests that care about padding compare Map instead. y has to be signed for the loop to end
// after row 0.
std::vector<std::string> rowsOf(const Bitmap& bm) {
  std::vector<std::string> rows;
  for (std::int64_t y = bm.H - 1; y >= 0; --y) {
    std::string row;
    for (std::int64_t x = 0; x < bm.W; ++x) row += bm.Get(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// Takes the bitmap by value because closeBitmap works in place; the caller's bitmap stays as it
// was and can serve as the expected value. The scratch bitmap is made in the same size.
Bitmap closing(Bitmap bm, std::int64_t dilations, std::int64_t erosions) {
  Bitmap scratch = *NewBitmap(bm.W, bm.H);
  closeBitmap(bm, scratch, {dilations, erosions});
  return bm;
}

// ---- colour distance and nearest key ----------------------------------------

TEST(ColorDistance, WeightsAndNearestKey) {
  EXPECT_EQ(colorDistance({10, 20, 30}, {10, 20, 30}), 0.0);
  EXPECT_DOUBLE_EQ(colorDistance({0, 0, 0}, {10, 0, 0}), std::sqrt(0.299 * 100));
  EXPECT_DOUBLE_EQ(colorDistance({0, 0, 0}, {0, 0, 10}), colorDistance({0, 0, 10}, {0, 0, 0}));
  EXPECT_EQ(RGB({0x12, 0x34, 0x56}).Hex(), 0x123456);

  // The keys are out of order and hold a duplicate, so a search that sorted them or let a later
  // equal distance win would return a different index.
  const std::vector<RGB> keys{{100, 0, 0}, {0, 0, 0}, {120, 0, 0}, {110, 0, 0}, {110, 0, 0}};
  EXPECT_EQ(getClosestColorIndex(110, 0, 0, keys), 3);  // exact match, the first of two
  // 105 is 5 away from 100 (key 0) and 5 away from 110 (keys 3 and 4), so the lowest index wins.
  EXPECT_EQ(getClosestColorIndex(105, 0, 0, keys), 0);  // tie with key 3 keeps the earlier
  EXPECT_EQ(getClosestColorIndex(10, 0, 0, keys), 1);
  EXPECT_EQ(getClosestColorIndex(200, 0, 0, keys), 2);
  // Without keys there is no nearest one and the result is -1, so a caller must have at least one
  // key before using the result as an index.
  EXPECT_EQ(getClosestColorIndex(1, 2, 3, {}), -1);
}

// ---- clustering -------------------------------------------------------------

TEST(Clustering, ClusterLimit) {
  auto colours = separatedColours(257);
  ASSERT_EQ(colours.size(), 257u);
  // Checks the fixture itself: if two colours were closer than 15 they would share a cluster, and
  // 257 colours would no longer mean 257 clusters.
  for (std::size_t i = 0; i < colours.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) ASSERT_GE(colorDistance(colours[i], colours[j]), 15.0);

  // White never founds a cluster, so it does not count towards the limit.
  auto accepted = std::vector<RGB>(colours.begin(), colours.end() - 1);
  // 256 separated colours plus white sit exactly on the limit. If white were counted, this row
  // would be refused as well.
  accepted.push_back({255, 255, 255});
  const ClusterResult ok = clusterColors(rowOf(accepted));
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.keys.size(), 256u);
  EXPECT_EQ(ok.keys.front(), colours.front());  // founding order
  EXPECT_EQ(ok.keys.back(), colours[255]);

  const ClusterResult refused = clusterColors(rowOf(colours));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error.Message(),
            "image contains more than 256 unique colors, which exceeds the limit for color "
            "splitting");
  // The refusal passes through buildLayers, which then returns no layers instead of a partial set.
  const LayerSet layers = buildLayers(rowOf(colours), ColourConf{});
  EXPECT_TRUE(layers.error);
  EXPECT_TRUE(layers.layers.empty());
}

TEST(Clustering, NearColoursJoinTheFirstFoundedCluster) {
  // Within 15 of the key (100, 100, 100): all join it; rep is the truncated mean.
  const ClusterResult near =
      clusterColors(rowOf({{100, 100, 100}, {105, 100, 100}, {100, 108, 100}, {100, 100, 130}}));
  ASSERT_FALSE(near.error);
  ASSERT_EQ(near.keys.size(), 1u);
  EXPECT_EQ(near.clusters[0].count, 4);
  // Red is (100 + 105 + 100 + 100) / 4 = 101.25, green 408 / 4 = 102 and blue 430 / 4 = 107.5, cut
  // to 101, 102 and 107. The representative can thus differ from the key that founded the cluster.
  EXPECT_EQ(near.clusters[0].rep, (RGB{101, 102, 107}));

  // (15, 0, 0) is equally near both keys and joins whichever was founded first.
  const RGB a{0, 0, 0}, b{30, 0, 0}, p{15, 0, 0};
  // a and b are 30 x sqrt(0.299), about 16.4, apart and found separate clusters. p is about 8.2
  // from either, so only the order of founding decides, and the first key ends with itself plus
  // two p pixels.
  const ClusterResult ab = clusterColors(rowOf({a, b, p, p}));
  const ClusterResult ba = clusterColors(rowOf({b, a, p, p}));
  ASSERT_EQ(ab.keys, (std::vector<RGB>{a, b}));
  ASSERT_EQ(ba.keys, (std::vector<RGB>{b, a}));
  EXPECT_EQ(ab.clusters[0].count, 3);
  EXPECT_EQ(ba.clusters[0].count, 3);

  // A white pixel that found no key must see keys founded after it.
  const RGB w{255, 255, 255}, g{245, 245, 245}, red{200, 0, 0};
  // The first white pixel comes before g and is counted nowhere, while the last two join g. That
  // makes three members with a mean of (245 + 255 + 255) / 3 = 251.67, cut to 251. Remembering
  // "white has no key" from the first pixel would leave g with a count of 1.
  const ClusterResult white = clusterColors(rowOf({red, w, g, w, w}));
  ASSERT_EQ(white.keys, (std::vector<RGB>{red, g}));
  EXPECT_EQ(white.clusters[1].count, 3);
  EXPECT_EQ(white.clusters[1].rep, (RGB{251, 251, 251}));
}

// The table scan and nearest-key search done literally, pixel by pixel.
TEST(Clustering, ManyColoursMatchTheLiteralScan) {
  auto img = image::MakeImage(Kind::RGBA, 256, 80);
  std::vector<RGB> pixels;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 256; ++x) {
      // About one pixel in eleven is white, starting with the one at (0, 0), so the scan meets
      // white before any key exists. The other colours change slowly in x and y, which puts many
      // of them within reach of more than one key.
      const RGB c = (x * 7 + y) % 11 == 0
                        ? RGB{255, 255, 255}
                        : RGB{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                              static_cast<std::uint8_t>((x ^ y) & 7)};
      std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
      p[0] = c.R;
      p[1] = c.G;
      p[2] = c.B;
      p[3] = 255;
      pixels.push_back(c);
    }
  std::vector<RGB> keys;
  std::vector<std::int64_t> counts;
  // The plain form of the rule: a pixel joins the first key closer than 15, not the closest one,
  // and a distance of exactly 15 does not join. A pixel without a match founds a key unless it is
  // white.
  for (const RGB& c : pixels) {
    std::size_t k = 0;
    while (k < keys.size() && colorDistance(c, keys[k]) >= 15.0) ++k;
    if (k < keys.size()) {
      ++counts[k];
    } else if (c != RGB{255, 255, 255}) {
      keys.push_back(c);
      counts.push_back(1);
    }
  }
  // Keeps the fixture useful: more than 256 keys would be refused, and with 20 or fewer the
  // comparison would say little. Having keys at all also means getClosestColorIndex below cannot
  // return -1.
  ASSERT_LE(keys.size(), 256u);
  ASSERT_GT(keys.size(), 20u);

  const ClusterResult r = clusterColors(img);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.keys, keys);
  for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(r.clusters[k].count, counts[k]) << k;

  // Colour layers as (colour, area), against the nearest key of every pixel.
  std::vector<std::int64_t> area(keys.size());
  // Layers use another rule than clusters: each pixel goes to its nearest key, where clustering
  // took the first one in range. Areas may therefore differ from the counts checked above, and
  // white pixels are included here.
  for (const RGB& c : pixels) ++area[getClosestColorIndex(c.R, c.G, c.B, keys)];
  std::vector<std::pair<std::int64_t, std::int64_t>> want, got;
  // A key that is nearest to no pixel gives no layer, so zero areas are left out of the expected
  // list.
  for (std::size_t k = 0; k < keys.size(); ++k)
    if (area[k] > 0) want.emplace_back(r.clusters[k].rep.Hex(), area[k]);
  // The base layer and the white silhouette have no key behind them and are skipped. Both lists
  // are then sorted because layers come in drawing order and keys in founding order.
  for (const layerData& l : buildLayers(img, ColourConf{}).layers)
    if (!l.isBase && l.color != RGB{255, 255, 255}) got.emplace_back(l.color.Hex(), l.area);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

TEST(Clustering, NonPremultipliedPixelsUseStoredBytes) {
  // Alpha 0x80 keeps its stored colour; 0x7f is skipped in clustering.
  auto img = image::MakeImage(Kind::NRGBA, 3, 1);
  // If this pixel were scaled by its alpha, its red would fall to about 100 and it would found a
  // key of its own. Joining the opaque pixel of the same stored colour shows that the bytes are
  // used as they are.
  setNRGBA(img, 0, 0, {200, 40, 40}, 0x80);
  setNRGBA(img, 1, 0, {40, 200, 40}, 0x7f);
  setNRGBA(img, 2, 0, {200, 40, 40}, 0xff);
  const ClusterResult r = clusterColors(img);
  ASSERT_EQ(r.keys, (std::vector<RGB>{{200, 40, 40}}));
  EXPECT_EQ(r.clusters[0].count, 2);
}

TEST(Clustering, PaletteColoursOneUnitApartStayApart) {
  auto img = image::MakeImage(Kind::Paletted, 6, 1);
  img.Palette = {{10, 10, 10, 255},
                 {11, 10, 10, 255},
                 {255, 255, 255, 255},
                 {200, 100, 50, 0x60},
                 {10, 10, 10, 255}};
  // Index 1 comes first in the row, so founding in pixel order would put (11, 10, 10) first. The
  // keys below are in palette order instead, although they are one unit apart and would share a
  // cluster if the distance of 15 applied.
  const std::uint8_t idx[] = {1, 0, 2, 3, 4, 1};
  for (std::int64_t x = 0; x < 6; ++x) img.Pix[img.Offset(x, 0)] = idx[x];
  const ClusterResult r = clusterColors(img);
  ASSERT_FALSE(r.error);
  // Increasing palette index; entry 4 repeats entry 0's colour and joins its key.
  ASSERT_EQ(r.keys, (std::vector<RGB>{{10, 10, 10}, {11, 10, 10}}));
  EXPECT_EQ(r.clusters[0].count, 2);
  EXPECT_EQ(r.clusters[1].count, 2);

  ColourConf conf;
  conf.BlackLevel = 0.01;  // keep the base layer out of the way
  // The areas fix the order: 5 for the silhouette (six pixels less the translucent one), 3 for
  // (11, 10, 10) with its two pixels plus the white one, and 2 for (10, 10, 10).
  const LayerSet set = buildLayers(img, conf);
  ASSERT_FALSE(set.error);
  ASSERT_EQ(set.layers.size(), 3u);
  EXPECT_EQ(set.layers[0].color, (RGB{255, 255, 255}));
  // The white entry joins the nearest key's layer, the translucent one no layer.
  EXPECT_EQ(set.layers[0].area, 5);
  EXPECT_EQ(set.layers[1].color, (RGB{11, 10, 10}));
  EXPECT_EQ(rowsOf(set.layers[1].bm), (std::vector<std::string>{"#.#..#"}));
  EXPECT_EQ(set.layers[2].color, (RGB{10, 10, 10}));
  EXPECT_EQ(rowsOf(set.layers[2].bm), (std::vector<std::string>{".#..#."}));
}

TEST(Layers, QuarterOpaquePixelsDifferBetweenImageKinds) {
  // A premultiplied pixel of alpha 0x6000 founds nothing and is not dark, but
  // it joins the nearest key's layer.
  auto deep = image::MakeImage(Kind::RGBA64, 2, 1);
  // Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 255 becomes 65535
  // and 220 becomes 0xdcdc.
  setRGBA64(deep, 0, 0, 220 * 257, 200 * 257, 180 * 257, 0xffff);
  // Its channels add up to 12288, less than the 15420 of the (20, 20, 20) outlines that are dark
  // under the same default settings. Only its low alpha keeps it out of the base layer.
  setRGBA64(deep, 1, 0, 0x1000, 0x1000, 0x1000, 0x6000);
  const LayerSet pix = buildLayers(deep, ColourConf{});
  ASSERT_FALSE(pix.error);
  ASSERT_EQ(pix.layers.size(), 2u);
  EXPECT_EQ(pix.layers[0].area, 2);
  EXPECT_EQ(pix.layers[1].color, (RGB{220, 200, 180}));
  EXPECT_FALSE(pix.layers[1].isBase);
  EXPECT_EQ(rowsOf(pix.layers[1].bm), (std::vector<std::string>{"##"}));

  // A palette entry of that alpha puts its pixels in no layer.
  auto pal = image::MakeImage(Kind::Paletted, 2, 1);
  pal.Palette = {{220, 200, 180, 255}, {16, 16, 16, 0x60}};
  pal.Pix = {0, 1};
  // The same two colours as above, yet the silhouette has area 1 and not 2: a translucent palette
  // entry is dropped from the silhouette too.
  const LayerSet p = buildLayers(pal, ColourConf{});
  ASSERT_EQ(p.layers.size(), 2u);
  EXPECT_EQ(p.layers[0].area, 1);
  EXPECT_EQ(rowsOf(p.layers[1].bm), (std::vector<std::string>{"#."}));
}

// Black-ish outlines around three flat fills on transparency.
image::Image outlinedFills() {
  auto img = image::MakeImage(Kind::NRGBA, 30, 20);
  const RGB outline{20, 20, 20};
  // Draws a filled box with a one-pixel outline. The boxes don't touch each other or the image
  // border, so the outline pixels can be counted ring by ring.
  const auto box = [&](int x0, int y0, int w, int h, RGB fill) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        const bool edge = x == x0 || y == y0 || x == x0 + w - 1 || y == y0 + h - 1;
        setNRGBA(img, x, y, edge ? outline : fill);
      }
  };
  box(1, 1, 12, 10, {250, 200, 100});  // fill 80, ring 40
  box(15, 1, 8, 7, {120, 220, 250});   // fill 30, ring 26
  box(15, 10, 6, 5, {240, 240, 120});  // fill 12, ring 18
  return img;
}

TEST(Layers, OutlinesAndThreeFills) {
  for (const bool forceBlack : {false, true}) {
    SCOPED_TRACE(forceBlack);
    ColourConf conf;
    conf.ForceBlack = forceBlack;
    const LayerSet set = buildLayers(outlinedFills(), conf);
    ASSERT_FALSE(set.error);
    // The silhouette covers all opaque pixels: 12 x 10 + 8 x 7 + 6 x 5 = 206. The outlines are 40
    // + 26 + 18 = 84 of these.
    EXPECT_EQ(set.silhouetteArea, 206);
    struct Expect {
      RGB color;
      std::int64_t area;
      bool isBase;
    };
    const RGB base = forceBlack ? RGB{0, 0, 0} : RGB{20, 20, 20};
    // The outline pixels appear twice, once as the base layer of dark pixels and once as the
    // cluster of (20, 20, 20), with the base drawn first at equal area. ForceBlack changes only
    // the colour of the base layer.
    const std::vector<Expect> want{{{255, 255, 255}, 206, false}, {base, 84, true},
                                   {{20, 20, 20}, 84, false},     {{250, 200, 100}, 80, false},
                                   {{120, 220, 250}, 30, false},  {{240, 240, 120}, 12, false}};
    ASSERT_EQ(set.layers.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(set.layers[i].color, want[i].color);
      EXPECT_EQ(set.layers[i].area, want[i].area);
      EXPECT_EQ(set.layers[i].isBase, want[i].isBase);
      EXPECT_EQ(countSetPixels(set.layers[i].bm), want[i].area);
    }
    // Image row j is bitmap row H - 1 - j.
    const Bitmap& outline = set.layers[1].bm;
    // With H = 20, image pixel (1, 1) is bitmap (1, 18), a corner of the first outline. (2, 17) is
    // image pixel (2, 2), the first pixel inside it, and so belongs to the fill in layer 3.
    EXPECT_TRUE(outline.Get(1, 18));
    EXPECT_FALSE(outline.Get(2, 17));
    EXPECT_TRUE(set.layers[3].bm.Get(2, 17));
    EXPECT_FALSE(set.layers[0].bm.Get(0, 19));
    EXPECT_EQ(set.layers[1].bm.Map, set.layers[2].bm.Map);
  }
}

// The dark bound is (3 x level) x 65535 in that order: with level 0.6 it is
// just below 117963 = 459 x 257, so grey sums of 459 are not dark, 458 are.
TEST(Layers, BaseLayerDarkBoundary) {
  // The two greys differ by one unit of blue and share a cluster in the plain row, while the
  // palette gives each its own key. The base layer has to separate them in both cases, as darkness
  // is decided per pixel or entry and not per cluster.
  const RGB dark{153, 153, 152}, light{153, 153, 153};
  auto pal = image::MakeImage(Kind::Paletted, 2, 1);
  pal.Palette = {{dark.R, dark.G, dark.B, 255}, {light.R, light.G, light.B, 255}};
  pal.Pix = {0, 1};
  ColourConf conf;
  conf.BlackLevel = 0.6;
  for (const image::Image& img : {rowOf({dark, light}), pal}) {
    SCOPED_TRACE(static_cast<int>(img.kind));
    const LayerSet set = buildLayers(img, conf);
    ASSERT_FALSE(set.error);
    // Found by its flag, because its position in the list depends on the areas.
    const auto base = std::find_if(set.layers.begin(), set.layers.end(),
                                   [](const layerData& l) { return l.isBase; });
    ASSERT_NE(base, set.layers.end());
    EXPECT_EQ(rowsOf(base->bm), (std::vector<std::string>{"#."}));
    EXPECT_EQ(base->color, dark);
  }
}

TEST(Layers, WhitePixelsAndEmptyResults) {
  // A white pixel inside the drawing joins the nearest key's layer.
  auto img = image::MakeImage(Kind::NRGBA, 3, 1);
  setNRGBA(img, 0, 0, {250, 180, 180});
  setNRGBA(img, 1, 0, {255, 255, 255});
  setNRGBA(img, 2, 0, {180, 180, 250});
  // White is 75 off in green from both keys, but 75 off in red from the second and 75 off in blue
  // from the first. Red weighs more than blue, so the first key is nearer.
  LayerSet set = buildLayers(img, ColourConf{});
  ASSERT_EQ(set.layers.size(), 3u);
  EXPECT_EQ(rowsOf(set.layers[1].bm), (std::vector<std::string>{"##."}));
  EXPECT_EQ(rowsOf(set.layers[2].bm), (std::vector<std::string>{"..#"}));

  // Transparent everywhere, or opaque white only: no layer at all.
  auto clear = image::MakeImage(Kind::NRGBA, 4, 3);
  EXPECT_TRUE(buildLayers(clear, ColourConf{}).layers.empty());
  auto white = rowOf({{255, 255, 255}, {255, 255, 255}});
  EXPECT_TRUE(buildLayers(white, ColourConf{}).layers.empty());

  // With black level 1 white is dark: the base layer is white as well and
  // sorts like the silhouette, after it.
  ColourConf all;
  // White sums to 3 x 65535 = 196605, exactly the bound at level 1.0, so a sum equal to the bound
  // counts as dark.
  all.BlackLevel = 1.0;
  set = buildLayers(white, all);
  ASSERT_EQ(set.layers.size(), 2u);
  EXPECT_FALSE(set.layers[0].isBase);
  EXPECT_TRUE(set.layers[1].isBase);
  EXPECT_EQ(set.layers[1].color, (RGB{255, 255, 255}));
}

TEST(Layers, EqualAreasKeepFoundingOrder) {
  const RGB a{240, 150, 150}, b{150, 150, 240}, c{150, 240, 150};
  // c has two pixels and so precedes a and b, which have one each. Swapping a and b in the row
  // must swap their layers too, which a sort that does not keep equal items in order could break.
  for (const auto& order : {std::vector<RGB>{a, b, c, c}, std::vector<RGB>{b, a, c, c}}) {
    const LayerSet set = buildLayers(rowOf(order), ColourConf{});
    ASSERT_EQ(set.layers.size(), 4u);
    EXPECT_EQ(set.layers[1].color, c);
    EXPECT_EQ(set.layers[2].color, order[0]);
    EXPECT_EQ(set.layers[3].color, order[1]);
  }

  layerData white;
  white.color = {255, 255, 255};
  layerData base;
  base.isBase = true;
  layerData big;
  big.area = 9;
  layerData small;
  small.area = 3;
  // std::sort requires that nothing is less than itself; with a comparison that says otherwise its
  // behaviour is undefined. Ordering by drawingRank avoids this.
  EXPECT_TRUE(layerLess(white, white));  // why it must not reach std::sort
  for (const auto* x : {&white, &base, &big, &small}) {
    for (const auto* y : {&white, &base, &big, &small}) {
      // Only pairs that layerLess orders in one direction are compared, since a pair it calls less
      // both ways has no order to preserve. For the rest, drawingRank must agree with it.
      if (x != y && layerLess(*x, *y) && !layerLess(*y, *x)) {
        EXPECT_LT(drawingRank(*x), drawingRank(*y));
      }
    }
  }
}

// ---- morphology -------------------------------------------------------------

TEST(Morphology, Closing) {
  const std::vector<std::string> dot{".......", ".......", ".......", "...#...",
                                     ".......", ".......", "......."};
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(rowsOf(closing(bitmapOf(dot), k, k)), dot) << k;
  // One dilation sets the four direct neighbours and no diagonal ones, so two of them turn a dot
  // into a diamond of every pixel at most two steps away.
  EXPECT_EQ(rowsOf(closing(bitmapOf(dot), 2, 0)),
            (std::vector<std::string>{".......", "...#...", "..###..", ".#####.", "..###..",
                                      "...#...", "......."}));

  const std::vector<std::string> hole{"#####", "#####", "##.##", "#####", "#####"};
  // The last column survives because the dilation also spreads into the padding column beside it,
  // which the erosion then finds set.
  EXPECT_EQ(rowsOf(closing(bitmapOf(hole), 1, 1)),
            (std::vector<std::string>{"#####", "#####", "#####", "#####", "#####"}));

  const std::vector<std::string> gap{"...........", "...........", "..###.###..", "...........",
                                     "..........."};
  // Dilation does fill the gap column in the middle row, but the rows above and below stay clear
  // there. The erosion needs those neighbours as well and opens the gap again.
  EXPECT_EQ(rowsOf(closing(bitmapOf(gap), 1, 1)), gap);

  // Dilations beyond the padded extent change nothing, and a count far beyond it
  // is capped instead of run.
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A row of 7 pixels is stored in 64 bits, and the 7 rows bring the extent to 64 + 7. No bit is
  // more steps than that from the dot, so by then the whole map is set.
  const Bitmap grown = closing(bitmapOf(dot), 64 + 7, 0);
  EXPECT_EQ(closing(bitmapOf(dot), 64 + 7 + 5, 0).Map, grown.Map);
  // Running this many passes one by one would never finish in practice, so the test ending at all
  // shows the cap. The next line shows that the erosions still follow a capped dilation.
  EXPECT_EQ(closing(bitmapOf(dot), kMax, 0).Map, grown.Map);
  EXPECT_EQ(closing(bitmapOf(dot), kMax, 2).Map, closing(bitmapOf(dot), 64 + 7, 2).Map);
}

TEST(Morphology, Borders) {
  // Outside the bitmap counts as set for erosion: the left, top and bottom
  // sides stay; on the right the (clear) padding column decides.
  EXPECT_EQ(rowsOf(closing(bitmapOf({"###...", "###...", "###...", "###..."}), 0, 1)),
            (std::vector<std::string>{"##....", "##....", "##....", "##...."}));
  // The last column goes because the padding beside it is clear, and the second row goes because
  // the row below it is clear. The top row stays, as outside the bitmap counts as set.
  EXPECT_EQ(rowsOf(closing(bitmapOf({"#####", "#####", ".....", "....."}), 0, 1)),
            (std::vector<std::string>{"####.", ".....", ".....", "....."}));
  // At 64 columns a row fills its word and has no padding, so both ends of the top row survive.
  // Map[1] is cleared by the empty row 0 below it.
  Bitmap full = *NewBitmap(64, 3);
  full.Map[1] = full.Map[2] = ~Word{0};
  EXPECT_EQ(closing(full, 0, 1).Map, (std::vector<Word>{0, 0, ~Word{0}}));

  // Dilation: nothing wraps from a row's end into the next row; words of one
  // row meet; a pixel in the last column spreads into the padding.
  Bitmap edge = *NewBitmap(64, 3);
  // Column 0 is the highest bit of a word, so column 63 is the value 1. After one pass its row
  // holds columns 62 and 63, which is 3, and the rows next to it hold 1; a wrap would set a word's
  // highest bit.
  edge.Put(63, 1, true);
  EXPECT_EQ(closing(edge, 1, 0).Map, (std::vector<Word>{1, 3, 1}));
  Bitmap wide = *NewBitmap(70, 1);
  // 70 columns take two words a row. Column 63 is the lowest bit of the first word and 64 the
  // highest of the second, so growth has to carry across in both directions.
  wide.Put(63, 0, true);
  EXPECT_EQ(closing(wide, 1, 0).Map, (std::vector<Word>{3, Word{1} << 63}));
  wide = *NewBitmap(70, 1);
  wide.Put(64, 0, true);
  EXPECT_EQ(closing(wide, 1, 0).Map, (std::vector<Word>{1, Word{3} << 62}));
  Bitmap narrow = *NewBitmap(5, 1);
  // Column 4 is bit 59. One pass sets columns 3 to 5, bits 60 to 58, where column 5 is already
  // padding; three passes set columns 1 to 7, which is 0x7f shifted by 56.
  narrow.Put(4, 0, true);
  EXPECT_EQ(closing(narrow, 1, 0).Map[0], Word{7} << 58);
  EXPECT_EQ(closing(narrow, 3, 0).Map[0], Word{0x7f} << 56);
}

TEST(Morphology, PassCounts) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t area;
    bool white;
    std::int64_t bg;
    std::int64_t dilations, erosions;
  };
  // Of a total of 100, areas up to 20 get one pass, up to 50 two and above that three, with 20 and
  // 50 themselves on the lower side. For a white layer bg is added to the dilations only: 3 - 1 =
  // 2 and 3 + 2 = 5. The sum stops at 0 for -50 and at the largest value for kMax instead of
  // overflowing. Other colours ignore bg, as the case of 51 with 9 shows.
  const Case cases[] = {
      {30, false, -1, 2, 2}, {60, false, -1, 3, 3},  {10, false, -1, 1, 1},
      {50, false, -1, 2, 2}, {20, false, -1, 1, 1},  {51, false, 9, 3, 3},
      {100, true, -1, 2, 3}, {100, true, 0, 3, 3},   {100, true, 2, 5, 3},
      {100, true, -3, 0, 3}, {100, true, -50, 0, 3}, {100, true, kMax, kMax, 3},
      {10, true, 1, 2, 1},
  };
  for (const Case& c : cases) {
    layerData layer;
    layer.area = c.area;
    if (c.white) layer.color = {255, 255, 255};
    const ClosingPasses p = closingPasses(layer, 100, c.bg);
    EXPECT_EQ(p.dilations, c.dilations) << c.area << " " << c.bg;
    EXPECT_EQ(p.erosions, c.erosions) << c.area << " " << c.bg;
  }
}

TEST(Morphology, LayerTaskClosesAndTraces) {
  // Past the bitmap's extent more dilations change nothing, so a huge
  // bg-dilation gives the same layer as running every pass.
  std::vector<std::string> rows(15, std::string(20, '.'));
  // The two dots are 5 + 4 = 9 steps apart, so growing each by 3 does not join them and an equal
  // number of erosions gives the dots back.
  rows[5][7] = '#';
  rows[9][12] = '#';
  std::vector<layerData> layers(2);
  layers[0].color = {255, 255, 255};
  layers[0].area = 2;
  layers[0].bm = bitmapOf(rows);
  layers[1].color = {10, 10, 10};
  layers[1].area = 2;
  layers[1].bm = bitmapOf(rows);
  ColourConf conf;
  // Both layers cover the whole area of 2 and get three passes. Only the white one adds the
  // background value, giving 197 + 3 = 200 dilations and still 3 erosions.
  conf.BgDilation = 197;
  const Config config = DefaultConfig();
  // traceLayers closes each bitmap in place and stores the traced paths in the same layer, so the
  // checks below read both results from layers.
  ASSERT_FALSE(traceLayers(layers, 2, 20, 15, config, conf));
  EXPECT_EQ(layers[0].bm.Map, closing(bitmapOf(rows), 200, 3).Map);
  EXPECT_EQ(layers[1].bm.Map, closing(bitmapOf(rows), 3, 3).Map);
  EXPECT_EQ(layers[1].bm.Map, bitmapOf(rows).Map);
  EXPECT_FALSE(layers[0].paths.empty());  // the whole bitmap
  EXPECT_TRUE(layers[1].paths.empty());   // two lone pixels are speckles
}

// ---- worker pool ------------------------------------------------------------

TEST(WorkerPool, RunsEveryIndexOnceAndNests) {
  EXPECT_GE(poolSize(), 1u);
  std::vector<std::atomic<int>> hits(500);
  // The counters are atomic because tasks run on several threads at once. A count of 1 for each
  // index rules out both skipped and repeated work.
  runOnPool(hits.size(), [&](std::size_t i) { ++hits[i]; });
  for (const auto& h : hits) EXPECT_EQ(h.load(), 1);

  // Batches started from pool threads complete: callers work through their own.
  std::atomic<int> inner{0};
  // There are twice as many outer tasks as threads, and each waits for a batch of its own. If a
  // waiting caller did not help with its batch, every thread could end up waiting and nothing
  // would finish.
  runOnPool(poolSize() * 2, [&](std::size_t) { runOnPool(8, [&](std::size_t) { ++inner; }); });
  EXPECT_EQ(inner.load(), static_cast<int>(poolSize() * 2 * 8));

  std::atomic<int> ran{0};
  try {
    // Tasks 3 and 7 both throw. The caller gets the exception of the lowest index, whichever was
    // thrown first, and the remaining tasks still run, so ran reaches 20.
    runOnPool(20, [&](std::size_t i) {
      ++ran;
      if (i == 7 || i == 3) throw std::runtime_error("task " + std::to_string(i));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 3");
  }
  EXPECT_EQ(ran.load(), 20);
}

// ---- combined document ------------------------------------------------------

std::string readFile(const std::filesystem::path& p) {
  // A file that can't be opened reads as an empty string, so a missing output shows up as a
  // mismatch in the comparison.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class CombinedSvg : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the directories of tests running at the same time apart.
    // Anything left there from an earlier run is removed first, because one test counts the files
    // in it.
    dir_ = std::filesystem::temp_directory_path() /
           ("arvelin_color_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// The document of an empty drawing in one colour, as the library writes it.
std::string docOf(std::int64_t colour, std::int64_t w, std::int64_t h) {
  // Only the colour differs from the default settings, and the null path argument stands for an
  // empty drawing. The colour is packed as 0xRRGGBB, the form RGB::Hex returns.
  RenderConf conf = NewRenderConf();
  conf.Color = colour;
  StringSink sink;
  EXPECT_FALSE(Render("svg", conf, sink, nullptr, w, h));
  return sink.text;
}

TEST_F(CombinedSvg, StacksLayerGroupsInOrder) {
  const std::string out = (dir_ / "six.svg").string();
  ASSERT_FALSE(traceInColour(outlinedFills(), out, "in.png"));
  const std::string doc = readFile(out);

  EXPECT_EQ(countOf(doc, "<?xml"), 1u);
  EXPECT_EQ(countOf(doc, "<metadata>"), 1u);
  EXPECT_EQ(countOf(doc, "<svg "), 1u);
  EXPECT_EQ(countOf(doc, "</svg>"), 1u);
  EXPECT_EQ(countOf(doc, "<g transform="), 6u);
  EXPECT_EQ(countOf(doc, "</g>\n"), 6u);
  EXPECT_TRUE(doc.ends_with("</g>\n</svg>\n"));
  EXPECT_NE(doc.find(" width=\"30px\" height=\"20px\""), std::string::npos);
  // The head is the first layer's document as rendered alone.
  const std::string head = docOf(0xffffff, 30, 20);
  // Cuts just before the first group, so the comparison covers the XML declaration, the size and
  // the metadata but none of the drawing.
  const std::string headUntilGroup = head.substr(0, head.find("<g transform="));
  EXPECT_TRUE(doc.starts_with(headUntilGroup));

  std::size_t pos = 0;
  // These are the layers of outlinedFills in drawing order: 0x14 is 20, listed twice for the base
  // layer and the outline cluster, and fac864 is (250, 200, 100).
  for (const char* colour : {"ffffff", "141414", "141414", "fac864", "78dcfa", "f0f078"}) {
    const std::string attr =
        std::string("fill=\"#") + colour + "\" stroke=\"#" + colour + "\" stroke-width=";
    const std::size_t group = doc.find("<g transform=", pos);
    ASSERT_NE(group, std::string::npos) << colour;
    const std::size_t at = doc.find(attr, group);
    ASSERT_NE(at, std::string::npos) << colour;
    // The colour must appear before the next group begins. For the last group find returns npos,
    // the largest value, so the check holds there too.
    EXPECT_EQ(doc.find("<g transform=", group + 1) > at, true) << colour;
    EXPECT_NE(doc.find("<path", at), std::string::npos);
    // Moving on from the match makes the next search start inside this group, which is how the
    // loop checks order and not just presence.
    pos = at;
  }
}

TEST_F(CombinedSvg, EmptyLayersAndEmptyList) {
  std::vector<layerData> layers(3);
  layers[0].color = {255, 255, 255};
  layers[1].color = {1, 2, 3};
  layers[2].color = {0xab, 0xcd, 0xef};
  const std::string out = (dir_ / "empty.svg").string();
  ASSERT_FALSE(writeLayers(out, "x.png", layers, 7, 5));
  const std::string doc = readFile(out);
  // Layers without paths still give their (empty) groups.
  EXPECT_EQ(countOf(doc, "<g transform="), 3u);
  // Cuts a layer's group out of its own document; the 4 is the length of "</g>", and the newline
  // that follows it is added again.
  const auto groupOf = [](std::int64_t colour) {
    const std::string d = docOf(colour, 7, 5);
    const std::size_t start = d.find("<g transform=");
    return d.substr(start, d.rfind("</g>") + 4 - start) + "\n";
  };
  std::string expected = docOf(0xffffff, 7, 5);
  // The first layer's document is opened up by removing its closing tag, the other groups are
  // appended, and the tag goes back at the end.
  expected.erase(expected.rfind("</svg>"));
  expected += groupOf(0x010203) + groupOf(0xabcdef) + "</svg>\n";
  EXPECT_EQ(doc, expected);
  EXPECT_EQ(countOf(doc, "fill=\"#abcdef\" stroke=\"#abcdef\""), 1u);

  // Nothing reached any layer: the document of an empty drawing of that size.
  const std::string none = (dir_ / "none.svg").string();
  std::vector<layerData> noLayers;
  ASSERT_FALSE(writeLayers(none, "x.png", noLayers, 7, 5));
  EXPECT_EQ(readFile(none), docOf(0, 7, 5));
  const std::string clear = (dir_ / "clear.svg").string();
  // A fully transparent picture yields no layers, so through the whole tool path it must give the
  // same document as the empty list.
  ASSERT_FALSE(traceInColour(image::MakeImage(Kind::NRGBA, 7, 5), clear, "x.png"));
  EXPECT_EQ(readFile(clear), docOf(0, 7, 5));
}

TEST_F(CombinedSvg, OutputRule) {
  std::vector<layerData> layers(1);
  layers[0].color = {255, 255, 255};
  // One layer: exactly that layer's own document.
  const std::string expected = docOf(0xffffff, 4, 4);

  // A "-" as output means standard output whatever the input is called. An empty output means the
  // same only when the input is "-", as there is no file name to derive one from.
  for (const auto& [output, input] : {std::pair<std::string, std::string>{"-", "pic.png"},
                                      std::pair<std::string, std::string>{"", "-"}}) {
    ::testing::internal::CaptureStdout();
    const Error err = writeLayers(output, input, layers, 4, 4);
    const std::string written = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(err);
    EXPECT_EQ(written, expected) << output << " " << input;
  }

  // Derived name next to the input; a new file gets 0644, an old one is replaced.
  const mode_t old = ::umask(022);
  const std::string input = (dir_ / "pic.v1.png").string();
  // Only the last extension is replaced, so "pic.v1.png" becomes "pic.v1.svg" and not "pic.svg".
  const auto target = dir_ / "pic.v1.svg";
  ASSERT_FALSE(writeLayers("", input, layers, 4, 4));
  EXPECT_EQ(readFile(target), expected);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The old content is far longer than the new document, so writing over it without dropping the
  // rest would leave a tail of x. The temporary stream closes at the end of the statement, which
  // puts the text on disk before the next write.
  std::ofstream(target) << std::string(10000, 'x');
  ASSERT_FALSE(writeLayers("", input, layers, 4, 4));
  EXPECT_EQ(readFile(target), expected);
  ::umask(old);

  const std::string named = (dir_ / "named.svg").string();
  // An explicit name is used even though the input is "-".
  ASSERT_FALSE(writeLayers(named, "-", layers, 4, 4));
  EXPECT_EQ(readFile(named), expected);

  // The directory "no" does not exist and is not created; the error names the path and carries the
  // system's text.
  const std::string missing = (dir_ / "no" / "such.svg").string();
  const Error err = writeLayers(missing, "pic.png", layers, 4, 4);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + missing + ": No such file or directory");
}

TEST_F(CombinedSvg, AFailedWriteKeepsThePreviousDocument) {
  std::vector<layerData> layers(1);
  layers[0].color = {255, 255, 255};
  const auto target = dir_ / "kept.svg";
  std::ofstream(target) << "the previous document";
  ::chmod(target.c_str(), 0600);

  // To standard output: a full device is reported, naming standard output.
  const int saved = ::dup(STDOUT_FILENO);
  // On Linux, writing to /dev/full fails with "no space left". The descriptor itself is redirected
  // so that the write really fails, and it is restored before the check so that test output goes
  // to the usual place.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ::dup2(full, STDOUT_FILENO);
  const Error toStdout = writeLayers("-", "pic.png", layers, 4, 4);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(full);
  EXPECT_EQ(toStdout.Message(), "write <standard output>: No space left on device");

  // To a file that may not grow past 100 bytes: the old document stays.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Only the soft limit is lowered. An ordinary process can't raise its hard limit again, so
  // changing that would affect the tests that follow.
  rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Going over the limit normally raises SIGXFSZ, which ends the process; with the signal ignored
  // the write returns an error instead. Limit and handler are restored before the checks so that
  // they apply to this write alone.
  const Error toFile = writeLayers(target.string(), "pic.png", layers, 4, 4);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(toFile.Message(), "write " + target.string() + ": File too large");
  EXPECT_EQ(readFile(target.string()), "the previous document");
  // Only the target is in the directory, so the failed write left no partial or temporary file
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

  // Replaced whole, it keeps its own permission bits.
  ASSERT_FALSE(writeLayers(target.string(), "pic.png", layers, 4, 4));
  EXPECT_EQ(readFile(target.string()), docOf(0xffffff, 4, 4));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // 0600 differs from the 0644 a new file gets under a common umask, so keeping it shows that
  // replacing the content carries the old mode over.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
// ---- the library's entry ------------------------------------------------------

// Runs every index on a thread of its own, as an executor lending many threads would.
class ThreadPerCall final : public Executor {
 public:
  // Joining before the return keeps work, captured by reference, valid for as long as the threads
  // use it; the index is captured by value because the loop changes it. A count of 0 starts no
  // thread but still counts as a run.
  void Run(std::size_t count, const std::function<void(std::size_t)>& work) override {
    ++runs;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&work, i] { work(i); });
    for (auto& t : threads) t.join();
  }
  std::size_t Concurrency() const override { return 8; }
  // Atomic so that Run can be entered from several threads at once, for instance when a task
  // starts a batch of its own.
  std::atomic<int> runs{0};
};

TEST_F(CombinedSvg, TheLibraryGivesTheToolsDocument) {
  const std::string out = (dir_ / "tool.svg").string();
  ASSERT_FALSE(traceInColour(outlinedFills(), out, "in.png"));
  const std::string expected = readFile(out);

  ThreadPerCall threads;
  Config lent = DefaultConfig();
  lent.Executor = &threads;
  // One pass uses the default settings and one the lent executor. Both must match the tool's file
  // byte for byte, so neither the executor nor the order in which threads finish may affect the
  // output.
  for (const Config& config : {DefaultConfig(), lent}) {
    const ColourTrace traced = TraceColourLayers(outlinedFills(), ColourConf{}, config);
    ASSERT_FALSE(traced.error) << traced.error.Message();
    EXPECT_EQ(traced.layers.size(), 6u);
    StringSink sink;
    ASSERT_FALSE(RenderColourDocument(traced, sink));
    EXPECT_EQ(sink.text, expected);
    const std::string file = (dir_ / "lib.svg").string();
    ASSERT_FALSE(RenderColourFile(traced, file));
    EXPECT_EQ(readFile(file), expected);
  }
  // Shows that the lent executor was really used; without it, the second pass could match while
  // ignoring the setting.
  EXPECT_GE(threads.runs.load(), 1);
}

TEST(ColourTrace, ErrorsInTheCallersWords) {
  ColourConf conf;
  // The brackets around the text show that the whole message passes through the callback exactly
  // once.
  conf.Messages = [](std::string_view text) {
    std::string out(1, '<');
    out.append(text);
    out.push_back('>');
    return out;
  };
  const ColourTrace traced = TraceColourLayers(rowOf(separatedColours(257)), conf, DefaultConfig());
  EXPECT_EQ(traced.error.Message(),
            "<image contains more than 256 unique colors, which exceeds the limit for color "
            "splitting>");
  EXPECT_TRUE(traced.layers.empty());
  // A failed trace renders no document.
  StringSink sink;
  // The trace carries its error with it: rendering returns that same error and leaves the sink
  // untouched.
  EXPECT_TRUE(RenderColourDocument(traced, sink).Is(traced.error));
  EXPECT_TRUE(sink.text.empty());
}

TEST(ColourTrace, LayersShareTheCallersProgress) {
  // Layers are traced on several threads and may report at the same time, so the list is guarded
  // by a mutex. It has to outlive the trace, which reaches it only through a plain pointer.
  struct Seen {
    std::mutex mu;
    std::vector<double> values;
  } seen;
  ThreadPerCall threads;
  Config config = DefaultConfig();
  config.Executor = &threads;
  // The callback captures nothing and finds its state through the Data pointer, which must point
  // to a Seen for the cast to be valid.
  config.Progress.Callback = [](double v, void* data) {
    auto& s = *static_cast<Seen*>(data);
    std::lock_guard lock(s.mu);
    s.values.push_back(v);
  };
  config.Progress.Data = &seen;
  // An uneven range such as 10 to 20 shows that progress is mapped to the caller's bounds, not
  // reported as 0 to 1.
  config.Progress.Min = 10;
  config.Progress.Max = 20;
  ASSERT_FALSE(TraceColourLayers(outlinedFills(), ColourConf{}, config).error);
  ASSERT_FALSE(seen.values.empty());
  // Values are stored in the order the callback receives them, so sorted means that progress never
  // runs backwards, even with several layers reporting, and it must end exactly on Max.
  EXPECT_TRUE(std::is_sorted(seen.values.begin(), seen.values.end()));
  EXPECT_GE(seen.values.front(), 10);
  EXPECT_EQ(seen.values.back(), 20);
}

}  // namespace arvelin::tool
