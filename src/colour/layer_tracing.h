#pragma once

#include <cstdint>
#include <span>

#include "arvelin/colour.h"
#include "arvelin/error.h"
#include "arvelin/trace.h"

namespace arvelin {

// Closes layer `index` of the list and traces it. Writes only that layer.
Error layerTask(std::span<layerData> layers, std::size_t index, std::int64_t referenceArea,
                std::int64_t width, std::int64_t height, const Config& config,
                const ColourConf& conf);

// Runs layerTask for every layer through config.Executor (on the calling thread, one
// after another, without one) and waits for all. Each layer's result is independent
// of scheduling; of several failures the one of the lowest index is returned. Each
// layer is an equal part of config.Progress.
Error traceLayers(std::span<layerData> layers, std::int64_t referenceArea, std::int64_t width,
                  std::int64_t height, const Config& config, const ColourConf& conf);

}  // namespace arvelin
