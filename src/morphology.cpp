#include "morphology.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "colour_layers.h"

namespace arvelin {

namespace {

constexpr Word kTopBit = Word{1} << 63;

// Gathers the progress of layers traced at once into the caller's one request: each
// layer reports into its own part, and the caller hears the sum, one report at a time.
class LayerProgress {
 public:
  LayerProgress(const Progress& caller, std::size_t layers) : caller_(caller), done_(layers, 0.0) {}

  // The request to hand the trace of layer `index`; no callback when the caller has none.
  Progress forLayer(std::size_t index, const Progress& base) {
    Progress p = base;
    if (caller_.Callback == nullptr) return p;
    parts_.reserve(done_.size());
    parts_.push_back({this, index});
    p.Callback = &LayerProgress::report;
    p.Data = &parts_.back();
    p.Min = 0.0;
    p.Max = 1.0;
    return p;
  }

 private:
  struct Part {
    LayerProgress* all;
    std::size_t index;
  };

  static void report(double value, void* data) {
    const Part& part = *static_cast<const Part*>(data);
    part.all->update(part.index, value);
  }

  void update(std::size_t index, double value) {
    std::lock_guard lock(mu_);
    done_[index] = value;
    double sum = 0.0;
    for (const double d : done_) sum += d;
    const double share = sum / static_cast<double>(done_.size());
    caller_.Callback(caller_.Min + (caller_.Max - caller_.Min) * share, caller_.Data);
  }

  Progress caller_;
  std::mutex mu_;
  std::vector<double> done_;
  std::vector<Part> parts_;  // reserved up front: the traces hold pointers into it
};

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

Error layerTask(std::span<layerData> layers, std::size_t index, std::int64_t referenceArea,
                std::int64_t width, std::int64_t height, const Config& config,
                const ColourConf& conf) {
  layerData& layer = layers[index];
  const ClosingPasses passes = closingPasses(layer, referenceArea, conf.BgDilation);

  auto scratchBitmap = NewBitmap(width, height);
  if (!scratchBitmap) return Error(ErrorCode::OutOfMemory, messageText(conf, "out of memory"));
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
  if (traced.error) {
    // Memory that could not be had is the only cause a trace that was not stopped has.
    if (traced.error.Is(TracingStopped())) return traced.error;
    return Error(ErrorCode::OutOfMemory, messageText(conf, traced.error.Message()) + ": " +
                                             messageText(conf, "out of memory"));
  }
  layer.paths = std::move(traced.paths);
  return {};
}

Error traceLayers(std::span<layerData> layers, std::int64_t referenceArea, std::int64_t width,
                  std::int64_t height, const Config& config, const ColourConf& conf) {
  std::vector<Error> errors(layers.size());
  std::vector<Config> configs(layers.size(), config);
  LayerProgress progress(config.Progress, layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    configs[i].Progress = progress.forLayer(i, config.Progress);
  }
  const auto work = [&](std::size_t i) {
    try {
      errors[i] = layerTask(layers, i, referenceArea, width, height, configs[i], conf);
    } catch (const std::bad_alloc&) {
      errors[i] = Error(ErrorCode::OutOfMemory, messageText(conf, "out of memory"));
    } catch (const std::exception& e) {
      errors[i] = Error(e.what());
    }
  };
  if (config.Executor != nullptr) {
    config.Executor->Run(layers.size(), work);
  } else {
    for (std::size_t i = 0; i < layers.size(); ++i) work(i);
  }
  // The lowest failing index rather than the first failure in time, so that
  // the same input always reports the same error.
  for (auto& e : errors) {
    if (e) return e;
  }
  return {};
}

}  // namespace arvelin
