#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "arvelin/path.h"
#include "paths/path_links.h"

namespace arvelin::testing {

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
