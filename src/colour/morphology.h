#pragma once

#include <cstdint>
#include <span>

#include "arvelin/bitmap.h"
#include "arvelin/colour.h"
#include "arvelin/error.h"
#include "arvelin/trace.h"

namespace arvelin {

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

}  // namespace arvelin
