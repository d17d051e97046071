#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "centreline/grid.h"
#include "centreline/skeleton_graph.h"

namespace arvelin::detail {

// A stroke as the skeleton pixels it runs through, in order.
struct PixelStroke {
  std::vector<std::uint32_t> Pixels;
  bool Closed = false;
};

// Makes strokes of the skeleton graph:
// - spurs (chains from an end point to a junction, through nodes of two chains if need be)
//   shorter than twice the half-width at their junction go, again and again until none is
//   left (or for ten rounds, which only noise needs more of); when every chain at a junction is
//   such a spur, they all go and the junction is a dot;
// - two junctions joined by a chain shorter than the sum of their half-widths (closer than
//   the stroke is wide) become one, drawn at the chain's middle; loops that go round less
//   than a disc of the junction's half-width hug a speck of background in the ink (round
//   any real hole the line runs farther out): a loop from a junction back to itself goes,
//   and two junctions joined by two chains round one become one between them;
// - at a junction, chains whose directions continue each other (within about 45 degrees of
//   straight) are joined, the straightest pairs first: a plain X gives two strokes; a T one
//   stroke and a branch;
// - a stroke on its own shorter than its half-width and half a pixel is a dot.
// Lone nodes give one-pixel strokes. False when memory cannot be had.
[[nodiscard]] bool JoinStrokes(const Grid& grid, const std::uint8_t* cells,
                               std::span<const std::int32_t> dist, SkeletonGraph& graph,
                               std::vector<PixelStroke>& out);

}  // namespace arvelin::detail
