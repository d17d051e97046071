#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "centreline/grid.h"

namespace arvelin::detail {

inline constexpr std::uint32_t kNoNode = 0xffffffffU;

// The skeleton as a graph. Nodes are end points (one neighbour), junctions (three or more;
// touching junction pixels make one node) and lone pixels (none). Chains run between nodes
// through pixels with two neighbours; a closed loop without nodes is a chain whose ends are
// both kNoNode.
struct SkeletonGraph {
  struct Node {
    std::uint32_t Pixel = 0;  // where the node is drawn: its most central pixel
    bool Junction = false;
  };
  struct Chain {
    std::uint32_t Ends[2] = {kNoNode, kNoNode};
    std::uint32_t Touch[2] = {0, 0};    // the pixel of each end's node next to the chain
    std::vector<std::uint32_t> Pixels;  // the pixels between the ends, from Ends[0] to Ends[1]
  };
  std::vector<Node> Nodes;
  std::vector<Chain> Chains;
};

// Builds the graph of the cells flagged kSkeleton; `dist` (squared distances) picks each
// junction's most central pixel. Uses kNode and kWalked. False when memory cannot be had.
[[nodiscard]] bool BuildSkeletonGraph(const Grid& grid, std::span<std::uint8_t> cells,
                                      std::span<const std::int32_t> dist, SkeletonGraph& out);

}  // namespace arvelin::detail
