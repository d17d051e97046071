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

// What one segment of a curve is; the numbers are those of the curve's record.
enum class SegmentTag : std::int64_t {
  CurveTo = 1,  // cubic Bezier segment
  Corner = 2,   // two straight lines through a corner
};
inline constexpr SegmentTag TagCurveTo = SegmentTag::CurveTo;
inline constexpr SegmentTag TagCorner = SegmentTag::Corner;

// Which side of a boundary is black; the numbers are the characters '+' (43) and '-' (45).
enum class Sign : std::int64_t {
  Plus = '+',   // the outline of a black region
  Minus = '-',  // the outline of a white hole
};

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
  std::span<const SegmentTag> Tag;
  std::span<const Segment> C;
};

// What the library keeps of one path: its lattice points and, once fitted, the arrays
// of its final curve. Internal to the library.
struct keptPath;

class PathList;
namespace detail {
// The library's own way to the links of a path and to a list's storage.
struct PathLinks;
// The link a PathChain follows.
enum class ChainLink { Next, Sibling };
}  // namespace detail

template <class P, detail::ChainLink Link>
class PathChain;

// One traced boundary. The PathList that holds the path owns it. Sign is Sign::Plus for
// the outline of a black region and Sign::Minus for the outline of a white hole. The
// links between paths are the list's; they are read through next(), first_child() and
// sibling(), or walked with range-for over the list, Children and Siblings.
struct Path {
  Path();  // with an internal record of its own
  ~Path();
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;

  std::int64_t Area = 0;
  arvelin::Sign Sign = arvelin::Sign::Plus;
  arvelin::Curve Curve;
  std::unique_ptr<keptPath> Priv;

  // The path after this one in the list's flat order; null for the last.
  [[nodiscard]] const Path* next() const { return Next; }
  // The first of the paths lying directly inside this one; null when none does.
  [[nodiscard]] const Path* first_child() const { return Childlist; }
  // The next path of this one's level of the tree; null for the last.
  [[nodiscard]] const Path* sibling() const { return Sibling; }

 private:
  friend struct detail::PathLinks;
  template <class P, detail::ChainLink Link>
  friend class PathChain;

  Path* Next = nullptr;
  Path* Childlist = nullptr;
  Path* Sibling = nullptr;
};

// A forward walk along one of a path's links (the flat order, or a level of the tree),
// for range-for: `for (const Path& p : list)`, `for (const Path& child : Children(p))`.
template <class P, detail::ChainLink Link>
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
      if constexpr (Link == detail::ChainLink::Next) {
        p_ = p_->Next;
      } else {
        p_ = p_->Sibling;
      }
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
  // The paths lying directly inside `parent`.
  [[nodiscard]] static PathChain inside(P& parent) { return PathChain(parent.Childlist); }
  [[nodiscard]] iterator begin() const { return iterator(first_); }
  [[nodiscard]] iterator end() const { return iterator(); }
  [[nodiscard]] bool empty() const { return first_ == nullptr; }

 private:
  P* first_;
};

// The paths lying directly inside `parent` (its holes, or the islands of a hole), in
// order: the first child, then along the siblings.
[[nodiscard]] inline PathChain<const Path, detail::ChainLink::Sibling> Children(
    const Path& parent) {
  return PathChain<const Path, detail::ChainLink::Sibling>::inside(parent);
}
[[nodiscard]] inline PathChain<Path, detail::ChainLink::Sibling> Children(Path& parent) {
  return PathChain<Path, detail::ChainLink::Sibling>::inside(parent);
}

// Paths of one level of the tree from `first` on, along the siblings. Siblings(list.head())
// gives the top-level paths of a traced list.
[[nodiscard]] inline PathChain<const Path, detail::ChainLink::Sibling> Siblings(const Path* first) {
  return PathChain<const Path, detail::ChainLink::Sibling>(first);
}

// A traced path list: owns every path (with its internal record and curve) and
// releases them all together, iteratively, when dropped. `head` is the first
// path of the flat list (null when empty); the rest follow through next(), and
// range-for walks them in that order. In a traced list every outline comes
// before the paths inside it, and the head also starts the chain of top-level
// paths (see Siblings and Children).
class PathList {
 public:
  using iterator = PathChain<Path, detail::ChainLink::Next>::iterator;
  using const_iterator = PathChain<const Path, detail::ChainLink::Next>::iterator;

  PathList() = default;
  PathList(PathList&&) noexcept = default;
  PathList& operator=(PathList&&) noexcept = default;

  [[nodiscard]] const Path* head() const { return head_; }
  [[nodiscard]] Path* head() { return head_; }
  [[nodiscard]] bool empty() const { return head_ == nullptr; }

  [[nodiscard]] const_iterator begin() const { return const_iterator(head_); }
  [[nodiscard]] const_iterator end() const { return const_iterator(); }
  [[nodiscard]] iterator begin() { return iterator(head_); }
  [[nodiscard]] iterator end() { return iterator(); }

  // How many paths the list owns, linked or not.
  [[nodiscard]] std::size_t owned() const { return storage_.size(); }

 private:
  friend struct detail::PathLinks;

  // Takes ownership of a path; linking it into the list is the caller's job.
  Path* adopt(std::unique_ptr<Path> p) {
    storage_.push_back(std::move(p));
    return storage_.back().get();
  }
  void set_head(Path* p) { head_ = p; }

  std::vector<std::unique_ptr<Path>> storage_;
  Path* head_ = nullptr;
};

}  // namespace arvelin
