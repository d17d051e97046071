#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace arvelin {

inline constexpr std::int64_t TagCurveTo = 1;  // cubic Bezier segment
inline constexpr std::int64_t TagCorner = 2;   // two straight lines through a corner

struct DPoint {
  double X = 0;
  double Y = 0;
};

// Lattice point (a pixel corner) in the y-up frame.
struct IPoint {
  std::int64_t X = 0;
  std::int64_t Y = 0;
};

using Segment = std::array<DPoint, 3>;

// The final outline of a path: N segments, closed (segment 0 starts where
// segment N-1 ends). For TagCurveTo, C[i][0] and C[i][1] are the control points;
// for TagCorner, C[i][1] is the corner. C[i][2] is where segment i ends. The
// arrays are views into the path's internal record, which owns them.
struct Curve {
  std::int64_t N = 0;
  std::span<const std::int64_t> Tag;
  std::span<const Segment> C;
};

// What the library keeps of one path: its lattice points and, once fitted, the arrays
// of its final curve. Internal to the library.
struct keptPath;

// One traced boundary. The links are non-owning: the PathList that holds the
// path owns it. Sign is '+' (43) for the outline of a black region and '-' (45)
// for the outline of a white hole.
struct Path {
  Path();  // with an internal record of its own
  ~Path();
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;

  std::int64_t Area = 0;
  std::int64_t Sign = '+';
  arvelin::Curve Curve;
  Path* Next = nullptr;
  Path* Childlist = nullptr;
  Path* Sibling = nullptr;
  std::unique_ptr<keptPath> Priv;
};

// A forward walk along one of a path's links (Next, Sibling), for range-for:
// `for (const Path& p : list)`, `for (const Path& child : Children(p))`.
template <class P, Path* Path::*Link>
class PathChain {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Path;
    using difference_type = std::ptrdiff_t;
    using pointer = P*;
    using reference = P&;

    iterator() = default;
    explicit iterator(P* p) : p_(p) {}
    reference operator*() const { return *p_; }
    pointer operator->() const { return p_; }
    iterator& operator++() {
      p_ = p_->*Link;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    P* p_ = nullptr;
  };

  explicit PathChain(P* first) : first_(first) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(); }
  bool empty() const { return first_ == nullptr; }

 private:
  P* first_;
};

// The paths lying directly inside `parent` (its holes, or the islands of a hole), in
// order: the Childlist, then along Sibling.
inline PathChain<const Path, &Path::Sibling> Children(const Path& parent) {
  return PathChain<const Path, &Path::Sibling>(parent.Childlist);
}
inline PathChain<Path, &Path::Sibling> Children(Path& parent) {
  return PathChain<Path, &Path::Sibling>(parent.Childlist);
}

// Paths of one level of the tree from `first` on, along Sibling. Siblings(list.head())
// gives the top-level paths of a traced list.
inline PathChain<const Path, &Path::Sibling> Siblings(const Path* first) {
  return PathChain<const Path, &Path::Sibling>(first);
}

// A traced path list: owns every path (with its internal record and curve) and
// releases them all together, iteratively, when dropped. `head` is the first
// path of the flat list (null when empty); the rest follow through Next, and
// range-for walks them in that order. In a traced list every outline comes
// before the paths inside it, and the head also starts the chain of top-level
// paths (see Siblings and Children).
class PathList {
 public:
  using iterator = PathChain<Path, &Path::Next>::iterator;
  using const_iterator = PathChain<const Path, &Path::Next>::iterator;

  PathList() = default;
  PathList(PathList&&) noexcept = default;
  PathList& operator=(PathList&&) noexcept = default;

  const Path* head() const { return head_; }
  Path* head() { return head_; }
  void set_head(Path* p) { head_ = p; }
  bool empty() const { return head_ == nullptr; }

  const_iterator begin() const { return const_iterator(head_); }
  const_iterator end() const { return const_iterator(); }
  iterator begin() { return iterator(head_); }
  iterator end() { return iterator(); }

  // Takes ownership of a path; linking it into the list is the caller's job.
  Path* adopt(std::unique_ptr<Path> p) {
    storage_.push_back(std::move(p));
    return storage_.back().get();
  }
  std::size_t owned() const { return storage_.size(); }

 private:
  std::vector<std::unique_ptr<Path>> storage_;
  Path* head_ = nullptr;
};

}  // namespace arvelin
