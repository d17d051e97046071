#pragma once

// Faithful colour separation: an image into stacked colour layers that, painted
// in order over white, look like the image composited over white.
//
// Unlike the classic colour layers, white is a colour like any other, partly
// transparent pixels are composited over white before they are clustered, any
// number of colours is accepted (clusters beyond the limit are merged into
// their nearest neighbour), and nothing fills a gap the picture shows: a
// layer's bitmap grows only under the layers drawn above it, one pixel beyond
// its own where they meet, so neighbouring colours overlap instead of leaving
// seams. The result depends only on the image and the options.

#include <cstdint>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/error.h"
#include "arvelin/image.h"
#include "trace/progress.h"

namespace arvelin::faithful {

// Distances are weighted RGB distances (weights 0.3, 0.4, 0.3), 0 to about 255.
struct Options {
  // Colours closer than this share a cluster...
  double mergeDistance = 50.0;
  // ...unless the colour covers at least this share of the drawn pixels and
  // lies at least this far from every key founded before it.
  double flatShare = 0.005;
  double flatDistance = 10.0;
  // At most this many layers; colours past the limit join their nearest cluster.
  std::size_t maxColours = 256;
  // A region of one colour smaller than this many pixels takes the colour of
  // its nearest neighbour, unless it is lighter or darker than all of them.
  std::int64_t speckle = 12;
  // Pixels less opaque than this (0 to 65535) that come out over white
  // closer than haloDistance to white are left empty, like the transparent
  // area they fringe.
  std::uint32_t haloAlpha = 0x8000;
  double haloDistance = 34.0;
  // Where the separation reports how far it has got (null: nowhere).
  ::arvelin::detail::progressState* progress = nullptr;
};

struct Layer {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::int64_t area = 0;  // pixels of the image that carry this colour
  Bitmap bm;  // those pixels, the pixels of layers above next to them, and holes only those fill
};

struct Separation {
  std::vector<Layer> layers;  // in drawing order: the first is painted first
  Error error;
};

// Fully transparent pixels belong to no layer. Fails only for lack of memory.
Separation Separate(const image::Image& img, const Options& options = {});

// Internal steps, reachable by the tests.
namespace detail {

// A pixel composited over white, 8 bits a channel, packed 0xRRGGBB; a fully
// transparent pixel gives kTransparent.
inline constexpr std::uint32_t kTransparent = 0xffffffffu;
std::uint32_t OverWhite(const image::Color16& c);

// Weighted distance of two packed colours.
double Distance(std::uint32_t a, std::uint32_t b);

// Fills every hole of `cover` made only of pixels set in `above` (a map of the
// cover's size): a four-connected region of clear pixels that reaches neither
// the border nor a pixel clear in `above`. `reached` and `pending` are scratch,
// reused from one call to the next; at most `maxPending` runs wait in
// `pending` at once, so memory stays bounded however the holes wind.
void FillCoveredHoles(Bitmap& cover, const std::vector<Word>& above, std::vector<Word>& reached,
                      std::vector<std::uint64_t>& pending, std::size_t maxPending = 1 << 16);

}  // namespace detail

}  // namespace arvelin::faithful
