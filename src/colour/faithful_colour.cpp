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
// Hole filling searches a layer's whole box, so on a photo of a few hundred
// layers it would cost hundreds of passes over the image; only the largest
// layers, where a text or a pattern on a background leaves most holes, get it.
constexpr std::size_t kFilledLayers = 64;
constexpr Word kTopBit = Word{1} << 63;

// The image's pixels as they look over white, row after row, top row first;
// a pixel of the halo around a transparent area reads as transparent. Images
// of one byte a pixel read a table made once, not the sample's colour.
class OverWhitePixels {
 public:
  OverWhitePixels(const image::Image& img, const Options& options)
      : img_(img),
        haloAlpha_(options.haloAlpha),
        haloLimit_(options.haloDistance * options.haloDistance) {
    if (img.kind == image::Kind::Paletted || img.kind == image::Kind::Gray) {
      table_.resize(256);
      for (std::size_t v = 0; v < table_.size(); ++v) {
        const auto sample = static_cast<std::uint8_t>(v);
        table_[v] = colourOf(image::StoredColor(img.kind, img.Palette, &sample));
      }
    }
  }

  template <class F>
  void each(F&& f) const {
    for (std::int64_t y = img_.MinY; y < img_.MaxY(); ++y) {
      if (!table_.empty()) {
        const std::uint8_t* p = img_.Pix.data() + img_.Offset(img_.MinX, y);
        for (std::int64_t x = 0; x < img_.Width; ++x) f(table_[p[x]]);
      } else {
        for (std::int64_t x = img_.MinX; x < img_.MaxX(); ++x) f(colourOf(img_.At(x, y)));
      }
    }
  }

 private:
  std::uint32_t colourOf(const image::Color16& v) const {
    const std::uint32_t c = detail::OverWhite(v);
    if (v.a < haloAlpha_ && c != kTransparent && SquaredDistance(c, 0xffffffu) < haloLimit_) {
      return kTransparent;
    }
    return c;
  }

  const image::Image& img_;
  std::uint32_t haloAlpha_;
  double haloLimit_;
  std::vector<std::uint32_t> table_;
};

// The image's distinct colours: each slot holds a colour and how many pixels
// carry it, slots in the order the colours first appear.
struct Palette {
  std::vector<std::uint32_t> colour;
  std::vector<std::int64_t> count;
  std::unordered_map<std::uint32_t, std::uint32_t> slotOf;
};

// What was last found for a few thousand colours, by a hash of the colour:
// pictures that alternate colours pixel by pixel ask the map only on a miss.
template <class V>
class RecentColours {
 public:
  // The value held for c, or null.
  const V* find(std::uint32_t c) const {
    const Entry& e = entries_[slot(c)];
    return e.colour == c ? &e.value : nullptr;
  }
  void keep(std::uint32_t c, V value) { entries_[slot(c)] = {c, value}; }

 private:
  static constexpr int kBits = 12;
  struct Entry {
    std::uint32_t colour = kTransparent;  // never looked up
    V value{};
  };
  static std::size_t slot(std::uint32_t c) { return (c * 0x9e3779b1u) >> (32 - kBits); }
  std::vector<Entry> entries_ = std::vector<Entry>(std::size_t{1} << kBits);
};

Palette gatherColours(const OverWhitePixels& pixels) {
  Palette pal;
  // Consecutive pixels repeat their colour far more often than not.
  std::uint32_t lastColour = kTransparent;
  std::uint32_t lastSlot = kNoSlot;
  RecentColours<std::uint32_t> recent;
  pixels.each([&](std::uint32_t c) {
    if (c != lastColour) {
      lastColour = c;
      if (c == kTransparent) {
        lastSlot = kNoSlot;
      } else if (const std::uint32_t* known = recent.find(c)) {
        lastSlot = *known;
      } else {
        auto [it, added] = pal.slotOf.try_emplace(c, static_cast<std::uint32_t>(pal.colour.size()));
        if (added) {
          pal.colour.push_back(c);
          pal.count.push_back(0);
        }
        lastSlot = it->second;
        recent.keep(c, lastSlot);
      }
    }
    if (lastSlot != kNoSlot) ++pal.count[lastSlot];
  });
  return pal;
}

// Each pixel's cluster as stored: 0 for an empty pixel, else the key's index
// plus one, so that the empty label still sorts below every key. The type is
// the narrowest that holds every key of the picture.
template <class Label>
std::vector<Label> labelPixels(const OverWhitePixels& pixels, const Palette& pal,
                               const std::vector<std::uint32_t>& keyOfSlot, std::size_t count) {
  std::vector<Label> label(count);
  std::uint32_t lastColour = kTransparent;
  Label last = 0;
  RecentColours<Label> recent;
  std::size_t i = 0;
  pixels.each([&](std::uint32_t c) {
    if (c != lastColour) {
      lastColour = c;
      if (c == kTransparent) {
        last = 0;
      } else if (const Label* known = recent.find(c)) {
        last = *known;
      } else {
        last = static_cast<Label>(keyOfSlot[pal.slotOf.find(c)->second] + 1);
        recent.keep(c, last);
      }
    }
    label[i++] = last;
  });
  return label;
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
template <class Label>
void mergeSpecks(std::vector<Label>& label, std::int64_t w, std::int64_t limit,
                 const std::vector<std::uint32_t>& keys) {
  const auto luma = [](std::uint32_t c) {
    return 0.299 * static_cast<double>(c >> 16 & 0xff) +
           0.587 * static_cast<double>(c >> 8 & 0xff) + 0.114 * static_cast<double>(c & 0xff);
  };
  const auto colourOf = [&keys](Label l) {
    return l == 0 ? 0xffffffu : keys[static_cast<std::size_t>(l) - 1];
  };
  const auto uw = static_cast<std::size_t>(w);
  std::vector<Word> seen((label.size() + 63) / 64, 0);
  // Pixels seen as part of a region too large to be a speck. Such a region is
  // searched only until it proves large; a pixel of its label that joins one
  // of these pixels lies in it too, as it was unseen when the region was
  // searched, so its search stops there. A region is thus never held whole.
  std::vector<Word> large(seen.size(), 0);
  const auto bit = [](const std::vector<Word>& bits, std::size_t p) {
    return (bits[p / 64] >> (p % 64) & 1) != 0;
  };
  const auto mark = [](std::vector<Word>& bits, std::size_t p) {
    bits[p / 64] |= Word{1} << (p % 64);
  };
  const auto limitSize = static_cast<std::size_t>(limit);
  std::vector<std::size_t> region;
  std::vector<std::size_t> border;
  std::vector<std::int64_t> votes;
  for (std::size_t start = 0; start < label.size(); ++start) {
    if (bit(seen, start)) continue;
    const Label own = label[start];
    region.clear();
    region.push_back(start);
    mark(seen, start);
    bool isLarge = region.size() >= limitSize;
    for (std::size_t next = 0; next < region.size() && !isLarge; ++next) {
      const std::size_t p = region[next];
      const std::size_t x = p % uw;
      const auto visit = [&](std::size_t q) {
        if (label[q] != own) return;
        if (!bit(seen, q)) {
          mark(seen, q);
          region.push_back(q);
          isLarge = isLarge || region.size() >= limitSize;
        } else {
          isLarge = isLarge || bit(large, q);
        }
      };
      if (x > 0) visit(p - 1);
      if (x + 1 < uw) visit(p + 1);
      if (p >= uw) visit(p - uw);
      if (p + uw < label.size()) visit(p + uw);
    }
    if (isLarge) {
      for (const std::size_t p : region) mark(large, p);
      continue;
    }
    // A hole in the drawing that the picture leaves transparent stays so.
    if (own == 0) continue;
    border.clear();
    for (const std::size_t p : region) {
      const std::size_t x = p % uw;
      if (x > 0 && label[p - 1] != own) border.push_back(p - 1);
      if (x + 1 < uw && label[p + 1] != own) border.push_back(p + 1);
      if (p >= uw && label[p - uw] != own) border.push_back(p - uw);
      if (p + uw < label.size() && label[p + uw] != own) border.push_back(p + uw);
    }
    if (border.empty()) continue;
    for (const std::size_t q : border) {
      const auto slot = static_cast<std::size_t>(label[q]);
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
        for (const std::size_t q : border) votes[label[q]] = 0;
        continue;
      }
    }
    Label best = 0;
    std::int64_t bestVotes = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const std::size_t q : border) {
      const Label l = label[q];
      const std::int64_t v = votes[l];
      const double d = SquaredDistance(ownColour, colourOf(l));
      if (d < bestDistance ||
          (d == bestDistance && (v > bestVotes || (v == bestVotes && l < best)))) {
        bestDistance = d;
        bestVotes = v;
        best = l;
      }
    }
    for (const std::size_t q : border) votes[label[q]] = 0;
    for (const std::size_t p : region) label[p] = best;
  }
}

// The separation's progress: the share of its work done. Measured on pictures of a few
// megapixels: gathering the colours takes about a sixth, labelling the pixels, merging
// the specks and drawing the layers most of the rest, growing each layer under the next
// a fifth.
void report(const Options& options, double share) {
  ::arvelin::detail::progress_update(options.progress, share);
}

// A cluster is drawn in the mean colour of its own pixels; the specks it
// swallows do not tint it.
struct ClusterSums {
  std::vector<std::uint64_t> pixels, sumR, sumG, sumB;
};

// Labels the pixels, merges the specks and draws every cluster that keeps a
// pixel into a layer of its own, in drawing order. The labels, one a pixel,
// are gone before the layers are grown and traced.
template <class Label>
Error drawLayers(const OverWhitePixels& pixels, Palette& pal,
                 const std::vector<std::uint32_t>& keys,
                 const std::vector<std::uint32_t>& keyOfSlot, const ClusterSums& sums,
                 const Options& options, std::int64_t w, std::int64_t h,
                 std::vector<Layer>& layers) {
  std::vector<Label> label =
      labelPixels<Label>(pixels, pal, keyOfSlot, static_cast<std::size_t>(w * h));
  decltype(pal.slotOf)().swap(pal.slotOf);
  report(options, 0.35);
  if (options.speckle > 0) mergeSpecks(label, w, options.speckle, keys);
  report(options, 0.65);
  std::vector<std::int64_t> area(keys.size(), 0);
  for (const Label l : label) {
    if (l != 0) ++area[static_cast<std::size_t>(l) - 1];
  }

  // Drawing order: larger clusters first, so that small details lie on top;
  // equal areas in founding order.
  std::vector<std::uint32_t> drawn;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (area[k] > 0) drawn.push_back(static_cast<std::uint32_t>(k));
  }
  std::stable_sort(drawn.begin(), drawn.end(),
                   [&area](std::uint32_t a, std::uint32_t b) { return area[a] > area[b]; });

  layers.reserve(drawn.size());
  std::vector<Word*> mapOfLabel(keys.size() + 1, nullptr);
  for (const std::uint32_t k : drawn) {
    auto bm = NewBitmap(w, h);
    if (!bm) return Error(ErrorCode::OutOfMemory, "out of memory");
    const std::uint64_t n = sums.pixels[k];
    const auto mean = [n](std::uint64_t sum) {
      return static_cast<std::uint8_t>((sum + n / 2) / n);
    };
    layers.push_back(
        {mean(sums.sumR[k]), mean(sums.sumG[k]), mean(sums.sumB[k]), area[k], std::move(*bm)});
    mapOfLabel[k + 1] = layers.back().bm.Map.data();
  }

  const auto dy = static_cast<std::size_t>((w + 63) / 64);
  const auto uw = static_cast<std::size_t>(w);
  std::size_t i = 0;
  for (std::int64_t j = 0; j < h; ++j) {
    const auto row =
        static_cast<std::size_t>(h - 1 - j) * dy;  // bitmaps count rows from the bottom
    for (std::size_t x = 0; x < uw; ++x, ++i) {
      if (label[i] != 0) mapOfLabel[label[i]][row + x / 64] |= kTopBit >> (x % 64);
    }
  }
  return {};
}

Separation separate(const image::Image& img, const Options& options) {
  Separation out;
  const std::int64_t w = img.Width;
  const std::int64_t h = img.Height;
  if (w <= 0 || h <= 0) return out;

  const OverWhitePixels pixels(img, options);
  Palette pal = gatherColours(pixels);
  report(options, 0.15);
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

  ClusterSums sums;
  sums.pixels.assign(keys.size(), 0);
  sums.sumR.assign(keys.size(), 0);
  sums.sumG.assign(keys.size(), 0);
  sums.sumB.assign(keys.size(), 0);
  for (std::size_t s = 0; s < pal.colour.size(); ++s) {
    const std::uint32_t k = keyOfSlot[s];
    const std::uint32_t c = pal.colour[s];
    const auto n = static_cast<std::uint64_t>(pal.count[s]);
    sums.pixels[k] += n;
    sums.sumR[k] += n * (c >> 16 & 0xff);
    sums.sumG[k] += n * (c >> 8 & 0xff);
    sums.sumB[k] += n * (c & 0xff);
  }

  Error err;
  if (keys.size() <= std::numeric_limits<std::uint8_t>::max()) {
    err = drawLayers<std::uint8_t>(pixels, pal, keys, keyOfSlot, sums, options, w, h, out.layers);
  } else if (keys.size() <= std::numeric_limits<std::uint16_t>::max()) {
    err = drawLayers<std::uint16_t>(pixels, pal, keys, keyOfSlot, sums, options, w, h, out.layers);
  } else {
    err = drawLayers<std::uint32_t>(pixels, pal, keys, keyOfSlot, sums, options, w, h, out.layers);
  }
  if (err) {
    out.layers.clear();
    out.error = err;
    return out;
  }
  report(options, 0.8);
  // Where two colours meet, the lower one runs on one pixel under the upper,
  // so no background shows along the edge once both are traced; and a hole
  // that only layers above paint is no hole at all for the lower one.
  if (!out.layers.empty()) {
    std::vector<Word> above(out.layers.back().bm.Map.size(), 0);
    Bitmap grown = out.layers.back().bm;
    std::vector<Word> own;
    std::vector<Word> reached;
    std::vector<std::uint64_t> pending;
    for (std::size_t r = out.layers.size(); r-- > 0;) {
      Bitmap& cover = out.layers[r].bm;
      own = cover.Map;
      dilateBitmap(cover, grown);
      for (std::size_t q = 0; q < above.size(); ++q) cover.Map[q] |= grown.Map[q] & above[q];
      if (r < kFilledLayers) detail::FillCoveredHoles(cover, above, reached, pending);
      for (std::size_t q = 0; q < above.size(); ++q) above[q] |= own[q];
      report(options, 0.8 + 0.2 * static_cast<double>(out.layers.size() - r) /
                                static_cast<double>(out.layers.size()));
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

namespace detail {

// Holes lie within the cover's bounding box, and everything outside it is one
// open region, so only the box is searched: a clear pixel on the box's edge
// or clear in `above` is reached, and so is every clear pixel joined to one.
// Whole runs of a row are reached at once, a word at a time, and only a
// pixel of each run beside them waits, so memory follows the runs' outline.
void FillCoveredHoles(Bitmap& cover, const std::vector<Word>& above, std::vector<Word>& reached,
                      std::vector<std::uint64_t>& pending, std::size_t maxPending) {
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
  const std::int64_t dy = cover.Dy;
  const std::int64_t j0 = x0 / 64;
  const std::int64_t j1 = x1 / 64;
  const auto index = [dy](std::int64_t y, std::int64_t j) {
    return static_cast<std::size_t>(y * dy + j);
  };
  // The bits of word j that hold columns a to b; the word must hold one of them.
  const auto columns = [](std::int64_t j, std::int64_t a, std::int64_t b) {
    Word m = ~Word{0};
    if (a > j * 64) m &= ~Word{0} >> (a - j * 64);
    if (b < j * 64 + 63) m &= ~Word{0} << (63 - (b - j * 64));
    return m;
  };
  if (reached.size() < cover.Map.size()) reached.resize(cover.Map.size());
  for (std::int64_t y = y0; y <= y1; ++y) {
    std::fill(reached.begin() + static_cast<std::ptrdiff_t>(index(y, j0)),
              reached.begin() + static_cast<std::ptrdiff_t>(index(y, j1)) + 1, Word{0});
  }
  // Clear pixels of the box not reached yet.
  const auto open = [&](std::int64_t y, std::int64_t j) {
    const std::size_t q = index(y, j);
    return ~cover.Map[q] & ~reached[q] & columns(j, x0, x1);
  };

  // A run beside a reached one that finds no room to wait is found again by
  // a sweep over the box once the fills are done.
  bool dropped = false;
  const auto wait = [&](std::int64_t x, std::int64_t y) {
    if (pending.size() >= maxPending) {
      dropped = true;
      return;
    }
    pending.push_back(static_cast<std::uint64_t>(y) << 32 | static_cast<std::uint64_t>(x));
  };
  const auto flood = [&](std::int64_t sx, std::int64_t sy) {
    pending.clear();
    pending.push_back(static_cast<std::uint64_t>(sy) << 32 | static_cast<std::uint64_t>(sx));
    while (!pending.empty()) {
      const auto x = static_cast<std::int64_t>(pending.back() & 0xffffffffu);
      const auto y = static_cast<std::int64_t>(pending.back() >> 32);
      pending.pop_back();
      const std::int64_t j = x / 64;
      const Word here = open(y, j);
      if ((here & kTopBit >> (x % 64)) == 0) continue;
      // The run through x: up to the first pixel on either side that is not open.
      std::int64_t jr = j;
      Word gaps = ~here & (~Word{0} >> (x % 64));
      while (gaps == 0 && jr < j1) gaps = ~open(y, ++jr);
      const std::int64_t last = gaps == 0 ? jr * 64 + 63 : jr * 64 + std::countl_zero(gaps) - 1;
      std::int64_t jl = j;
      gaps = ~here & (~Word{0} << (63 - x % 64));
      while (gaps == 0 && jl > j0) gaps = ~open(y, --jl);
      const std::int64_t first = gaps == 0 ? jl * 64 : jl * 64 + 64 - std::countr_zero(gaps);
      for (std::int64_t k = first / 64; k <= last / 64; ++k) {
        reached[index(y, k)] |= columns(k, first, last);
      }
      // A pixel of every open run beside it in the rows above and below.
      for (const std::int64_t ny : {y - 1, y + 1}) {
        if (ny < y0 || ny > y1) continue;
        Word carry = 0;
        for (std::int64_t k = first / 64; k <= last / 64; ++k) {
          const Word runs = open(ny, k) & columns(k, first, last);
          Word starts = runs & ~(runs >> 1 | carry);
          carry = runs << 63;
          while (starts != 0) {
            const int b = std::countl_zero(starts);
            starts &= ~(kTopBit >> b);
            wait(k * 64 + b, ny);
          }
        }
      }
    }
  };

  for (std::int64_t y = y0; y <= y1; ++y) {
    const bool edgeRow = y == y0 || y == y1;
    for (std::int64_t j = j0; j <= j1; ++j) {
      Word edge = ~Word{0};
      if (!edgeRow) {
        edge = 0;
        if (j == j0) edge |= kTopBit >> (x0 % 64);
        if (j == j1) edge |= kTopBit >> (x1 % 64);
      }
      const std::size_t q = index(y, j);
      for (Word seeds = open(y, j) & (~above[q] | edge); seeds != 0;
           seeds = open(y, j) & (~above[q] | edge)) {
        flood(j * 64 + std::countl_zero(seeds), y);
      }
    }
  }
  // Runs are reached whole, so an open pixel left beside a reached one lies
  // above or below it.
  while (dropped) {
    dropped = false;
    for (std::int64_t y = y0; y <= y1; ++y) {
      for (std::int64_t j = j0; j <= j1; ++j) {
        Word beside = 0;
        if (y > y0) beside |= reached[index(y - 1, j)];
        if (y < y1) beside |= reached[index(y + 1, j)];
        for (Word seeds = open(y, j) & beside; seeds != 0; seeds = open(y, j) & beside) {
          flood(j * 64 + std::countl_zero(seeds), y);
        }
      }
    }
  }
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t j = j0; j <= j1; ++j) cover.Map[index(y, j)] |= open(y, j);
  }
}

}  // namespace detail

}  // namespace arvelin::faithful
