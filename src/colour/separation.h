#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/colour.h"
#include "arvelin/error.h"
#include "arvelin/image.h"
#include "trace/progress.h"

namespace arvelin {

// Accumulator of one colour cluster; rep is filled once every pixel is counted.
struct colorCluster {
  std::int64_t count = 0;
  std::uint64_t sumR = 0;
  std::uint64_t sumG = 0;
  std::uint64_t sumB = 0;
  RGB rep;
};

// Colours closer than this share a cluster.
inline constexpr double kMergeDistance = 15.0;
// More clusters than this refuse the image.
inline constexpr std::size_t kMaxClusters = 256;

// Weighted distance between two colours (luma weights).
double colorDistance(RGB a, RGB b);

// Index of the nearest key (ties keep the earlier key, distance 0 stops the
// scan), or -1 when there are no keys.
std::int64_t getClosestColorIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                  std::span<const RGB> keys);

// Set bits over every word of the map.
std::int64_t countSetPixels(const Bitmap& bm);

// Drawing order: i is drawn before j. A pure-white layer is "less" than every
// layer, itself included, so this is no strict weak order; sort with
// drawingRank instead.
bool layerLess(const layerData& i, const layerData& j);

// A sort key equivalent to layerLess wherever layerLess orders at all: pure
// white first, then the base layer, then decreasing area. Layers with equal
// keys keep their list order under a stable sort.
struct DrawingRank {
  int group = 0;
  std::int64_t negArea = 0;
  auto operator<=>(const DrawingRank&) const = default;
};
DrawingRank drawingRank(const layerData& layer);

// The clusters of an image in founding order (palette images: increasing
// palette index), with their representative colours.
struct ClusterResult {
  std::vector<RGB> keys;
  std::vector<colorCluster> clusters;
  Error error;
};
// The rows worked through are reported into the first half of `progress` (null: no
// reports).
ClusterResult clusterColors(const image::Image& img, const ColourConf& conf = {},
                            detail::progressState* progress = nullptr);

// The layers of an image in drawing order, not yet closed or traced.
struct LayerSet {
  std::vector<layerData> layers;
  std::int64_t silhouetteArea = 0;
  Error error;
};
// Rows clustered and assigned are reported into `progress` (null: no reports).
LayerSet buildLayers(const image::Image& img, const ColourConf& conf,
                     detail::progressState* progress = nullptr);

// The text of an error as `conf` reports it.
std::string messageText(const ColourConf& conf, std::string_view english);

}  // namespace arvelin
