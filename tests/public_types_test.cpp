// The values a caller holds: turn policies, segment tags and signs keep their numbers,
// the path tree's links are read only, and a traced tree walks in its documented order.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "arvelin/front_door.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"
#include "paths/path_links.h"

namespace arvelin {
namespace {

// The numbers are those of the tool's -z flag and of the curve and path records.
static_assert(std::is_same_v<std::underlying_type_t<TurnPolicy>, std::int64_t>);
static_assert(static_cast<std::int64_t>(TurnBlack) == 0 &&
              static_cast<std::int64_t>(TurnWhite) == 1 &&
              static_cast<std::int64_t>(TurnLeft) == 2 &&
              static_cast<std::int64_t>(TurnRight) == 3 &&
              static_cast<std::int64_t>(TurnMinority) == 4 &&
              static_cast<std::int64_t>(TurnMajority) == 5 &&
              static_cast<std::int64_t>(TurnRandom) == 6);
// A number outside the named policies is held as it is.
static_assert(static_cast<std::int64_t>(static_cast<TurnPolicy>(9)) == 9);
static_assert(static_cast<std::int64_t>(static_cast<TurnPolicy>(-1)) == -1);
static_assert(std::is_same_v<std::underlying_type_t<SegmentTag>, std::int64_t>);
static_assert(static_cast<std::int64_t>(TagCurveTo) == 1 &&
              static_cast<std::int64_t>(TagCorner) == 2);
static_assert(std::is_same_v<std::underlying_type_t<Sign>, std::int64_t>);
static_assert(static_cast<std::int64_t>(Sign::Plus) == 43 &&
              static_cast<std::int64_t>(Sign::Minus) == 45);

// The typed values are what the records hold.
static_assert(std::is_same_v<decltype(Config::TurnPolicy), TurnPolicy>);
static_assert(std::is_same_v<decltype(Options::TurnPolicy), TurnPolicy>);
static_assert(std::is_same_v<decltype(Path::Sign), Sign>);
static_assert(std::is_same_v<decltype(Curve::Tag), std::span<const SegmentTag>>);
static_assert(std::is_same_v<decltype(Curve::C), std::span<const Segment>>);
static_assert(!std::is_convertible_v<std::int64_t, TurnPolicy>);
static_assert(!std::is_convertible_v<SegmentTag, std::int64_t>);

// Only the library changes the links of a path and what a list holds.
template <class P>
concept LinksWritable = requires(P& p) {
  p.Next = nullptr;
}
|| requires(P& p) {
  p.Childlist = nullptr;
}
|| requires(P& p) {
  p.Sibling = nullptr;
};
static_assert(!LinksWritable<Path>);
template <class L>
concept ListWritable = requires(L& l, Path* p) {
  l.set_head(p);
}
|| requires(L& l, std::unique_ptr<Path> p) {
  l.adopt(std::move(p));
};
static_assert(!ListWritable<PathList>);
static_assert(std::is_same_v<decltype(std::declval<Path&>().next()), const Path*>);
static_assert(std::is_same_v<decltype(std::declval<Path&>().first_child()), const Path*>);
static_assert(std::is_same_v<decltype(std::declval<Path&>().sibling()), const Path*>);

// The tree of nested frames: A and B on top, A holds C, C holds E, E holds F, B holds D;
// the flat order is A, C, B, D, E, F.
struct FrameTree {
  PathList list;
  std::map<char, Path*> by_name;

  FrameTree() {
    using detail::PathLinks;
    for (char name : std::string("ACBDEF")) {
      Path* p = PathLinks::adopt(list, std::make_unique<Path>());
      p->Area = name;
      by_name[name] = p;
    }
    const auto link = [&](char from, Path*& (*field)(Path*), char to) {
      field(by_name[from]) = by_name[to];
    };
    PathLinks::set_head(list, by_name['A']);
    link('A', PathLinks::next, 'C');
    link('C', PathLinks::next, 'B');
    link('B', PathLinks::next, 'D');
    link('D', PathLinks::next, 'E');
    link('E', PathLinks::next, 'F');
    link('A', PathLinks::sibling, 'B');
    link('A', PathLinks::childlist, 'C');
    link('C', PathLinks::childlist, 'E');
    link('E', PathLinks::childlist, 'F');
    link('B', PathLinks::childlist, 'D');
  }
};

template <class Range>
std::string names(const Range& range) {
  std::string out;
  for (const Path& p : range) out += static_cast<char>(p.Area);
  return out;
}

std::string name(const Path* p) {
  return p == nullptr ? "-" : std::string(1, static_cast<char>(p->Area));
}

TEST(PathList, RangeForWalksTheFlatListAndTheTree) {
  FrameTree tree;
  const PathList& list = tree.list;
  EXPECT_EQ(names(list), "ACBDEF");
  EXPECT_EQ(names(Siblings(list.head())), "AB");
  const struct {
    char path;
    const char* children;
    const char* links;  // next, first child, sibling
  } cases[] = {{'A', "C", "CCB"}, {'B', "D", "DD-"}, {'C', "E", "BE-"},
               {'D', "", "E--"},  {'E', "F", "FF-"}, {'F', "", "---"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Path& p = *tree.by_name[c.path];
    EXPECT_EQ(names(Children(p)), c.children);
    EXPECT_EQ(name(p.next()) + name(p.first_child()) + name(p.sibling()), c.links);
  }
  // A mutable list hands out mutable paths; a const one only const paths.
  for (Path& p : tree.list) p.Sign = Sign::Minus;
  for (Path& p : Children(*tree.by_name['A'])) p.Sign = Sign::Plus;
  static_assert(std::is_same_v<decltype(list.head()), const Path*>);
  static_assert(std::is_same_v<decltype(*list.begin()), const Path&>);
  static_assert(std::is_same_v<decltype(*Children(*list.head()).begin()), const Path&>);
  EXPECT_EQ(list.head()->Sign, Sign::Minus);
  EXPECT_EQ(tree.by_name['C']->Sign, Sign::Plus);
  EXPECT_EQ(std::distance(list.begin(), list.end()), 6);
  EXPECT_EQ(names(PathList{}), "");
  EXPECT_TRUE(Siblings(nullptr).empty());
}

// A frame holding a hole holding an island, and a block beside it, traced through the
// front door: the drawing's paths walk as documented, outlines before what they hold.
TEST(Drawing, TracedTreeWalksThroughThePublicWalkers) {
  constexpr std::int64_t kW = 16, kH = 12;
  std::vector<std::uint8_t> grey(kW * kH, 255);
  const auto fill = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                        std::uint8_t v) {
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = x0; x < x1; ++x) grey[static_cast<std::size_t>(y * kW + x)] = v;
    }
  };
  fill(1, 1, 11, 11, 0);  // the frame, 100 pixels
  fill(3, 3, 9, 9, 255);  // its hole, 36
  fill(5, 5, 7, 7, 0);    // the island, 4
  fill(12, 1, 15, 4, 0);  // the block, 9
  PixelBuffer pixels{kW, kH, kW, PixelFormat::Grey8, false, grey};
  Result<Drawing> drawing = TraceImage(pixels);
  ASSERT_TRUE(drawing.ok()) << drawing.error().Message();
  ASSERT_EQ(drawing.value().Layers.size(), 1u);
  const PathList& list = drawing.value().Layers[0].Paths;

  const auto id = [](const Path& p) {
    return std::to_string(p.Area) + (p.Sign == Sign::Plus ? "+" : "-");
  };
  const auto ids = [&](const auto& range) {
    std::vector<std::string> out;
    for (const Path& p : range) out.push_back(id(p));
    return out;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(list), (Ids{"100+", "36-", "9+", "4+"}));
  EXPECT_EQ(ids(Siblings(list.head())), (Ids{"100+", "9+"}));
  const Path& frame = *list.head();
  ASSERT_EQ(ids(Children(frame)), Ids{"36-"});
  EXPECT_EQ(ids(Children(*frame.first_child())), Ids{"4+"});
  EXPECT_TRUE(Children(*frame.sibling()).empty());

  std::size_t walked = 0;
  for (const Path* p = list.head(); p != nullptr; p = p->next()) {
    ++walked;
    // Every segment of every curve is one of the two kinds, in spans of N.
    ASSERT_GE(p->Curve.N, 1);
    ASSERT_EQ(p->Curve.Tag.size(), static_cast<std::size_t>(p->Curve.N));
    ASSERT_EQ(p->Curve.C.size(), static_cast<std::size_t>(p->Curve.N));
    for (SegmentTag tag : p->Curve.Tag) {
      EXPECT_TRUE(tag == TagCurveTo || tag == TagCorner);
    }
  }
  EXPECT_EQ(walked, 4u);
}

}  // namespace
}  // namespace arvelin
