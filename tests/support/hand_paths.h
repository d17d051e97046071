#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "arvelin/path.h"
#include "paths/path_links.h"
#include "paths/working_path.h"

namespace arvelin::testing {

// Stores the closed lattice path through `points` in `outline`, as decomposition packs
// its steps. False, leaving the outline empty, unless every step (the closing one
// included) is a unit step.
[[nodiscard]] inline bool assign_points(LatticeOutline& outline, std::span<const IPoint> points) {
  outline = LatticeOutline{};
  std::vector<std::uint8_t> steps((points.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < points.size(); i++) {
    const IPoint a = points[i];
    const IPoint b = points[i + 1 == points.size() ? 0 : i + 1];
    // Coordinates step as machine words, as in decomposition.
    const std::uint64_t dx = static_cast<std::uint64_t>(b.X) - static_cast<std::uint64_t>(a.X);
    const std::uint64_t dy = static_cast<std::uint64_t>(b.Y) - static_cast<std::uint64_t>(a.Y);
    std::uint8_t code;
    if (dy == 0 && dx == 1) {
      code = LatticeOutline::kRight;
    } else if (dx == 0 && dy == 1) {
      code = LatticeOutline::kUp;
    } else if (dy == 0 && dx == ~std::uint64_t{0}) {
      code = LatticeOutline::kLeft;
    } else if (dx == 0 && dy == ~std::uint64_t{0}) {
      code = LatticeOutline::kDown;
    } else {
      return false;
    }
    steps[i / 4] |= static_cast<std::uint8_t>(code << (2 * (i % 4)));
  }
  if (!points.empty()) {
    outline.AssignSteps(points[0], static_cast<std::int64_t>(points.size()), steps);
  }
  return true;
}

// Gives `p` the closed lattice path through `points` (each a unit step from the one
// before, the first one from the last), kept as decomposition keeps its paths. False,
// leaving the path without points, when a step is not a unit step.
[[nodiscard]] inline bool set_outline(Path& p, std::span<const IPoint> points) {
  const bool unit_steps = assign_points(p.Priv->Outline, points);
  p.Priv->Len = unit_steps ? static_cast<std::int64_t>(points.size()) : 0;
  return unit_steps;
}

// Hand-built paths whose curves view vectors this fixture owns.
class HandPaths {
 public:
  Path* add(std::vector<SegmentTag> tags, std::vector<Segment> segs) {
    auto& shape = shapes_.emplace_back(Shape{std::move(tags), std::move(segs)});
    auto p = std::make_unique<Path>();
    p->Curve.N = static_cast<std::int64_t>(shape.tags.size());
    p->Curve.Tag = shape.tags;
    p->Curve.C = shape.segs;
    paths_.push_back(std::move(p));
    return paths_.back().get();
  }
  // A rectangle of two corner segments, starting and ending at (x0, y0).
  Path* box(double x0, double y0, double x1, double y1) {
    return add({TagCorner, TagCorner}, {Segment{DPoint{}, DPoint{x1, y0}, DPoint{x1, y1}},
                                        Segment{DPoint{}, DPoint{x0, y1}, DPoint{x0, y0}}});
  }
  // Links every path added so far through Next, in the order added; the head.
  const Path* linked() {
    for (std::size_t i = 1; i < paths_.size(); ++i) {
      detail::PathLinks::next(paths_[i - 1].get()) = paths_[i].get();
    }
    return paths_.empty() ? nullptr : paths_.front().get();
  }
  static void nest(Path* parent, Path* child) {
    Path** link = &detail::PathLinks::childlist(parent);
    while (*link != nullptr) link = &detail::PathLinks::sibling(*link);
    *link = child;
  }

 private:
  struct Shape {
    std::vector<SegmentTag> tags;
    std::vector<Segment> segs;
  };
  std::deque<Shape> shapes_;
  std::vector<std::unique_ptr<Path>> paths_;
};

}  // namespace arvelin::testing
