#pragma once

#include <cstdint>
#include <span>

#include "arvelin/bitmap.h"
#include "arvelin/error.h"
#include "arvelin/trace.h"
#include "color_layers.h"
#include "flags.h"
#include "messages.h"
#include "progress_line.h"

namespace arvelin::tool {

// One pass over the four-neighbour cross, a whole word at a time. The
// destination has the source's size; every word of it is written. The padding
// columns of each row take part like pixels. Outside the bitmap counts as clear
// for dilation and as set for erosion.
void dilateBitmap(const Bitmap& src, Bitmap& dst);
void erodeBitmap(const Bitmap& src, Bitmap& dst);

struct ClosingPasses {
  std::int64_t dilations = 0;
  std::int64_t erosions = 0;
};

// The passes that close a layer: more for layers large against the reference
// area; the pure-white silhouette gets bgDilation extra dilations.
ClosingPasses closingPasses(const layerData& layer, std::int64_t referenceArea,
                            std::int64_t bgDilation);

// Closes layer `index` of the list and traces it. Writes only that layer.
Error layerTask(std::span<layerData> layers, std::size_t index, std::int64_t referenceArea,
                std::int64_t width, std::int64_t height, const Config& config, const Flags& flags,
                const Printer& printer);

// Runs layerTask for every layer on the worker pool and waits for all. Each
// layer's result is independent of scheduling; of several failures the one of
// the lowest index is returned. Each layer is an equal part of the image's
// progress.
Error traceLayers(std::span<layerData> layers, std::int64_t referenceArea, std::int64_t width,
                  std::int64_t height, const Config& config, const Flags& flags,
                  const Printer& printer, FileProgress* progress = nullptr);

}  // namespace arvelin::tool
