// The colour-layer trace driver: the picture separated into layers, each layer closed
// and traced (at once when the caller lends an executor), the layers in drawing order.
#include "colour/layer_tracing.h"

#include <exception>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "colour/faithful_colour.h"
#include "colour/morphology.h"
#include "colour/separation.h"

namespace arvelin {

namespace {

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

Error layerTask(std::span<layerData> layers, std::size_t index, std::int64_t referenceArea,
                std::int64_t width, std::int64_t height, const Config& config,
                const ColourConf& conf) {
  layerData& layer = layers[index];
  const ClosingPasses passes = closingPasses(layer, referenceArea, conf.BgDilation);

  // A layer that is final already (faithful mode) needs no second bitmap.
  if (passes.dilations > 0 || passes.erosions > 0) {
    auto scratchBitmap = NewBitmap(width, height);
    if (!scratchBitmap) return Error(ErrorCode::OutOfMemory, messageText(conf, "out of memory"));
    Bitmap scratch = std::move(*scratchBitmap);
    closeBitmap(layer.bm, scratch, passes);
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

namespace {

// The part of a colour trace's progress that separating the picture takes; tracing the
// layers takes the rest. Measured with bench/progress_timeline: clustering and assigning
// colours takes about as long as tracing the layers; the faithful separation, which
// labels, merges and grows every region, about four times as long.
double separationShare(const ColourConf& colour) {
  return colour.Faithful ? 0.8 : 0.5;
}

}  // namespace

ColourTrace TraceColourLayers(const image::Image& img, const ColourConf& colour,
                              const Config& given) {
  ColourTrace traced;
  traced.width = img.Width;
  traced.height = img.Height;
  detail::progressState whole = detail::progress_from(given.Progress);
  detail::progressState separation;
  const double share = separationShare(colour);
  detail::progress_subrange_start(&whole, &separation, 0.0, share);
  // The layers report into the part after the separation.
  Config config = given;
  config.Progress = detail::progress_part(given.Progress, share, 1.0);
  try {
    if (colour.Faithful) {
      faithful::Options separating;
      separating.progress = &separation;
      faithful::Separation separated = faithful::Separate(img, separating);
      detail::progress_update(&separation, 1.0);
      if (separated.error) {
        traced.error =
            Error(separated.error.Code(), messageText(colour, separated.error.Message()));
        return traced;
      }
      std::vector<layerData> layers;
      layers.reserve(separated.layers.size());
      for (faithful::Layer& l : separated.layers) {
        layers.push_back({{}, {l.R, l.G, l.B}, l.area, std::move(l.bm), false, true});
      }
      if (Error err =
              traceLayers(layers, img.Width * img.Height, img.Width, img.Height, config, colour)) {
        traced.error = err;
        return traced;
      }
      traced.layers = std::move(layers);
      return traced;
    }
    LayerSet set = buildLayers(img, colour, &separation);
    detail::progress_update(&separation, 1.0);
    if (set.error) {
      traced.error = set.error;
      return traced;
    }
    const std::int64_t w = img.Width;
    const std::int64_t h = img.Height;
    const std::int64_t referenceArea = set.silhouetteArea > 0 ? set.silhouetteArea : w * h;
    if (Error err = traceLayers(set.layers, referenceArea, w, h, config, colour)) {
      traced.error = err;
      return traced;
    }
    traced.layers = std::move(set.layers);
  } catch (const std::bad_alloc&) {
    traced.layers.clear();
    traced.error = Error(ErrorCode::OutOfMemory, messageText(colour, "out of memory"));
  }
  return traced;
}

}  // namespace arvelin
