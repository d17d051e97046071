#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "centreline/grid.h"
#include "centreline/strokes.h"

namespace arvelin::detail {

// The half-width of the ink at skeleton pixel i: the distance from its centre to the ink's
// edge, which lies halfway between an ink and a background centre, so sqrt(dist) - 0.5.
// When a neighbour off the skeleton lies just as deep, the true middle runs between the two
// (a stroke of even width) and half a pixel is added.
double HalfWidthAt(const Grid& grid, const std::uint8_t* cells, std::span<const std::int32_t> dist,
                   std::uint32_t i);

// The largest half-width a stroke may have. With `max_width` > 0 it is half of that;
// otherwise three times the median half-width over the skeleton (a picture's typical
// stroke), but never below 3 (strokes up to six pixels wide always count as strokes) nor
// above 32 (nothing over 64 pixels wide is a pen stroke).
double StrokeHalfWidthBound(const Grid& grid, const std::uint8_t* cells,
                            std::span<const std::int32_t> dist, double max_width);

// Flags kWide on the filled areas: the skeleton pixels wider than `bound` and the short
// bits of skeleton they cut off, all ink nearer to one of those than to any other skeleton
// pixel (measured through the ink, a step at a time), and the ink that touches that and
// that no stroke's width reaches. Takes those skeleton pixels off the skeleton. Borrows
// kQueued and kNode. False when memory cannot be had.
[[nodiscard]] bool MarkWide(const Grid& grid, std::span<std::uint8_t> cells,
                            std::span<const std::int32_t> dist, double bound);

// Appends the stroke along `pixels`, split where its width changes a lot: where the
// half-width stays more than 50 % and more than a pixel off the piece's so far along a
// stretch longer than the piece's width. Each piece's width is twice the median half-width along
// it.
[[nodiscard]] bool AppendStrokes(const Grid& grid, const std::uint8_t* cells,
                                 std::span<const std::int32_t> dist,
                                 std::span<const std::uint32_t> pixels, bool closed,
                                 std::vector<Stroke>& out);

// Makes a dot of each stroke that is a round blob of ink on its own: one whose ink (not
// kWide) is about as wide as long and no longer than the stroke and its width reach. The
// dot sits at the blob's middle with the width of a disc of the blob's area, which a
// skeleton pixel's half-width underestimates. Borrows kQueued.
[[nodiscard]] bool RoundDots(const Grid& grid, std::span<std::uint8_t> cells,
                             std::vector<Stroke>& strokes);

}  // namespace arvelin::detail
