#include "colour/morphology.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace arvelin {

namespace {

constexpr Word kTopBit = Word{1} << 63;

}  // namespace

void dilateBitmap(const Bitmap& src, Bitmap& dst) {
  const std::int64_t dy = src.Dy;
  const std::int64_t h = src.H;
  const Word* s = src.Map.data();
  Word* d = dst.Map.data();
  for (std::int64_t y = 0; y < h; ++y) {
    const std::int64_t row = y * dy;
    for (std::int64_t j = 0; j < dy; ++j) {
      const Word w = s[row + j];
      Word a = w | (w << 1) | (w >> 1);
      // The row's words are one run of columns: bit 0 of a word sits next to
      // bit 63 of the following one.
      if (j > 0) a |= (s[row + j - 1] & 1) << 63;
      if (j < dy - 1) a |= s[row + j + 1] >> 63;
      if (y > 0) a |= s[row - dy + j];
      if (y < h - 1) a |= s[row + dy + j];
      d[row + j] = a;
    }
  }
}

void erodeBitmap(const Bitmap& src, Bitmap& dst) {
  const std::int64_t dy = src.Dy;
  const std::int64_t h = src.H;
  const Word* s = src.Map.data();
  Word* d = dst.Map.data();
  for (std::int64_t y = 0; y < h; ++y) {
    const std::int64_t row = y * dy;
    for (std::int64_t j = 0; j < dy; ++j) {
      const Word w = s[row + j];
      if (w == 0) {
        d[row + j] = 0;
        continue;
      }
      // Outside the bitmap counts as set, so shapes touching a border are not
      // eaten from that side.
      const Word l = j > 0 ? ((s[row + j - 1] & 1) << 63) | (w >> 1) : (w >> 1) | kTopBit;
      const Word r = j < dy - 1 ? (s[row + j + 1] >> 63) | (w << 1) : (w << 1) | Word{1};
      Word a = w & l & r;
      if (y > 0) a &= s[row - dy + j];
      if (y < h - 1) a &= s[row + dy + j];
      d[row + j] = a;
    }
  }
}

ClosingPasses closingPasses(const layerData& layer, std::int64_t referenceArea,
                            std::int64_t bgDilation) {
  if (layer.closed) return {};
  const double ratio = static_cast<double>(layer.area) / static_cast<double>(referenceArea);
  std::int64_t p = 1;
  if (ratio > 0.5) {
    p = 3;
  } else if (ratio > 0.2) {
    p = 2;
  }
  std::int64_t d = p;
  if (layer.color == kWhite) {
    // BgDilation is not range-checked; saturate rather than overflow.
    d = bgDilation > std::numeric_limits<std::int64_t>::max() - p
            ? std::numeric_limits<std::int64_t>::max()
            : p + bgDilation;
  }
  return {std::max<std::int64_t>(d, 0), p};
}

void closeBitmap(Bitmap& bm, Bitmap& scratch, const ClosingPasses& passes) {
  // Past the largest four-neighbour distance on the padded grid every further
  // dilation leaves the bitmap as it is.
  const std::int64_t saturated = 64 * bm.Dy + bm.H;
  const std::int64_t dilations = std::min(passes.dilations, saturated);
  for (std::int64_t k = 0; k < dilations; ++k) {
    dilateBitmap(bm, scratch);
    std::swap(bm, scratch);
  }
  for (std::int64_t k = 0; k < passes.erosions; ++k) {
    erodeBitmap(bm, scratch);
    std::swap(bm, scratch);
  }
}

}  // namespace arvelin
