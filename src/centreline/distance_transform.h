#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "centreline/grid.h"

namespace arvelin::detail {

// Exact squared Euclidean distance from every ink cell's centre to the nearest centre of a
// cell without ink (the margin counts as without ink); 0 off the ink. Values past the range
// of int32 are held at its largest. False when memory cannot be had.
[[nodiscard]] bool SquaredDistances(const Grid& grid, std::span<const std::uint8_t> cells,
                                    std::vector<std::int32_t>& out);

}  // namespace arvelin::detail
