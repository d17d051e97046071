#include "colour/separation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arvelin/dark_pixels.h"

namespace arvelin {

namespace {

constexpr std::uint32_t kHalfOpaque = 0x8000;
constexpr std::uint32_t kQuarterOpaque = 0x4000;
constexpr std::uint8_t kHalfOpaque8 = 0x80;

std::uint32_t pack(RGB c) {
  return std::uint32_t{c.R} << 16 | std::uint32_t{c.G} << 8 | c.B;
}

// The high byte of each 16-bit premultiplied component.
RGB highBytes(const image::Color16& v) {
  return {static_cast<std::uint8_t>(v.r >> 8), static_cast<std::uint8_t>(v.g >> 8),
          static_cast<std::uint8_t>(v.b >> 8)};
}

// An index past the palette's end reads as opaque black, as the decoders
// extend their palettes.
image::Color16 paletteView(const image::Image& img, std::size_t index) {
  if (index < img.Palette.size()) return image::PaletteColor(img.Palette[index]);
  return {0, 0, 0, 0xffff};
}

std::optional<Bitmap> newBitmap(std::int64_t w, std::int64_t h) {
  auto bm = NewBitmap(w, h);
  if (!bm) return std::nullopt;
  return std::move(*bm);
}

// A small direct-mapped cache from packed colours to what was last computed for
// them. It only saves work: a colour that misses is computed afresh with the
// same result, so memory stays bounded however many colours a photo has.
template <class V>
class ColourCache {
 public:
  // The slot for key, and whether it already held key.
  std::pair<V*, bool> slot(std::uint32_t key) {
    Slot& s = slots_[(key * 0x9e3779b1u) >> (32 - kBits)];
    if (s.key == key) return {&s.value, true};
    s.key = key;
    s.value = V{};
    return {&s.value, false};
  }

 private:
  static constexpr int kBits = 14;
  static constexpr std::uint32_t kNone = 0xffffffff;  // no packed colour is this
  struct Slot {
    std::uint32_t key = kNone;
    V value{};
  };
  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << kBits);
};

// Clustering of pixel images. A colour's first matching cluster depends only on
// the keys founded so far, and keys are only ever appended, so a remembered
// match stays valid; a remembered "no match" only needs the keys founded since.
class PixelClusterer {
 public:
  explicit PixelClusterer(ClusterResult& out) : out_(out) {}

  // False once the table holds more clusters than allowed.
  bool add(RGB c) {
    Match& m = *cache_.slot(pack(c)).first;
    if (m.index < 0) {
      for (std::size_t k = m.scanned; k < out_.keys.size(); ++k) {
        if (colorDistance(c, out_.keys[k]) < kMergeDistance) {
          m.index = static_cast<std::int64_t>(k);
          break;
        }
      }
      m.scanned = out_.keys.size();
    }
    if (m.index >= 0) {
      colorCluster& cl = out_.clusters[static_cast<std::size_t>(m.index)];
      cl.count += 1;
      cl.sumR += c.R;
      cl.sumG += c.G;
      cl.sumB += c.B;
      return true;
    }
    // White never founds a cluster: it is the silhouette's colour.
    if (c == kWhite) return true;
    out_.keys.push_back(c);
    out_.clusters.push_back({1, c.R, c.G, c.B, {}});
    m.index = static_cast<std::int64_t>(out_.keys.size() - 1);
    m.scanned = out_.keys.size();
    return out_.keys.size() <= kMaxClusters;
  }

 private:
  struct Match {
    std::int64_t index = -1;  // < 0: no key among the first `scanned` is near enough
    std::size_t scanned = 0;
  };
  ClusterResult& out_;
  ColourCache<Match> cache_;
};

// getClosestColorIndex over a fixed key list, remembered per colour.
class ClosestKey {
 public:
  explicit ClosestKey(std::span<const RGB> keys) : keys_(keys) {}

  std::int64_t operator()(RGB c) {
    auto [index, known] = cache_.slot(pack(c));
    if (!known) *index = getClosestColorIndex(c.R, c.G, c.B, keys_);
    return *index;
  }

 private:
  std::span<const RGB> keys_;
  ColourCache<std::int64_t> cache_;
};

// The rows worked through, reported as the part [from, to] of the separation's progress.
struct RowReport {
  detail::progressState* state = nullptr;
  double from = 0.0;
  double to = 1.0;

  void operator()(std::int64_t done, std::int64_t rows) const {
    if (state == nullptr || rows <= 0) return;
    detail::progress_update(
        state, from + (to - from) * (static_cast<double>(done) / static_cast<double>(rows)));
  }
};

void clusterPixels(const image::Image& img, ClusterResult& out, const ColourConf& conf,
                   const RowReport& report) {
  PixelClusterer clusterer(out);
  const bool nrgba = img.kind == image::Kind::NRGBA;
  for (std::int64_t y = img.MinY; y < img.MaxY(); ++y) {
    report(y - img.MinY, img.Height);
    for (std::int64_t x = img.MinX; x < img.MaxX(); ++x) {
      RGB c;
      if (nrgba) {
        // Stored, not premultiplied, so a translucent pixel keeps its colour.
        const std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
        if (p[3] < kHalfOpaque8) continue;
        c = {p[0], p[1], p[2]};
      } else {
        const image::Color16 v = img.At(x, y);
        if (v.a < kHalfOpaque) continue;
        c = highBytes(v);
      }
      if (!clusterer.add(c)) {
        out.error = Error(messageText(
            conf,
            "image contains more than 256 unique colors, which exceeds the limit for color "
            "splitting"));
        return;
      }
    }
  }
}

std::array<std::uint64_t, 256> paletteHistogram(const image::Image& img) {
  std::array<std::uint64_t, 256> hist{};
  for (std::int64_t y = img.MinY; y < img.MaxY(); ++y) {
    for (std::int64_t x = img.MinX; x < img.MaxX(); ++x) ++hist[img.Pix[img.Offset(x, y)]];
  }
  return hist;
}

// Every distinct palette colour is a cluster of its own, founded in palette
// order.
void clusterPalette(const image::Image& img, ClusterResult& out) {
  const auto hist = paletteHistogram(img);
  std::unordered_map<std::uint32_t, std::size_t> index;
  for (std::size_t j = 0; j < hist.size(); ++j) {
    const std::uint64_t w = hist[j];
    if (w == 0) continue;
    const image::Color16 v = paletteView(img, j);
    if (v.a < kHalfOpaque) continue;
    const RGB c = highBytes(v);
    if (c == kWhite) continue;
    auto [it, inserted] = index.try_emplace(pack(c), out.keys.size());
    if (inserted) {
      out.keys.push_back(c);
      out.clusters.emplace_back();
    }
    colorCluster& cl = out.clusters[it->second];
    cl.count += static_cast<std::int64_t>(w);
    cl.sumR += w * c.R;
    cl.sumG += w * c.G;
    cl.sumB += w * c.B;
  }
}

struct BaseSums {
  std::uint64_t r = 0;
  std::uint64_t g = 0;
  std::uint64_t b = 0;
  std::uint64_t count = 0;

  void add(const image::Color16& v) {
    r += v.r / 256;
    g += v.g / 256;
    b += v.b / 256;
    ++count;
  }
};

void assignPixels(const image::Image& img, std::span<const RGB> keys, double blacklevel,
                  Bitmap& base, std::span<Bitmap> colour, BaseSums& sums, const RowReport& report) {
  const std::int64_t w = img.Width;
  const std::int64_t h = img.Height;
  const bool nrgba = img.kind == image::Kind::NRGBA;
  ClosestKey closest(keys);
  for (std::int64_t j = 0; j < h; ++j) {
    report(j, h);
    const std::int64_t by = h - 1 - j;
    for (std::int64_t x = 0; x < w; ++x) {
      const image::Color16 v = img.At(img.MinX + x, img.MinY + j);
      if (isDark(v, blacklevel)) {
        base.Put(x, by, true);
        sums.add(v);
      }
      RGB c;
      if (nrgba) {
        const std::uint8_t* p = img.Pix.data() + img.Offset(img.MinX + x, img.MinY + j);
        if (p[3] < kHalfOpaque8) continue;
        c = {p[0], p[1], p[2]};
      } else {
        // A lower bar than clustering's: translucent edges still join a layer.
        if (v.a < kQuarterOpaque) continue;
        c = highBytes(v);
      }
      const std::int64_t k = closest(c);
      if (k >= 0) colour[static_cast<std::size_t>(k)].Put(x, by, true);
    }
  }
}

void assignPalette(const image::Image& img, std::span<const RGB> keys, double blacklevel,
                   Bitmap& base, std::span<Bitmap> colour, BaseSums& sums,
                   const RowReport& report) {
  std::array<bool, 256> dark{};
  std::array<std::int64_t, 256> layer{};
  std::array<image::Color16, 256> view{};
  for (std::size_t p = 0; p < 256; ++p) {
    view[p] = paletteView(img, p);
    dark[p] = isDark(view[p], blacklevel);
    if (view[p].a < kHalfOpaque) {
      layer[p] = -1;
    } else {
      const RGB c = highBytes(view[p]);
      layer[p] = getClosestColorIndex(c.R, c.G, c.B, keys);
    }
  }
  const std::int64_t w = img.Width;
  const std::int64_t h = img.Height;
  for (std::int64_t j = 0; j < h; ++j) {
    report(j, h);
    const std::int64_t by = h - 1 - j;
    for (std::int64_t x = 0; x < w; ++x) {
      const std::uint8_t p = img.Pix[img.Offset(img.MinX + x, img.MinY + j)];
      if (dark[p]) {
        base.Put(x, by, true);
        sums.add(view[p]);
      }
      if (layer[p] >= 0) colour[static_cast<std::size_t>(layer[p])].Put(x, by, true);
    }
  }
}

}  // namespace

double colorDistance(RGB a, RGB b) {
  const double dr = static_cast<double>(a.R) - static_cast<double>(b.R);
  const double dg = static_cast<double>(a.G) - static_cast<double>(b.G);
  const double db = static_cast<double>(a.B) - static_cast<double>(b.B);
  return std::sqrt(0.299 * (dr * dr) + 0.587 * (dg * dg) + 0.114 * (db * db));
}

std::int64_t getClosestColorIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                  std::span<const RGB> keys) {
  const RGB c{r, g, b};
  std::int64_t best = -1;
  double minDist = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const double d = colorDistance(c, keys[i]);
    if (d < minDist) {
      minDist = d;
      best = static_cast<std::int64_t>(i);
      if (d == 0) break;
    }
  }
  return best;
}

std::int64_t countSetPixels(const Bitmap& bm) {
  std::int64_t n = 0;
  for (const Word w : bm.Map) n += std::popcount(w);
  return n;
}

bool layerLess(const layerData& i, const layerData& j) {
  if (i.color == kWhite) return true;
  if (j.color == kWhite) return false;
  if (i.isBase) return true;
  if (j.isBase) return false;
  return i.area > j.area;
}

DrawingRank drawingRank(const layerData& layer) {
  if (layer.color == kWhite) return {0, 0};
  if (layer.isBase) return {1, 0};
  return {2, -layer.area};
}

std::string messageText(const ColourConf& conf, std::string_view english) {
  return conf.Messages ? conf.Messages(english) : std::string(english);
}

ClusterResult clusterColors(const image::Image& img, const ColourConf& conf,
                            detail::progressState* progress) {
  ClusterResult out;
  if (img.kind == image::Kind::Paletted) {
    clusterPalette(img, out);
  } else {
    // Clustering is the first half of the separation's rows, assigning them the second.
    clusterPixels(img, out, conf, RowReport{progress, 0.0, 0.5});
    if (out.error) return out;
  }
  for (colorCluster& cl : out.clusters) {
    const auto n = static_cast<std::uint64_t>(cl.count);
    cl.rep = {static_cast<std::uint8_t>(cl.sumR / n), static_cast<std::uint8_t>(cl.sumG / n),
              static_cast<std::uint8_t>(cl.sumB / n)};
  }
  return out;
}

LayerSet buildLayers(const image::Image& img, const ColourConf& conf,
                     detail::progressState* progress) {
  LayerSet set;
  ClusterResult clusters = clusterColors(img, conf, progress);
  if (clusters.error) {
    set.error = clusters.error;
    return set;
  }

  const std::int64_t w = img.Width;
  const std::int64_t h = img.Height;
  const Error outOfMemory(ErrorCode::OutOfMemory, "out of memory");
  std::vector<Bitmap> colour;
  colour.reserve(clusters.keys.size());
  for (std::size_t i = 0; i < clusters.keys.size(); ++i) {
    auto bm = newBitmap(w, h);
    if (!bm) {
      set.error = outOfMemory;
      return set;
    }
    colour.push_back(std::move(*bm));
  }
  auto base = newBitmap(w, h);
  auto silhouette = newBitmap(w, h);
  if (!base || !silhouette) {
    set.error = outOfMemory;
    return set;
  }

  BaseSums sums;
  if (img.kind == image::Kind::Paletted) {
    assignPalette(img, clusters.keys, conf.BlackLevel, *base, colour, sums,
                  RowReport{progress, 0.5, 1.0});
  } else {
    assignPixels(img, clusters.keys, conf.BlackLevel, *base, colour, sums,
                 RowReport{progress, 0.5, 1.0});
  }

  RGB baseColor = kBlack;
  if (!conf.ForceBlack && sums.count > 0) {
    baseColor = {static_cast<std::uint8_t>(sums.r / sums.count),
                 static_cast<std::uint8_t>(sums.g / sums.count),
                 static_cast<std::uint8_t>(sums.b / sums.count)};
  }

  silhouette->Map = base->Map;
  for (const Bitmap& bm : colour) {
    for (std::size_t i = 0; i < bm.Map.size(); ++i) silhouette->Map[i] |= bm.Map[i];
  }
  set.silhouetteArea = countSetPixels(*silhouette);

  if (set.silhouetteArea > 0) {
    // Nothing else refers to the silhouette, so it can be the layer's own copy.
    set.layers.push_back({{}, kWhite, set.silhouetteArea, std::move(*silhouette), false});
  }
  if (const std::int64_t area = countSetPixels(*base); area > 0) {
    set.layers.push_back({{}, baseColor, area, std::move(*base), true});
  }
  for (std::size_t i = 0; i < colour.size(); ++i) {
    if (const std::int64_t area = countSetPixels(colour[i]); area > 0) {
      set.layers.push_back({{}, clusters.clusters[i].rep, area, std::move(colour[i]), false});
    }
  }

  // Stable, so that equal keys (two white layers, colour layers of equal area)
  // keep list order and every run gives the same document.
  std::stable_sort(
      set.layers.begin(), set.layers.end(),
      [](const layerData& a, const layerData& b) { return drawingRank(a) < drawingRank(b); });
  return set;
}

}  // namespace arvelin
