#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "centreline/distance_transform.h"
#include "centreline/grid.h"
#include "centreline/skeleton_graph.h"
#include "centreline/stroke_joining.h"
#include "centreline/stroke_widths.h"
#include "centreline/strokes.h"
#include "centreline/thinning.h"

namespace arvelin::detail {

namespace {

// Made at start-up: reporting that memory ran out must not need any.
const Error kOutOfMemory(ErrorCode::OutOfMemory, "out of memory");

// Outline tracing drops the paths whose area is at most the speckle size; here the same
// rule drops the ink components (8-connected, as the skeleton is) of at most that many
// pixels, before anything else looks at the ink.
bool drop_specks(const Grid& grid, std::vector<std::uint8_t>& cells, std::int64_t turd_size) {
  if (turd_size <= 0) return true;
  const auto around = grid.Around();
  std::uint8_t* c = cells.data();
  std::vector<std::uint32_t> component;
  try {
    for (std::int64_t y = 0; y < grid.H; ++y) {
      for (std::int64_t x = 0; x < grid.W; ++x) {
        const std::uint32_t start = grid.At(x, y);
        if ((c[start] & (kInk | kQueued)) != kInk) continue;
        component.assign(1, start);
        c[start] |= kQueued;
        for (std::size_t head = 0; head < component.size(); ++head) {
          const std::uint32_t i = component[head];
          for (const std::int64_t step : around) {
            const auto j = static_cast<std::uint32_t>(i + step);
            if ((c[j] & (kInk | kQueued)) != kInk) continue;
            c[j] |= kQueued;
            component.push_back(j);
          }
        }
        const bool speck = static_cast<std::int64_t>(component.size()) <= turd_size;
        for (const std::uint32_t i : component) c[i] = speck ? 0 : kInk | kQueued;
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::uint8_t& cell : cells) cell &= static_cast<std::uint8_t>(~kQueued);
  return true;
}

// The stages, each in its own unit: specks dropped, the distance transform, thinning, the
// filled areas (stroke_widths.h tells how wide is too wide for a stroke), the skeleton's
// graph, pruning and joining, and the widths. Working memory is a byte of flags and a
// 32-bit squared distance a pixel, four bytes more a pixel while filled areas are marked,
// and the skeleton's graph.
Error search(const Bitmap& dark, const StrokeConf& conf, StrokeSearch& out) {
  out.Strokes.clear();
  Error error;
  std::unique_ptr<Bitmap> wide = NewBitmap(dark.W, dark.H, &error);
  if (!wide) return error;
  out.Wide = std::move(*wide);
  if (dark.W == 0 || dark.H == 0) return {};

  // Cell indices are 32 bits wide; a picture with more cells could not be held anyway
  // at a few bytes a pixel on most machines.
  const double cells_needed = static_cast<double>(dark.W + 2) * static_cast<double>(dark.H + 2);
  if (cells_needed >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return kOutOfMemory;
  }
  const Grid grid = Grid::Of(dark.W, dark.H);
  std::vector<std::uint8_t> cells(grid.Size(), 0);
  for (std::int64_t y = 0; y < dark.H; ++y) {
    for (std::int64_t x = 0; x < dark.W; ++x) {
      if (dark.Get(x, y)) cells[grid.At(x, y)] = kInk;
    }
  }
  if (!drop_specks(grid, cells, conf.TurdSize)) return kOutOfMemory;

  std::vector<std::int32_t> dist;
  if (!SquaredDistances(grid, cells, dist)) return kOutOfMemory;
  for (std::uint8_t& cell : cells)
    cell = static_cast<std::uint8_t>(cell | (cell & kInk) * kSkeleton);
  if (!Thin(grid, cells)) return kOutOfMemory;

  const double bound = StrokeHalfWidthBound(grid, cells.data(), dist, conf.MaxStrokeWidth);
  if (!MarkWide(grid, cells, dist, bound)) return kOutOfMemory;
  for (std::int64_t y = 0; y < dark.H; ++y) {
    for (std::int64_t x = 0; x < dark.W; ++x) {
      if ((cells[grid.At(x, y)] & kWide) != 0) out.Wide.Put(x, y, true);
    }
  }

  SkeletonGraph graph;
  if (!BuildSkeletonGraph(grid, cells, dist, graph)) return kOutOfMemory;
  std::vector<PixelStroke> runs;
  if (!JoinStrokes(grid, cells.data(), dist, graph, runs)) return kOutOfMemory;
  graph = {};
  for (const PixelStroke& run : runs) {
    if (!AppendStrokes(grid, cells.data(), dist, run.Pixels, run.Closed, out.Strokes)) {
      return kOutOfMemory;
    }
  }
  if (!RoundDots(grid, cells, out.Strokes)) return kOutOfMemory;
  return {};
}

}  // namespace

Error FindStrokes(const Bitmap& dark, const StrokeConf& conf, StrokeSearch& out) {
  try {
    return search(dark, conf, out);
  } catch (const std::bad_alloc&) {
    out.Strokes.clear();
    return kOutOfMemory;
  }
}

}  // namespace arvelin::detail
