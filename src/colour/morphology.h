#pragma once

#include <cstdint>

#include "arvelin/bitmap.h"
#include "arvelin/colour.h"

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

// Runs the dilations, then the erosions, on `bm`, with `scratch` (of the same
// size) as the other half of each pass; on return `bm` holds the result and
// `scratch` is clobbered. Dilations past the point where the bitmap can change
// no more are skipped, so a huge count costs no more than that.
void closeBitmap(Bitmap& bm, Bitmap& scratch, const ClosingPasses& passes);

}  // namespace arvelin
