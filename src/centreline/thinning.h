#pragma once

#include <cstdint>
#include <span>

#include "centreline/grid.h"

namespace arvelin::detail {

// Thins the cells flagged kSkeleton to a one-pixel-wide 8-connected skeleton. Pixels are
// peeled a layer at a time from the north, south, east and west in turn, so that what stays
// runs along the middle; a pixel goes only when it is simple (taking it away neither splits
// the ink nor opens or closes a hole, ink 8-connected and background 4-connected) and is not
// the end of a line. So every component and hole stays, a straight stroke of any width ends
// as one line of pixels, and a round dot as one or two pixels. Uses kQueued as scratch.
// False when memory cannot be had.
[[nodiscard]] bool Thin(const Grid& grid, std::span<std::uint8_t> cells);

// True when taking away a pixel whose skeleton neighbours are `mask` (bits as
// SkeletonMask) keeps the topology.
bool IsSimple(unsigned mask);

}  // namespace arvelin::detail
