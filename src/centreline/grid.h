#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace arvelin::detail {

// The picture as one byte a cell, with a one-cell margin of background all round, so that
// every pixel of the picture has eight neighbours to look at and the border needs no tests.
// Cell indices fit 32 bits (the search refuses larger pictures), which halves the lists.
struct Grid {
  std::int64_t W = 0;  // the picture's size
  std::int64_t H = 0;
  std::int64_t Stride = 0;  // W + 2

  static Grid Of(std::int64_t w, std::int64_t h) { return Grid{w, h, w + 2}; }
  std::size_t Size() const { return static_cast<std::size_t>(Stride * (H + 2)); }
  std::uint32_t At(std::int64_t x, std::int64_t y) const {
    return static_cast<std::uint32_t>((y + 1) * Stride + x + 1);
  }
  std::int64_t X(std::uint32_t i) const { return static_cast<std::int64_t>(i) % Stride - 1; }
  std::int64_t Y(std::uint32_t i) const { return static_cast<std::int64_t>(i) / Stride - 1; }

  // Offsets of the eight neighbours, counter-clockwise from east; row y + 1 is up.
  std::array<std::int64_t, 8> Around() const {
    return {1, 1 + Stride, Stride, Stride - 1, -1, -1 - Stride, -Stride, 1 - Stride};
  }
};

// Flags of a cell.
inline constexpr std::uint8_t kInk = 1;       // ink that survived the speckle rule
inline constexpr std::uint8_t kSkeleton = 2;  // still on the skeleton
inline constexpr std::uint8_t kWide = 4;      // part of a filled area
inline constexpr std::uint8_t kQueued = 8;    // scratch: on a work list
inline constexpr std::uint8_t kNode = 16;     // an end point or a junction pixel of the skeleton
inline constexpr std::uint8_t kWalked = 32;   // scratch: already taken into a chain

// The skeleton neighbours of cell i as eight bits, bit k for Around()[k].
inline unsigned SkeletonMask(const std::uint8_t* cells, std::int64_t i,
                             const std::array<std::int64_t, 8>& around) {
  unsigned mask = 0;
  for (unsigned k = 0; k < 8; ++k) {
    if ((cells[i + around[k]] & kSkeleton) != 0) mask |= 1U << k;
  }
  return mask;
}

}  // namespace arvelin::detail
