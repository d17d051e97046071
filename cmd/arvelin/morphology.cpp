#include "morphology.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "process.h"
#include "worker_pool.h"

namespace arvelin::tool {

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
    // No flag value is range-checked; saturate rather than overflow.
    d = bgDilation > std::numeric_limits<std::int64_t>::max() - p
            ? std::numeric_limits<std::int64_t>::max()
            : p + bgDilation;
  }
  return {std::max<std::int64_t>(d, 0), p};
}

Error layerTask(std::span<layerData> layers, std::size_t index, std::int64_t referenceArea,
                std::int64_t width, std::int64_t height, const Config& config, const Flags& flags,
                const Printer& printer) {
  layerData& layer = layers[index];
  const ClosingPasses passes = closingPasses(layer, referenceArea, flags.bgDilation);

  auto scratchBitmap = NewBitmap(width, height);
  if (!scratchBitmap) return outOfMemoryError();
  Bitmap scratch = std::move(*scratchBitmap);

  // Past the largest four-neighbour distance on the padded grid every further
  // dilation leaves the bitmap as it is, so a huge bg-dilation need not spin.
  const std::int64_t saturated = 64 * layer.bm.Dy + layer.bm.H;
  const std::int64_t dilations = std::min(passes.dilations, saturated);
  for (std::int64_t k = 0; k < dilations; ++k) {
    dilateBitmap(layer.bm, scratch);
    std::swap(layer.bm, scratch);
  }
  for (std::int64_t k = 0; k < passes.erosions; ++k) {
    erodeBitmap(layer.bm, scratch);
    std::swap(layer.bm, scratch);
  }

  TraceResult traced = Trace(layer.bm, &config);
  if (traced.error) return traceFailure(printer, traced.error);
  layer.paths = std::move(traced.paths);
  return {};
}

Error traceLayers(std::span<layerData> layers, std::int64_t referenceArea, std::int64_t width,
                  std::int64_t height, const Config& config, const Flags& flags,
                  const Printer& printer, FileProgress* progress) {
  std::vector<Error> errors(layers.size());
  std::vector<FileProgress::Share> shares;
  if (progress != nullptr) {
    shares.assign(layers.size(), progress->share(1.0 / static_cast<double>(layers.size())));
  } else {
    shares.resize(layers.size());
  }
  runOnPool(layers.size(), [&](std::size_t i) {
    try {
      const Config layerConfig = withProgress(config, shares[i]);
      errors[i] = layerTask(layers, i, referenceArea, width, height, layerConfig, flags, printer);
    } catch (...) {
      errors[i] = errorOf(std::current_exception());
    }
  });
  // The lowest failing index rather than the first failure in time, so that
  // the same input always reports the same error.
  for (auto& e : errors) {
    if (e) return e;
  }
  return {};
}

}  // namespace arvelin::tool
