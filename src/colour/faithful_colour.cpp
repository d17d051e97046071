#include "colour/faithful_colour.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "colour/morphology.h"

namespace arvelin::faithful {

namespace detail {

std::uint32_t OverWhite(const image::Color16& c) {
  if (c.a == 0) return kTransparent;
  // Premultiplied: over white each channel gains what the alpha leaves
  // uncovered. A stored channel above its alpha cannot be drawn; it counts as
  // fully covered.
  const auto channel = [&c](std::uint32_t v) {
    const std::uint32_t over = std::min(v, c.a) + (0xffffu - c.a);
    return (over * 255u + 0x7fffu) / 0xffffu;  // to 8 bits, rounded
  };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

double SquaredDistance(std::uint32_t a, std::uint32_t b) {
  const double dr = static_cast<double>(a >> 16 & 0xff) - static_cast<double>(b >> 16 & 0xff);
  const double dg = static_cast<double>(a >> 8 & 0xff) - static_cast<double>(b >> 8 & 0xff);
  const double db = static_cast<double>(a & 0xff) - static_cast<double>(b & 0xff);
  // Blue weighs more than in luma: a navy and a dark grey of the same
  // lightness are different colours to the eye.
  return 0.3 * (dr * dr) + 0.4 * (dg * dg) + 0.3 * (db * db);
}

double Distance(std::uint32_t a, std::uint32_t b) {
  return std::sqrt(SquaredDistance(a, b));
}

}  // namespace detail

namespace {

using detail::kTransparent;
using detail::SquaredDistance;

constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
constexpr std::int32_t kEmpty = -1;
// Hole filling searches a layer's whole box, so on a photo of a few hundred
// layers it would cost hundreds of passes over the image; only the largest
// layers, where a text or a pattern on a background leaves most holes, get it.
constexpr std::size_t kFilledLayers = 64;

// The image's distinct colours: each pixel names its colour's slot, each slot
// its colour and how many pixels carry it.
struct Palette {
  std::vector<std::uint32_t> pixelSlot;  // row after row, top row first; kNoSlot if transparent
  std::vector<std::uint32_t> colour;
  std::vector<std::int64_t> count;
};

Palette gatherColours(const image::Image& img, const Options& options) {
  const double haloLimit = options.haloDistance * options.haloDistance;
  Palette pal;
  pal.pixelSlot.resize(static_cast<std::size_t>(img.Width * img.Height));
  std::unordered_map<std::uint32_t, std::uint32_t> slotOf;
  // Consecutive pixels repeat their colour far more often than not.
  std::uint32_t lastColour = kTransparent;
  std::uint32_t lastSlot = kNoSlot;
  std::size_t i = 0;
  for (std::int64_t y = img.MinY; y < img.MaxY(); ++y) {
    for (std::int64_t x = img.MinX; x < img.MaxX(); ++x, ++i) {
      const image::Color16 v = img.At(x, y);
      std::uint32_t c = detail::OverWhite(v);
      if (v.a < options.haloAlpha && c != kTransparent &&
          SquaredDistance(c, 0xffffffu) < haloLimit) {
        c = kTransparent;
      }
      if (c != lastColour) {
        lastColour = c;
        if (c == kTransparent) {
          lastSlot = kNoSlot;
        } else {
          auto [it, added] = slotOf.try_emplace(c, static_cast<std::uint32_t>(pal.colour.size()));
          if (added) {
            pal.colour.push_back(c);
            pal.count.push_back(0);
          }
          lastSlot = it->second;
        }
      }
      pal.pixelSlot[i] = lastSlot;
      if (lastSlot != kNoSlot) ++pal.count[lastSlot];
    }
  }
  return pal;
}

// Index of the key nearest to c; ties keep the earlier key.
std::size_t nearestKey(std::uint32_t c, const std::vector<std::uint32_t>& keys,
                       double* squaredDistance = nullptr) {
  std::size_t best = 0;
  double bestD = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const double d = SquaredDistance(c, keys[k]);
    if (d < bestD) {
      bestD = d;
      best = k;
    }
  }
  if (squaredDistance != nullptr) *squaredDistance = bestD;
  return best;
}

// Founds the cluster keys: the colours in order of decreasing frequency (equal
// counts by colour value), each founding a key unless a key lies within the
// merge distance or the limit is reached. The most frequent colour of a region
// becomes its key, so flat areas keep their exact colour; and a colour that
// covers a good share of the picture founds a key of its own even near
// another, so two flat colours of a logo stay apart while the many rare
// shades of anti-aliasing and gradients merge.
std::vector<std::uint32_t> foundKeys(const Palette& pal, const std::vector<std::uint32_t>& order,
                                     const Options& options) {
  const double limit = options.mergeDistance * options.mergeDistance;
  const std::size_t maxKeys = std::max<std::size_t>(options.maxColours, 1);
  const double flatLimit = options.flatDistance * options.flatDistance;
  std::int64_t drawn = 0;
  for (const std::int64_t n : pal.count) drawn += n;
  const double flatCount = options.flatShare * static_cast<double>(drawn);
  std::vector<std::uint32_t> keys;
  for (const std::uint32_t slot : order) {
    if (keys.size() == maxKeys) break;
    const std::uint32_t c = pal.colour[slot];
    double d = std::numeric_limits<double>::infinity();
    if (!keys.empty()) nearestKey(c, keys, &d);
    const bool flat = static_cast<double>(pal.count[slot]) >= flatCount && d >= flatLimit;
    if (d >= limit || flat) keys.push_back(c);
  }
  return keys;
}

// Every four-connected region of one label smaller than `limit` pixels takes
// the label of the neighbour nearest to it in colour (the empty label counts
// as white, as it shows), so a faint gap between two strokes opens onto the
// paper rather than filling with ink; equal distances go to the label most
// common along the border, then to the lower label. A region lighter or
// darker than all its neighbours stays. Regions are visited in scan order of
// their first pixel, each seeing the merges made before it; empty regions
// are never filled.
void mergeSpecks(std::vector<std::int32_t>& label, std::int64_t w, std::int64_t h,
                 std::int64_t limit, const std::vector<std::uint32_t>& keys) {
  const auto luma = [](std::uint32_t c) {
    return 0.299 * static_cast<double>(c >> 16 & 0xff) +
           0.587 * static_cast<double>(c >> 8 & 0xff) + 0.114 * static_cast<double>(c & 0xff);
  };
  const auto colourOf = [&keys](std::int32_t l) {
    return l == kEmpty ? 0xffffffu : keys[static_cast<std::size_t>(l)];
  };
  std::vector<std::uint8_t> seen(label.size(), 0);
  std::vector<std::size_t> region;
  std::vector<std::size_t> border;
  std::vector<std::int64_t> votes;
  for (std::size_t start = 0; start < label.size(); ++start) {
    if (seen[start] != 0) continue;
    const std::int32_t own = label[start];
    region.clear();
    border.clear();
    region.push_back(start);
    seen[start] = 1;
    for (std::size_t next = 0; next < region.size(); ++next) {
      const std::size_t p = region[next];
      const std::int64_t x = static_cast<std::int64_t>(p % static_cast<std::size_t>(w));
      const std::int64_t y = static_cast<std::int64_t>(p / static_cast<std::size_t>(w));
      const auto visit = [&](std::size_t q) {
        if (label[q] != own) {
          border.push_back(q);
        } else if (seen[q] == 0) {
          seen[q] = 1;
          region.push_back(q);
        }
      };
      if (x > 0) visit(p - 1);
      if (x < w - 1) visit(p + 1);
      if (y > 0) visit(p - static_cast<std::size_t>(w));
      if (y < h - 1) visit(p + static_cast<std::size_t>(w));
    }
    // A hole in the drawing that the picture leaves transparent stays so.
    if (own == kEmpty || static_cast<std::int64_t>(region.size()) >= limit || border.empty()) {
      continue;
    }
    // Labels run from kEmpty (-1) upwards; vote in slot label + 1.
    for (const std::size_t q : border) {
      const auto slot = static_cast<std::size_t>(label[q] + 1);
      if (slot >= votes.size()) votes.resize(slot + 1, 0);
      ++votes[slot];
    }
    const std::uint32_t ownColour = colourOf(own);
    {
      // A speck lighter or darker than everything around it is a detail (a dot,
      // the stem of a small letter), not a shade between two neighbours.
      const double l = luma(ownColour);
      bool lighter = true, darker = true;
      for (const std::size_t q : border) {
        const double n = luma(colourOf(label[q]));
        lighter = lighter && l > n;
        darker = darker && l < n;
      }
      if (lighter || darker) {
        for (const std::size_t q : border) votes[static_cast<std::size_t>(label[q] + 1)] = 0;
        continue;
      }
    }
    std::int32_t best = kEmpty;
    std::int64_t bestVotes = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const std::size_t q : border) {
      const std::int32_t l = label[q];
      const std::int64_t v = votes[static_cast<std::size_t>(l + 1)];
      const double d = SquaredDistance(ownColour, colourOf(l));
      if (d < bestDistance ||
          (d == bestDistance && (v > bestVotes || (v == bestVotes && l < best)))) {
        bestDistance = d;
        bestVotes = v;
        best = l;
      }
    }
    for (const std::size_t q : border) votes[static_cast<std::size_t>(label[q] + 1)] = 0;
    for (const std::size_t p : region) label[p] = best;
  }
}

// Fills every hole of `cover` made only of pixels that layers above paint:
// drawn over anyway, such a hole would only add an outline. A hole that
// reaches the border, a lower layer's pixel or an empty one stays open.
// Holes lie within the cover's bounding box, and everything outside it is one
// open region, so only the box is searched.
void fillCoveredHoles(Bitmap& cover, const std::vector<Word>& above,
                      std::vector<std::uint8_t>& state, std::vector<std::size_t>& stack) {
  enum : std::uint8_t { kOpen = 0, kCovered = 1, kReached = 2 };
  std::int64_t x0 = cover.W, x1 = -1, y0 = cover.H, y1 = -1;
  for (std::int64_t y = 0; y < cover.H; ++y) {
    for (std::int64_t j = 0; j < cover.Dy; ++j) {
      const Word word = cover.Map[static_cast<std::size_t>(y * cover.Dy + j)];
      if (word == 0) continue;
      y0 = std::min(y0, y);
      y1 = y;
      x0 = std::min<std::int64_t>(x0, j * 64 + std::countl_zero(word));
      x1 = std::max<std::int64_t>(x1, j * 64 + 63 - std::countr_zero(word));
    }
  }
  x1 = std::min(x1, cover.W - 1);          // padding bits are no pixels
  if (x1 - x0 < 2 || y1 - y0 < 2) return;  // too thin to hold a hole
  const std::int64_t w = x1 - x0 + 1;
  const std::int64_t h = y1 - y0 + 1;
  const auto bit = [&cover](const std::vector<Word>& map, std::int64_t x, std::int64_t y) {
    return (map[static_cast<std::size_t>(y * cover.Dy + x / 64)] >> (63 - x % 64) & 1) != 0;
  };
  state.assign(static_cast<std::size_t>(w * h), kOpen);
  stack.clear();
  std::size_t i = 0;
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x, ++i) {
      if (bit(cover.Map, x, y)) {
        state[i] = kCovered;
      } else if (x == x0 || y == y0 || x == x1 || y == y1 || !bit(above, x, y)) {
        state[i] = kReached;
        stack.push_back(i);
      }
    }
  }
  const auto uw = static_cast<std::size_t>(w);
  while (!stack.empty()) {
    const std::size_t p = stack.back();
    stack.pop_back();
    const std::size_t x = p % uw;
    const auto visit = [&](std::size_t q) {
      if (state[q] == kOpen) {
        state[q] = kReached;
        stack.push_back(q);
      }
    };
    if (x > 0) visit(p - 1);
    if (x + 1 < uw) visit(p + 1);
    if (p >= uw) visit(p - uw);
    if (p + uw < state.size()) visit(p + uw);
  }
  i = 0;
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x, ++i) {
      if (state[i] == kOpen) cover.Put(x, y, true);
    }
  }
}

Separation separate(const image::Image& img, const Options& options) {
  Separation out;
  const std::int64_t w = img.Width;
  const std::int64_t h = img.Height;
  if (w <= 0 || h <= 0) return out;

  Palette pal = gatherColours(img, options);
  if (pal.colour.empty()) return out;

  std::vector<std::uint32_t> order(pal.colour.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&pal](std::uint32_t a, std::uint32_t b) {
    if (pal.count[a] != pal.count[b]) return pal.count[a] > pal.count[b];
    return pal.colour[a] < pal.colour[b];
  });
  const std::vector<std::uint32_t> keys = foundKeys(pal, order, options);

  // Every colour joins its nearest key.
  std::vector<std::uint32_t> keyOfSlot(pal.colour.size());
  for (std::size_t s = 0; s < pal.colour.size(); ++s) {
    keyOfSlot[s] = static_cast<std::uint32_t>(nearestKey(pal.colour[s], keys));
  }

  // Each pixel's cluster; specks merge into the colour around them.
  std::vector<std::int32_t> label(pal.pixelSlot.size(), kEmpty);
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (pal.pixelSlot[i] != kNoSlot)
      label[i] = static_cast<std::int32_t>(keyOfSlot[pal.pixelSlot[i]]);
  }
  // A cluster is drawn in the mean colour of its own pixels; the specks it
  // swallows do not tint it.
  std::vector<std::uint64_t> pixels(keys.size(), 0);
  std::vector<std::uint64_t> sumR(keys.size(), 0), sumG(keys.size(), 0), sumB(keys.size(), 0);
  for (std::size_t s = 0; s < pal.colour.size(); ++s) {
    const std::uint32_t k = keyOfSlot[s];
    const std::uint32_t c = pal.colour[s];
    const auto n = static_cast<std::uint64_t>(pal.count[s]);
    pixels[k] += n;
    sumR[k] += n * (c >> 16 & 0xff);
    sumG[k] += n * (c >> 8 & 0xff);
    sumB[k] += n * (c & 0xff);
  }
  if (options.speckle > 0) mergeSpecks(label, w, h, options.speckle, keys);
  std::vector<std::int64_t> area(keys.size(), 0);
  for (const std::int32_t k : label) {
    if (k != kEmpty) ++area[static_cast<std::size_t>(k)];
  }

  // Drawing order: larger clusters first, so that small details lie on top;
  // equal areas in founding order.
  std::vector<std::uint32_t> drawn;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (area[k] > 0) drawn.push_back(static_cast<std::uint32_t>(k));
  }
  std::stable_sort(drawn.begin(), drawn.end(),
                   [&area](std::uint32_t a, std::uint32_t b) { return area[a] > area[b]; });
  std::vector<std::uint32_t> rankOfKey(keys.size(), 0);
  for (std::size_t r = 0; r < drawn.size(); ++r)
    rankOfKey[drawn[r]] = static_cast<std::uint32_t>(r);

  const Error outOfMemory(ErrorCode::OutOfMemory, "out of memory");
  out.layers.reserve(drawn.size());
  for (const std::uint32_t k : drawn) {
    auto bm = NewBitmap(w, h);
    if (!bm) {
      out.layers.clear();
      out.error = outOfMemory;
      return out;
    }
    const std::uint64_t n = pixels[k];
    const auto mean = [n](std::uint64_t sum) {
      return static_cast<std::uint8_t>((sum + n / 2) / n);
    };
    out.layers.push_back({mean(sumR[k]), mean(sumG[k]), mean(sumB[k]), area[k], std::move(*bm)});
  }

  std::size_t i = 0;
  for (std::int64_t j = 0; j < h; ++j) {
    const std::int64_t by = h - 1 - j;  // bitmaps count rows from the bottom
    for (std::int64_t x = 0; x < w; ++x, ++i) {
      if (label[i] == kEmpty) continue;
      out.layers[rankOfKey[static_cast<std::size_t>(label[i])]].bm.Put(x, by, true);
    }
  }
  // Where two colours meet, the lower one runs on one pixel under the upper,
  // so no background shows along the edge once both are traced; and a hole
  // that only layers above paint is no hole at all for the lower one.
  if (!out.layers.empty()) {
    std::vector<Word> above(out.layers.back().bm.Map.size(), 0);
    Bitmap grown = out.layers.back().bm;
    std::vector<Word> own;
    std::vector<std::uint8_t> state;
    std::vector<std::size_t> stack;
    for (std::size_t r = out.layers.size(); r-- > 0;) {
      Bitmap& cover = out.layers[r].bm;
      own = cover.Map;
      dilateBitmap(cover, grown);
      for (std::size_t q = 0; q < above.size(); ++q) cover.Map[q] |= grown.Map[q] & above[q];
      if (r < kFilledLayers) fillCoveredHoles(cover, above, state, stack);
      for (std::size_t q = 0; q < above.size(); ++q) above[q] |= own[q];
    }
  }
  return out;
}

}  // namespace

Separation Separate(const image::Image& img, const Options& options) {
  try {
    return separate(img, options);
  } catch (const std::bad_alloc&) {
    return {{}, Error(ErrorCode::OutOfMemory, "out of memory")};
  }
}

}  // namespace arvelin::faithful
