/*
 * Checks how a bitmap is split into closed boundary paths and how those paths are arranged as
 * outlines, holes and the contents of holes. Many tests draw a small picture, pass it through
 * decompose(), which wraps bm_to_pathlist, and read the result back with flat(), points() and
 * summary(). check_decomposition works the other way and redraws the bitmap from its paths, so
 * random pictures need no expected lists. Other tests feed the single steps directly, with
 * hand-built paths or sums. The replaced operator new and delete act as plain malloc and free
 * until a test arms the allocation counter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"
#include "bitmap/copy_and_clear.h"
#include "decompose/area_sum.h"
#include "decompose/decompose.h"
#include "decompose/path_tree.h"
#include "paths/path_links.h"
#include "support/hand_paths.h"
#include "trace/progress.h"

// Allocation failure injection for this test binary: while armed, the given
// number of allocations succeed and every later one throws.
namespace {
// The counter is per thread, so allocations on other threads neither use up the budget nor fail.
// Only work done on the thread that arms it is put to the test.
thread_local long long g_allocs_before_failure = -1;  // negative: never fail
}  // namespace

// These replacements pair malloc with free on purpose; gcc cannot see that
// through the inlined calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // At zero the counter stays at zero, so the failure lasts until a test sets it back to a
  // negative value. Armed with 2, two calls succeed (2 to 1, 1 to 0) and the third one throws.
  if (g_allocs_before_failure == 0) throw std::bad_alloc();
  if (g_allocs_before_failure > 0) --g_allocs_before_failure;
  // malloc(0) may return null, which would look like a failed allocation here, while operator new
  // must return a non-null pointer even for zero bytes.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The array form forwards to the single form, so one array allocation counts once against the
// budget.
void* operator new[](std::size_t n) {
  return ::operator new(n);
}
// Going through the throwing form keeps nothrow allocations under the same counter. The exception
// must be caught here, since letting it leave a noexcept function would end the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return ::operator new(n, std::nothrow);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
// The sized forms ignore the size, as free needs only the pointer. They are replaced together with
// the others so that each block from malloc goes back through free.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace arvelin::detail {
namespace {

using Points = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Rows from the top of the picture down; '#' is black.
Bitmap picture(const std::vector<std::string_view>& rows) {
  const auto h = static_cast<std::int64_t>(rows.size());
  // The width is taken from the first row alone, so the other rows must be at least as long, or
  // the indexing below reads past their end.
  const auto w = rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size());
  auto bm = NewBitmap(w, h);
  for (std::int64_t r = 0; r < h; ++r) {
    for (std::int64_t x = 0; x < w; ++x) {
      // Bitmap rows count upwards from the bottom, so the text is flipped: with three rows, text
      // row 0 lands in y = 2 and text row 2 in y = 0.
      bm->Put(x, h - 1 - r, rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(x)] == '#');
    }
  }
  return *bm;
}

// The list owns the paths, so pointers taken from it with flat() are good only as long as this
// object lives.
struct Decomposed {
  int status = 0;
  PathList list;
};

// Runs bm_to_pathlist with default settings apart from the area limit and the turn policy. A
// failure is handed back in status, not asserted, so callers check it before they look at the
// list.
Decomposed decompose(const Bitmap& bm, std::int64_t turdsize, TurnPolicy turnpolicy = TurnMinority,
                     progressState* progress = nullptr) {
  Config config;  // the defaults
  config.TurdSize = turdsize;
  config.TurnPolicy = turnpolicy;
  Decomposed d;
  d.status = bm_to_pathlist(bm, d.list, config, progress);
  return d;
}

// Collects the paths in the order in which the list iterates, which follows the next links and not
// the tree links. The pointers refer into the list and must not outlive it.
std::vector<const Path*> flat(const PathList& list) {
  std::vector<const Path*> out;
  for (const Path& p : list) out.push_back(&p);
  return out;
}

// A traced path's points, which it keeps as an outline.
Points points(const Path& p) {
  Points out;
  p.Priv->Outline.ForEach([&out](IPoint q) { out.emplace_back(q.X, q.Y); });
  return out;
}

// Sign and Area of every path in flat order.
std::vector<std::pair<char, std::int64_t>> summary(const PathList& list) {
  std::vector<std::pair<char, std::int64_t>> out;
  for (const Path* p : flat(list)) out.emplace_back(static_cast<char>(p->Sign), p->Area);
  return out;
}

// Counts over whole words, padding bits included, so a result of 0 also shows that nothing is set
// past the width.
std::int64_t popcount(const Bitmap& bm) {
  std::int64_t n = 0;
  for (Word w : bm.Map) n += std::popcount(w);
  return n;
}

// The untyped pointer must refer to a std::vector<double>, which is what recording_state puts into
// Data.
void record_progress(double value, void* data) {
  static_cast<std::vector<double>*>(data)->push_back(value);
}

// The state keeps only a pointer to the vector, so reports has to outlive it.
progressState recording_state(std::vector<double>& reports) {
  progressState st;
  st.Callback = record_progress;
  st.Data = &reports;
  return st;
}

// A square of n x n pixels with bottom-left pixel (x, y), traced the way the
// decomposition would trace it.
std::unique_ptr<Path> square_path(std::int64_t x, std::int64_t y, std::int64_t n, char sign) {
  // The four loops go down the left side, along the bottom, up the right side and back along the
  // top. Each stops one point short of the corner where the next begins, so no point is doubled
  // and there are 4n of them. With n = 1 at (0, 0) they give (0, 1), (0, 0), (1, 0), (1, 1), the
  // path SinglePixelPath expects.
  auto p = std::make_unique<Path>();
  std::vector<IPoint> pt;
  for (std::int64_t i = 0; i < n; ++i) pt.push_back({x, y + n - i});
  for (std::int64_t i = 0; i < n; ++i) pt.push_back({x + i, y});
  for (std::int64_t i = 0; i < n; ++i) pt.push_back({x + n, y + i});
  for (std::int64_t i = 0; i < n; ++i) pt.push_back({x + n - i, y + n});
  EXPECT_TRUE(testing::set_outline(*p, pt));
  p->Area = n * n;
  p->Sign = static_cast<Sign>(sign);
  return p;
}

// A 7 x 7 frame around a 3 x 3 ring, with a second 3 x 3 ring at the top right. That makes six
// paths: outlines of area 49, 9 and 9, and holes of area 25, 1 and 1.
const std::vector<std::string_view> kFrames = {
    "#######..###",  //
    "#.....#..#.#",  //
    "#.###.#..###",  //
    "#.#.#.#.....",  //
    "#.###.#.....",  //
    "#.....#.....",  //
    "#######.....",
};

TEST(Decompose, EmptyInputsGiveNoPathsAndOnlyTheFinalReport) {
  auto white = picture({"...", "...", "..."});
  for (const Bitmap& bm : {*NewBitmap(0, 5), *NewBitmap(5, 0), *NewBitmap(0, 0), white}) {
    std::vector<double> reports;
    progressState st = recording_state(reports);
    Decomposed d = decompose(bm, 0, TurnMinority, &st);
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(d.list.empty());
    EXPECT_EQ(d.list.owned(), 0u);
    // A picture without black pixels still ends with one report of 1.0, so an observer of the
    // progress sees the work finish even when there was none.
    EXPECT_EQ(reports, std::vector<double>{1.0}) << bm.W << "x" << bm.H;
  }
}

TEST(Decompose, SinglePixelPath) {
  Decomposed d = decompose(picture({"#"}), 0);
  ASSERT_EQ(d.status, 0);
  auto paths = flat(d.list);
  ASSERT_EQ(paths.size(), 1u);
  // Points are pixel corners, not pixels: pixel (0, 0) spans (0, 0) to (1, 1). The path starts at
  // the top left corner and goes down first, with the black pixel on its left.
  EXPECT_EQ(points(*paths[0]), (Points{{0, 1}, {0, 0}, {1, 0}, {1, 1}}));
  EXPECT_EQ(paths[0]->Area, 1);
  EXPECT_EQ(paths[0]->Sign, Sign::Plus);
  EXPECT_EQ(paths[0]->sibling(), nullptr);
  EXPECT_EQ(paths[0]->first_child(), nullptr);
}

TEST(Decompose, LOfThreePixels) {
  Decomposed d = decompose(picture({"#.", "##"}), 0);
  ASSERT_EQ(d.status, 0);
  auto paths = flat(d.list);
  ASSERT_EQ(paths.size(), 1u);
  // Each unit step keeps its point, also along straight edges: (0, 1) and (1, 0) are no corners of
  // the shape but are listed. Eight points therefore stand for a boundary of length 8.
  EXPECT_EQ(points(*paths[0]),
            (Points{{0, 2}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}}));
  EXPECT_EQ(paths[0]->Area, 3);
  EXPECT_EQ(paths[0]->Sign, Sign::Plus);
}

TEST(Decompose, TurdSizeDropsPathsOfAtMostThatArea) {
  const std::vector<std::string_view> pixel = {"#"};
  const std::vector<std::string_view> ell = {"#.", "##"};
  const std::vector<std::string_view> ring = {"###", "#.#", "###"};
  struct Case {
    std::vector<std::string_view> rows;
    std::int64_t turdsize;
    std::vector<std::pair<char, std::int64_t>> expected;
  };
  // The limit is compared with the area a path encloses, holes included. The ring has 8 black
  // pixels but its outline encloses 9, so it survives a limit of 8 and goes at 9. Its hole has
  // area 1 and already goes at a limit of 1, while the outline stays.
  const std::vector<Case> cases = {
      {pixel, -1, {{'+', 1}}},
      {pixel, 0, {{'+', 1}}},
      {pixel, 1, {}},
      {pixel, 2, {}},
      {ell, 2, {{'+', 3}}},
      {ell, 3, {}},
      {ring, 0, {{'+', 9}, {'-', 1}}},
      {ring, 1, {{'+', 9}}},
      {ring, 8, {{'+', 9}}},
      {ring, 9, {}},
  };
  for (const Case& c : cases) {
    Decomposed d = decompose(picture(c.rows), c.turdsize);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(summary(d.list), c.expected) << c.rows[0] << " turdsize " << c.turdsize;
    // Dropped paths are released right away, not kept by the list.
    EXPECT_EQ(d.list.owned(), c.expected.size());
  }
}

TEST(Decompose, RingHoleIsChildOfOutline) {
  Decomposed d = decompose(picture({"###", "#.#", "###"}), 0);
  ASSERT_EQ(d.status, 0);
  auto paths = flat(d.list);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0]->first_child(), paths[1]);
  EXPECT_EQ(paths[0]->sibling(), nullptr);
  // The hole is walked in the same sense as an outline, down its left side first. Only Sign tells
  // the two apart, not the direction of the points.
  EXPECT_EQ(points(*paths[1]), (Points{{1, 2}, {1, 1}, {2, 1}, {2, 2}}));
}

TEST(Decompose, DiagonalPixelsUnderEveryTurnPolicy) {
  // Two black pixels touching at a corner, and two white holes touching at a
  // corner inside a black square. Joining them gives one path of 8 points.
  const Bitmap pixels = picture({".#", "#."});
  // The holes lie at (1, 2) and (2, 1), on the opposite diagonal to the black pixels at (0, 0) and
  // (1, 1), so both ways of touching at a corner are covered.
  const Bitmap holes = picture({"####", "#.##", "##.#", "####"});
  using Summary = std::vector<std::pair<char, std::int64_t>>;
  const Summary pixels_joined = {{'+', 2}}, pixels_apart = {{'+', 1}, {'+', 1}};
  const Summary holes_joined = {{'+', 16}, {'-', 2}}, holes_apart = {{'+', 16}, {'-', 1}, {'-', 1}};
  struct Case {
    TurnPolicy policy;
    Summary pixels, holes;
  };
  // Values outside the enumeration, such as 7 and -1, must still give a complete decomposition.
  // Here they keep both pairs apart.
  const std::vector<Case> cases = {
      {TurnBlack, pixels_joined, holes_apart},
      {TurnWhite, pixels_apart, holes_joined},
      {TurnLeft, pixels_apart, holes_apart},
      {TurnRight, pixels_joined, holes_joined},
      // Majority is taken in the working copy, where the holes are the set
      // pixels and their surroundings clear.
      {TurnMinority, pixels_joined, holes_joined},
      {TurnMajority, pixels_apart, holes_apart},
      {TurnRandom, pixels_apart, holes_apart},  // detrand(1, 1) and detrand(2, 2) are 0
      {static_cast<TurnPolicy>(7), pixels_apart, holes_apart},
      {static_cast<TurnPolicy>(-1), pixels_apart, holes_apart},
  };
  for (const Case& c : cases) {
    Decomposed a = decompose(pixels, 0, c.policy);
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(summary(a.list), c.pixels) << "policy " << static_cast<std::int64_t>(c.policy);
    Decomposed b = decompose(holes, 0, c.policy);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(summary(b.list), c.holes) << "policy " << static_cast<std::int64_t>(c.policy);
    for (const Decomposed* d : {&a, &b}) {
      for (const Path* p : flat(d->list)) {
        // A joined pair has area 2 and two unit boundaries that meet in a corner, 4 + 4 = 8 steps.
        // The other paths here are squares, so the length is four times the side: area 16 gives
        // 16, area 1 gives 4.
        EXPECT_EQ(p->Priv->Len,
                  p->Area == 2 ? 8 : 4 * static_cast<std::int64_t>(std::sqrt(p->Area)));
      }
    }
  }
}

TEST(Decompose, Detrand) {
  EXPECT_EQ(detrand(0, 0), 0);
  EXPECT_EQ(detrand(0, 2), 1);
  EXPECT_EQ(detrand(1, 0), 1);
  EXPECT_EQ(detrand(1, 1), 0);
  // Every table entry takes part somewhere in this grid.
  std::uint64_t hash = 0;
  // Each result is folded in as hash * 31 + value, wrapping in 64 bits, so the sum depends on the
  // order of the visits. Swapping the two loops would call for another constant.
  for (std::int64_t y = 0; y < 256; ++y) {
    for (std::int64_t x = 0; x < 256; ++x)
      hash = hash * 31 + static_cast<std::uint64_t>(detrand(x, y));
  }
  EXPECT_EQ(hash, 0x6ad89133d08ff56fu);
  // Only the low 32 bits of the coordinates take part.
  EXPECT_EQ(detrand(std::int64_t{1} << 32, 2), detrand(0, 2));
  EXPECT_EQ(detrand(1, (std::int64_t{1} << 32) + 1), detrand(1, 1));
}

TEST(Decompose, MajorityFallsBackToWiderRings) {
  // Lattice point (4, 4) in a 9 x 9 picture. The left half-plane ties at
  // radius 2, 3 and 4; one extra pixel in ring 3 or ring 4 breaks the tie.
  auto with = [](std::vector<std::pair<int, int>> extra, bool left_half, bool all) {
    // Lattice point (4, 4) lies between columns 3 and 4, so filling x < 4 sets exactly half of the
    // pixels in each ring around it that fits into the picture.
    auto bm = NewBitmap(9, 9);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 9; ++x) bm->Put(x, y, all || (left_half && x < 4));
    }
    for (auto [x, y] : extra) bm->Put(x, y, true);
    return *bm;
  };
  EXPECT_EQ(majority(with({}, false, false), 4, 4), 0);
  EXPECT_EQ(majority(with({}, false, true), 4, 4), 1);
  // When all rings tie, the answer is 0, the same as for a white neighbourhood.
  EXPECT_EQ(majority(with({}, true, false), 4, 4), 0);
  // Pixel (4, 1) covers the third row below the point and so belongs to ring 3, while (4, 0) in
  // the next line is in the fourth row and belongs to ring 4. The second case gets its answer only
  // if the search goes on to the last ring.
  EXPECT_EQ(majority(with({{4, 1}}, true, false), 4, 4), 1);
  EXPECT_EQ(majority(with({{4, 0}}, true, false), 4, 4), 1);
  // A pixel outside ring 4 changes nothing.
  EXPECT_EQ(majority(with({{8, 8}}, true, false), 4, 4), 0);
  // Outside pixels count as white: a black 4 x 4 at the corner loses.
  EXPECT_EQ(majority(picture({"####", "####", "####", "####"}), 0, 0), 0);
}

TEST(Decompose, XorToRefInvertsTheRunUpToTheReferenceColumn) {
  struct Case {
    std::int64_t x, xa, from, to;  // expected run: columns from..to-1
  };
  // The reference columns xa are multiples of 64, the word size, and the run lies between x and xa
  // whichever is larger. So x = 70 with xa = 0 covers one full word and 6 bits of the next, x = 10
  // with xa = 64 inverts columns 10 to 63, and equal values invert nothing.
  const std::vector<Case> cases = {
      {70, 0, 0, 70}, {10, 64, 10, 64},   {64, 0, 0, 64},   {0, 0, 0, 0},
      {5, 0, 0, 5},   {130, 64, 64, 130}, {3, 128, 3, 128}, {200, 0, 0, 200},
  };
  for (const Case& c : cases) {
    auto bm = NewBitmap(200, 3);
    xor_to_ref(*bm, c.x, 1, c.xa);
    for (std::int64_t x = 0; x < 200; ++x) {
      EXPECT_EQ(bm->Get(x, 1), x >= c.from && x < c.to)
          << "x=" << c.x << " xa=" << c.xa << " col " << x;
    }
    // The loop above looks at row 1 only. The count over the whole map shows that the other rows
    // and the padding were left alone.
    EXPECT_EQ(popcount(*bm), c.to - c.from) << "x=" << c.x << " xa=" << c.xa;
    // Inverting the same run twice must restore the blank bitmap.
    xor_to_ref(*bm, c.x, 1, c.xa);
    EXPECT_EQ(popcount(*bm), 0);
  }
}

TEST(Decompose, PaddingBitsOfTheSourceAreIgnored) {
  const Bitmap clean = picture({
      "#####..................................................##############",
      "#...#.................................................#.............#",
      "#####..................................................##############",
  });
  // With 69 columns a row takes two words, and the second holds only 5 picture columns in its top
  // bits. The mask ~Word{0} >> 5 in the loop below sets the other 59 bits, so the expected width
  // and the shift must change together.
  ASSERT_EQ(clean.W, 69);
  Bitmap dirty = clean;
  for (std::int64_t y = 0; y < dirty.H; ++y)
    dirty.Map[static_cast<std::size_t>(y * dirty.Dy + 1)] |= ~Word{0} >> 5;
  // Kept to show that the decomposition leaves its source as it was, down to the stray padding
  // bits.
  const Bitmap dirty_before = dirty;

  Decomposed a = decompose(clean, 0);
  Decomposed b = decompose(dirty, 0);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  auto pa = flat(a.list);
  auto pb = flat(b.list);
  ASSERT_EQ(pa.size(), pb.size());
  // Guards against a comparison of two empty lists, which would pass without testing anything.
  ASSERT_GE(pa.size(), 3u);
  for (std::size_t i = 0; i < pa.size(); ++i) {
    EXPECT_EQ(points(*pa[i]), points(*pb[i]));
    EXPECT_EQ(pa[i]->Area, pb[i]->Area);
    EXPECT_EQ(pa[i]->Sign, pb[i]->Sign);
  }
  EXPECT_EQ(dirty.Map, dirty_before.Map);
}

TEST(Decompose, ReportsProgressAfterEveryPathFoundKeptOrNot) {
  std::vector<double> reports;
  progressState st = recording_state(reports);
  Decomposed d = decompose(picture(kFrames), 2, TurnMinority, &st);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.list.owned(), 4u);  // the two one-pixel holes are dropped
  // Found pixels lie in rows 6, 6, 5, 5, 4, 3 of 7.
  const std::vector<double> expected = {1 - 6.0 / 7.0,
                                        1 - 6.0 / 7.0,
                                        1 - 5.0 / 7.0,
                                        1 - 5.0 / 7.0,
                                        1 - 4.0 / 7.0,
                                        1 - 3.0 / 7.0,
                                        1.0};
  // The doubles are compared exactly, so the expected values must keep the form 1 - y / 7.0. An
  // equal formula written another way could round differently. The six path reports are followed
  // by the closing 1.0.
  EXPECT_EQ(reports, expected);
}

TEST(PathTree, FramesNestAndFlattenGenerationByGeneration) {
  const Bitmap bm = picture(kFrames);
  const Bitmap before = bm;
  Decomposed d = decompose(bm, 0);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(bm.Map, before.Map);

  auto paths = flat(d.list);
  ASSERT_EQ(paths.size(), 6u);
  using Id = std::tuple<char, std::int64_t, std::int64_t, std::int64_t>;  // sign, area, first point
  // Area and starting point name each path uniquely. A path starts at the top left corner of the
  // first pixel in its highest row, so hole C, whose top pixel row is 5, starts at (1, 6).
  const Id A{'+', 49, 0, 7}, B{'+', 9, 9, 7}, C{'-', 25, 1, 6}, D{'-', 1, 10, 6}, E{'+', 9, 2, 5},
      F{'-', 1, 3, 4};
  std::vector<Id> got;
  std::map<Id, const Path*> by_id;
  for (const Path* p : paths) {
    const IPoint first = p->Priv->Outline.Start();
    Id id{static_cast<char>(p->Sign), p->Area, first.X, first.Y};
    got.push_back(id);
    by_id[id] = p;
  }
  // Each outline is followed at once by its own holes (A, C, then B, D). What lies inside those
  // holes (E with its hole F) comes only after all outlines of the level above.
  ASSERT_EQ(got, (std::vector<Id>{A, C, B, D, E, F}));

  struct Links {
    Id self;
    const Path* sibling;
    const Path* child;
  };
  for (const Links& l : std::vector<Links>{{A, by_id[B], by_id[C]},
                                           {B, nullptr, by_id[D]},
                                           {C, nullptr, by_id[E]},
                                           {D, nullptr, nullptr},
                                           {E, nullptr, by_id[F]},
                                           {F, nullptr, nullptr}}) {
    EXPECT_EQ(by_id[l.self]->sibling(), l.sibling) << std::get<0>(l.self) << std::get<1>(l.self);
    EXPECT_EQ(by_id[l.self]->first_child(), l.child) << std::get<0>(l.self) << std::get<1>(l.self);
  }
}

TEST(PathTree, ContentsOfSiblingHolesFollowInTheHolesOrder) {
  Decomposed d = decompose(picture({
                               "#####.#####",
                               "#...#.#...#",
                               "#.#.#.#.#.#",
                               "#...#.#...#",
                               "#####.#####",
                           }),
                           0);
  ASSERT_EQ(d.status, 0);
  // The islands in the two holes, at first columns 2 and 8, come after both rings and both holes,
  // and the one from the left hole goes first because its hole does.
  std::vector<std::tuple<char, std::int64_t, std::int64_t>> got;  // sign, area, first column
  for (const Path* p : flat(d.list))
    got.emplace_back(static_cast<char>(p->Sign), p->Area, p->Priv->Outline.Start().X);
  EXPECT_EQ(got,
            (std::vector<std::tuple<char, std::int64_t, std::int64_t>>{
                {'+', 25, 0}, {'-', 9, 1}, {'+', 25, 6}, {'-', 9, 7}, {'+', 1, 2}, {'+', 1, 8}}));
}

TEST(PathTree, ScanOrderCutOffStartsOnlyBelowTheHeadsLowestRow) {
  // Head: a 3 x 3 square on pixel rows 1 to 3. Q starts inside it, in its top
  // row. P starts
  // either in row 0, just below the head (cut off: Q follows it outside
  // untested), or in row 1, the head's lowest (tested: Q is still found inside).
  struct Case {
    std::int64_t p_row;
    std::vector<std::string> flat_order;
    std::vector<std::string> head_children;
  };
  const std::vector<Case> cases = {
      {0, {"H", "P", "Q"}, {}},
      {1, {"H", "Q", "P"}, {"Q"}},
  };
  for (const Case& c : cases) {
    PathList list;
    std::map<const Path*, std::string> name;
    // Ownership and order are set up separately: adopt hands each path to the list, and the chain
    // H, P, Q is then linked by hand through next and set_head.
    Path* h = PathLinks::adopt(list, square_path(0, 1, 3, '+'));
    Path* p = PathLinks::adopt(list, square_path(5, c.p_row, 1, '+'));
    Path* q = PathLinks::adopt(list, square_path(1, 3, 1, '-'));
    name = {{h, "H"}, {p, "P"}, {q, "Q"}};
    // A scan from the top would find Q, in row 3, before P. The unusual order makes the cut-off
    // visible and shows what pathlist_to_tree relies on: the paths must come by falling start row,
    // or one inside the head can end up outside it.
    PathLinks::next(h) = p;
    PathLinks::next(p) = q;
    PathLinks::set_head(list, h);

    auto scratch = NewBitmap(8, 6);
    scratch->Put(7, 5, true);  // the scratch space need not start clear
    pathlist_to_tree(h, *scratch);

    std::vector<std::string> order, children;
    for (const Path* it : flat(list)) order.push_back(name[it]);
    for (const Path& it : Children(*h)) children.push_back(name[&it]);
    EXPECT_EQ(order, c.flat_order) << "P in row " << c.p_row;
    EXPECT_EQ(children, c.head_children) << "P in row " << c.p_row;
    // The scratch bitmap must come back clear as well, including the bit set before the call.
    EXPECT_EQ(popcount(*scratch), 0);
  }
}

TEST(PathTree, EmptyListOnlyClearsTheScratchBitmap) {
  auto scratch = NewBitmap(70, 2);
  // Column 69 lies in the second word of its row, so clearing just the first word would not be
  // enough.
  scratch->Put(69, 1, true);
  pathlist_to_tree(nullptr, *scratch);
  EXPECT_EQ(popcount(*scratch), 0);
}

TEST(PathTree, BoundingBoxAndItsClearing) {
  auto p = square_path(66, 1, 2, '+');
  pathBBox box;
  // The box holds lattice coordinates, so its upper bounds lie one past the last pixel: the square
  // covers columns 66 and 67 and rows 1 and 2, giving MaxX = 68 and MaxY = 3.
  setbbox_path(box, *p);
  EXPECT_EQ(box.MinX, 66);
  EXPECT_EQ(box.MaxX, 68);
  EXPECT_EQ(box.MinY, 1);
  EXPECT_EQ(box.MaxY, 3);

  auto bm = NewBitmap(200, 4);
  for (Word& w : bm->Map) w = ~Word{0};
  clear_bm_with_bbox(*bm, box);
  // Rows 1 and 2 lose the whole word holding columns 64..127, nothing else.
  for (std::int64_t y = 0; y < 4; ++y) {
    for (std::int64_t i = 0; i < bm->Dy; ++i) {
      // Columns 66 and 67 both fall into word 1 (66 / 64 = 1). Clearing goes by whole words, so
      // neighbours outside the box are lost too, and callers must not keep other data there.
      bool cleared = (y == 1 || y == 2) && i == 1;
      EXPECT_EQ(bm->Map[static_cast<std::size_t>(y * bm->Dy + i)], cleared ? 0 : ~Word{0});
    }
  }
}

// Checks that the list reproduces bm under xor_path and that the tree and
// flat order hold every path once, children inside their parents.
void check_decomposition(const Bitmap& bm, const Decomposed& d, const std::string& what) {
  // The decomposition must have been made without dropping paths, so with a turdsize of 0 or less,
  // or the redrawn bitmap lacks the dropped ones. A failed ASSERT only leaves this function; the
  // calling test goes on.
  ASSERT_EQ(d.status, 0) << what;
  auto paths = flat(d.list);
  ASSERT_EQ(paths.size(), d.list.owned()) << what;

  auto drawn = NewBitmap(bm.W, bm.H);
  auto alone = NewBitmap(bm.W, bm.H);
  for (const Path* p : paths) {
    // Count the path's pixels within its rows, then undo the drawing.
    xor_path(*alone, *p);
    pathBBox box;
    setbbox_path(box, *p);
    std::int64_t inverted = 0;
    // MaxY is exclusive, so the loop covers whole words of the pixel rows MinY to MaxY - 1.
    // Limiting the count to these rows keeps the check cheap for pictures with many small paths.
    for (std::int64_t i = box.MinY * bm.Dy; i < box.MaxY * bm.Dy; ++i) {
      inverted += std::popcount(alone->Map[static_cast<std::size_t>(i)]);
    }
    xor_path(*alone, *p);
    EXPECT_EQ(inverted, p->Area) << what;
    // Drawing all paths over each other rebuilds the picture: the outline of a 3 x 3 ring sets 9
    // pixels, and its hole turns 1 back, leaving the 8 black ones.
    xor_path(*drawn, *p);
    // Each path keeps exactly its own points, whatever the walk buffer grew to.
    EXPECT_EQ(p->Priv->Outline.Size(), p->Priv->Len) << what;
  }
  Bitmap clean = bm;
  // The source may carry bits past its width, so they are removed from a copy before the maps are
  // compared word for word.
  bm_clearexcess(clean);
  EXPECT_EQ(drawn->Map, clean.Map) << what;

  // Walk the tree without recursion; every child lies inside its parent and
  // has the opposite sign.
  std::set<const Path*> seen;
  std::vector<const Path*> todo;
  for (const Path& p : Siblings(d.list.head())) todo.push_back(&p);
  while (!todo.empty()) {
    const Path* p = todo.back();
    todo.pop_back();
    EXPECT_TRUE(seen.insert(p).second) << what;
    if (p->first_child() == nullptr) continue;
    auto inside = NewBitmap(bm.W, bm.H);
    xor_path(*inside, *p);
    for (const Path* c = p->first_child(); c != nullptr; c = c->sibling()) {
      EXPECT_NE(c->Sign, p->Sign) << what;
      const IPoint first = c->Priv->Outline.Start();
      // A path starts at the top left corner of its first pixel, and that pixel lies below the
      // corner, hence Y - 1. In kFrames the innermost hole starts at (3, 4) and its pixel is (3,
      // 3). The parent is drawn without its holes, so a child hole also counts as inside.
      EXPECT_TRUE(inside->Get(first.X, first.Y - 1)) << what;
      todo.push_back(c);
    }
  }
  // Together with the check for repeats, equal counts mean that the tree reaches as many different
  // paths as the flat order lists.
  EXPECT_EQ(seen.size(), paths.size()) << what;
}

TEST(Decompose, RandomBitmapsAreReproducedUnderEveryPolicy) {
  // The seed makes runs repeatable with one standard library, but the distributions may give other
  // pictures with another, so no expected result can be written down for a round.
  std::mt19937_64 rng(20240611);
  for (std::int64_t policy = 0; policy <= 6; ++policy) {
    for (int round = 0; round < 12; ++round) {
      // Widths up to 140 give rows of one, two or three words, mostly with a partly used last
      // word.
      const std::int64_t w = std::uniform_int_distribution<std::int64_t>(1, 140)(rng);
      const std::int64_t h = std::uniform_int_distribution<std::int64_t>(1, 30)(rng);
      const double density = std::vector<double>{0.2, 0.5, 0.8}[round % 3];
      std::bernoulli_distribution black(density);
      auto bm = NewBitmap(w, h);
      for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) bm->Put(x, y, black(rng));
      }
      const Bitmap before = *bm;
      Decomposed d = decompose(*bm, -1, static_cast<TurnPolicy>(policy));
      const std::string what =
          "policy " + std::to_string(policy) + " round " + std::to_string(round);
      check_decomposition(*bm, d, what);
      EXPECT_EQ(bm->Map, before.Map) << what;
    }
  }
}

TEST(Decompose, DeeplyNestedRings) {
  constexpr std::int64_t kRings = 210;
  // Ring k is one pixel wide and runs from 2k to kSize - 1 - 2k, with a white gap of one pixel
  // before the next. For 210 rings the side is 839, and the last ring spans 418 to 420, leaving a
  // hole of one pixel.
  constexpr std::int64_t kSize = 4 * kRings - 1;
  auto bm = NewBitmap(kSize, kSize);
  for (std::int64_t k = 0; k < kRings; ++k) {
    const std::int64_t lo = 2 * k, hi = kSize - 1 - 2 * k;
    for (std::int64_t i = lo; i <= hi; ++i) {
      bm->Put(i, lo, true);
      bm->Put(i, hi, true);
      bm->Put(lo, i, true);
      bm->Put(hi, i, true);
    }
  }
  Decomposed d = decompose(*bm, 0);
  ASSERT_EQ(d.status, 0);
  auto paths = flat(d.list);
  ASSERT_EQ(paths.size(), static_cast<std::size_t>(2 * kRings));
  // One chain of generations: outline, its hole, the next outline inside, ...
  const Path* p = d.list.head();
  for (std::int64_t i = 0; i < 2 * kRings; ++i) {
    ASSERT_EQ(p, paths[static_cast<std::size_t>(i)]);
    // Each generation is one pixel smaller on all sides: 839, 837 and so on, down to 839 - 2 * 419
    // = 1 for the innermost hole. The chain is 420 generations deep.
    const std::int64_t side = kSize - 2 * i;
    EXPECT_EQ(p->Sign, i % 2 == 0 ? Sign::Plus : Sign::Minus);
    EXPECT_EQ(p->Area, side * side);
    EXPECT_EQ(p->sibling(), nullptr);
    p = p->first_child();
  }
  EXPECT_EQ(p, nullptr);
}

TEST(Decompose, LargeCheckerboard) {
  constexpr std::int64_t kSize = 256;
  auto bm = NewBitmap(kSize, kSize);
  for (std::int64_t y = 0; y < kSize; ++y) {
    for (std::int64_t x = 0; x < kSize; ++x) bm->Put(x, y, (x + y) % 2 == 0);
  }
  const std::int64_t black = kSize * kSize / 2;
  // White pixels on the border are open to the outside, so only the inner 254 x 254 part can form
  // holes: 254 * 254 / 2 = 32258. The joined outline encloses these and the 32768 black pixels.
  const std::int64_t inner_white = (kSize - 2) * (kSize - 2) / 2;

  // Joined diagonally: one outline holding every inner white pixel as a hole.
  Decomposed joined = decompose(*bm, 0, TurnBlack);
  check_decomposition(*bm, joined, "joined");
  auto paths = flat(joined.list);
  ASSERT_EQ(paths.size(), static_cast<std::size_t>(1 + inner_white));
  EXPECT_EQ(paths[0]->Area, black + inner_white);
  EXPECT_EQ(paths[0]->sibling(), nullptr);

  // Kept apart: every black pixel a top-level path of its own.
  Decomposed apart = decompose(*bm, 0, TurnWhite);
  check_decomposition(*bm, apart, "apart");
  EXPECT_EQ(apart.list.owned(), static_cast<std::size_t>(black));
  // With no children anywhere, the flat order and the chain of siblings are the same.
  for (const Path* p : flat(apart.list)) EXPECT_EQ(p->next(), p->sibling());
}

TEST(Decompose, AllocationFailureGivesStatusMinusOneAndNoPaths) {
  // Long enough boundaries that the point list has to grow several times.
  auto bm = NewBitmap(150, 40);
  for (std::int64_t y = 2; y < 38; ++y) {
    for (std::int64_t x = 2; x < 148; ++x) bm->Put(x, y, !(y > 5 && y < 30 && x > 5 && x < 140));
  }
  for (std::int64_t x = 10; x < 100; ++x) bm->Put(x, 10, true);
  Decomposed reference = decompose(*bm, 0);
  ASSERT_EQ(reference.status, 0);
  const auto expected = summary(reference.list);

  Config config;  // the defaults
  config.TurdSize = 0;
  int failures = 0;
  // The budget grows by one per round until a run gets through, so each allocation of the
  // successful run has been the first to fail once.
  for (long long allowed = 0;; ++allowed) {
    PathList list;
    g_allocs_before_failure = allowed;
    int status = bm_to_pathlist(*bm, list, config, nullptr);
    // The counter is disarmed before anything else runs, because summary() and the test macros
    // allocate too.
    g_allocs_before_failure = -1;
    if (status == 0) {
      EXPECT_EQ(summary(list), expected);
      break;
    }
    ++failures;
    ASSERT_EQ(status, -1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.owned(), 0u);
  }
  // Shows that the failures really reached the code under test. A run that succeeded at once would
  // leave the loop without checking a single failure.
  EXPECT_GT(failures, 5);
}

TEST(Decompose, InvertingByRowsMatchesXorPath) {
  // Wide paths (checkerboard strips, whose every boundary step is a crossing, frames and
  // bands reaching the right edge, a width that fills its words exactly) and narrow ones.
  struct Case {
    const char* name;
    std::int64_t w, h;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    bool (*black)(std::int64_t x, std::int64_t y);
  };
  const Case cases[] = {
      {"checkerboard strip", 700, 6,
       [](std::int64_t x, std::int64_t y) { return (x + y) % 2 == 0; }},
      {"checkerboard filling its words", 1024, 9,
       [](std::int64_t x, std::int64_t y) { return (x + y) % 2 == 0; }},
      {"block filling its words", 1024, 5, [](std::int64_t, std::int64_t y) { return y > 0; }},
      {"frames to the right edge", 256, 40,
       [](std::int64_t x, std::int64_t y) { return (std::min(x, y) / 3) % 2 == 0; }},
      {"slanted band", 500, 60, [](std::int64_t x, std::int64_t y) { return (x / 7 + y) % 9 < 4; }},
      {"noise", 150, 90,
       [](std::int64_t x, std::int64_t y) { return ((x * 7919 + y * 104729) >> 3) % 3 == 0; }},
  };
  for (const Case& c : cases) {
    auto bm = NewBitmap(c.w, c.h);
    for (std::int64_t y = 0; y < c.h; ++y) {
      for (std::int64_t x = 0; x < c.w; ++x) bm->Put(x, y, c.black(x, y));
    }
    Decomposed d = decompose(*bm, 0);
    ASSERT_EQ(d.status, 0) << c.name;
    for (const Path* p : flat(d.list)) {
      auto plain = NewBitmap(c.w, c.h);
      auto rows = NewBitmap(c.w, c.h);
      // Over a picture, not a blank page, to see that nothing else changes.
      plain->Map = bm->Map;
      rows->Map = bm->Map;
      xor_path(*plain, *p);
      xor_path_rows(*rows, *p);
      // Comparing the whole map also catches writes that stray beyond a row. At width 1024 a row
      // fills exactly 16 words, so a path along the right edge at x = 1024 ends where the next
      // row's first word begins.
      ASSERT_EQ(rows->Map, plain->Map) << c.name << ", path of " << p->Priv->Len << " points";
    }
  }
}

TEST(Decompose, AStopRequestGivesStatusMinusOneAndNoPaths) {
  auto bm = NewBitmap(64, 64);
  for (std::int64_t y = 0; y < 64; ++y) {
    for (std::int64_t x = 0; x < 64; ++x) bm->Put(x, y, (x + y) % 2 == 0);
  }
  // The flag is up before the call, so the outcome does not depend on timing.
  std::atomic<bool> stop{true};
  Config config;
  config.Progress.Stop = &stop;
  PathList list;
  EXPECT_EQ(bm_to_pathlist(*bm, list, config, nullptr), -1);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.owned(), 0u);

  // findpath and the tree give up on their own as well.
  EXPECT_EQ(findpath(*bm, 0, 64, '+', TurnMinority, StopCheck{&stop, nullptr}), nullptr);
  stop = false;
  Decomposed d = decompose(*bm, 0);
  ASSERT_EQ(d.status, 0);
  auto scratch = NewBitmap(64, 64);
  stop = true;
  EXPECT_FALSE(pathlist_to_tree(d.list.head(), *scratch, StopCheck{&stop, nullptr}));
}

// An observer hears of every kept path as soon as it is found; on a failure it hears that
// they are to be dropped while they still exist, and only then.
TEST(Decompose, TellsAnObserverOfEachKeptPath) {
  auto bm = NewBitmap(40, 30);
  for (std::int64_t y = 0; y < 30; ++y) {
    for (std::int64_t x = 0; x < 40; ++x) {
      // The ring is a 16 x 16 square with an 8 x 8 hole, and the bar at the right has 16 x 4
      // pixels. With the one-pixel speck dropped, three paths remain: two outlines and a hole.
      const bool ring =
          x >= 2 && x < 18 && y >= 2 && y < 18 && !(x >= 6 && x < 14 && y >= 6 && y < 14);
      const bool speck = x == 30 && y == 25;
      bm->Put(x, y, ring || speck || (x >= 22 && x < 38 && y >= 4 && y < 8));
    }
  }
  struct Recording final : FoundPathObserver {
    std::atomic<bool>* stop_after_two = nullptr;
    std::vector<const Path*> found_paths;
    int dropped = 0;
    bool intact_when_dropped = false;
    void found(Path& p) override {
      found_paths.push_back(&p);
      // Raising the flag from inside the callback stops the run at a fixed point, when exactly two
      // kept paths exist.
      if (stop_after_two != nullptr && found_paths.size() == 2) *stop_after_two = true;
    }
    void dropping() override {
      ++dropped;
      // Reads through the stored pointers, which is allowed only because dropping() is called
      // before the paths are released. The area test holds for each kept path, as the limit is 1.
      intact_when_dropped = std::all_of(found_paths.begin(), found_paths.end(), [](const Path* p) {
        return p->Priv->Outline.Size() == p->Priv->Len && p->Area > 1;
      });
    }
  };

  Config config;
  config.TurdSize = 1;  // the speck is not kept
  Recording all;
  PathList list;
  ASSERT_EQ(bm_to_pathlist(*bm, list, config, nullptr, &all), 0);
  const auto kept = flat(list);
  EXPECT_EQ(kept.size(), 3u);
  // The paths are found in scan order but listed in tree order, so they are compared as sets. The
  // size check that follows catches a path reported twice.
  EXPECT_EQ(std::set<const Path*>(all.found_paths.begin(), all.found_paths.end()),
            std::set<const Path*>(kept.begin(), kept.end()));
  EXPECT_EQ(all.found_paths.size(), kept.size());
  EXPECT_EQ(all.dropped, 0);

  std::atomic<bool> stop{false};
  config.Progress.Stop = &stop;
  Recording cut;
  cut.stop_after_two = &stop;
  PathList none;
  EXPECT_EQ(bm_to_pathlist(*bm, none, config, nullptr, &cut), -1);
  EXPECT_TRUE(none.empty());
  // The paths are gone by now and the stored pointers dangle, so only their number may be used.
  EXPECT_EQ(cut.found_paths.size(), 2u);
  EXPECT_EQ(cut.dropped, 1);
  EXPECT_TRUE(cut.intact_when_dropped);
}

// A boundary's area is summed in two words: partial sums beyond the 64-bit range (a path
// far out on a bitmap as wide as the word allows) come back exactly, a total above it
// saturates, and one below it keeps its low bits.
TEST(AreaSum, SumsBeyondSixtyFourBits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<std::int64_t> terms;
    std::int64_t want;
  };
  // The two ends behave differently. Two times -kMax is -2^64 + 2, whose low 64 bits are 2, while
  // a total above kMax comes back as kMax. Saturation applies to the final total only: four times
  // kMax, taken away again, still leaves the exact 7.
  const Case cases[] = {
      {"small", {5, -3, 7}, 9},
      {"at the top", {kMax}, kMax},
      {"one above", {kMax, 1}, kMax},
      {"far above", {kMax, kMax, kMax, kMax}, kMax},
      {"far above and back", {kMax, kMax, kMax, kMax, -kMax, -kMax, -kMax, -kMax, 7}, 7},
      {"far below and back", {-kMax, -kMax, -kMax, 1, kMax, kMax, kMax}, 1},
      {"the smallest", {-kMax, -1}, -kMax - 1},
      {"below the smallest", {-kMax, -kMax}, 2},
  };
  for (const Case& c : cases) {
    AreaSum sum;
    for (const std::int64_t t : c.terms) sum += t;
    EXPECT_EQ(sum.Saturated(), c.want) << c.name;
  }

#if defined(__SIZEOF_INT128__)
  // Against the compiler's 128-bit integers, on long random walks of large terms.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    AreaSum sum;
    __extension__ __int128 wide = 0;
    const int shift = round % 64;
    for (int i = 0; i < 1000; ++i) {
      // The shift keeps the sign and varies the size of the terms by round, from the full 64-bit
      // range at shift 0 to just 0 and -1 at shift 63.
      const auto term = static_cast<std::int64_t>(rng()) >> shift;
      sum += term;
      wide += term;
    }
    // Only the upper end is clamped. The cast keeps the low 64 bits of a total below the range,
    // which is what Saturated() gives there.
    const std::int64_t want = wide > kMax ? kMax : static_cast<std::int64_t>(wide);
    ASSERT_EQ(sum.Saturated(), want) << round;
  }
#endif
}

TEST(LatticeOutline, KeepsPathsOfUnitStepsAndRefusesOthers) {
  // Lies beyond 32 bits, so an outline that narrowed its starting point would not give these
  // coordinates back.
  constexpr std::int64_t far = std::int64_t{1} << 40;
  struct Case {
    const char* name;
    std::vector<IPoint> pts;
    bool kept;
  };
  // The step from the last point back to the first counts as well: in the last case the listed
  // steps are all of unit length, but closing from (1, 1) to (0, 0) is diagonal. No points at all
  // are accepted and give an empty outline.
  const std::vector<Case> cases = {
      {"one pixel", {{0, 1}, {0, 0}, {1, 0}, {1, 1}}, true},
      {"far from the origin", {{-far, 5}, {-far, 4}, {1 - far, 4}, {1 - far, 5}}, true},
      {"nine points, two bytes and a bit",
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}},
       true},
      {"nothing", {}, true},
      {"a diagonal step", {{0, 0}, {1, 1}, {1, 0}, {0, -1}}, false},
      {"a jump", {{0, 0}, {0, 2}, {1, 2}, {1, 0}}, false},
      {"a diagonal closing step", {{0, 0}, {0, 1}, {1, 1}}, false},
  };
  for (const Case& c : cases) {
    LatticeOutline outline;
    EXPECT_EQ(testing::assign_points(outline, c.pts), c.kept) << c.name;
    std::vector<IPoint> back;
    outline.Expand(back);
    if (!c.kept) {
      // A refused path leaves nothing behind, not even the points before the bad step.
      EXPECT_TRUE(outline.Empty()) << c.name;
      EXPECT_TRUE(back.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(outline.Size(), static_cast<std::int64_t>(c.pts.size())) << c.name;
    ASSERT_EQ(back.size(), c.pts.size()) << c.name;
    for (std::size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].X, c.pts[i].X) << c.name << " point " << i;
      EXPECT_EQ(back[i].Y, c.pts[i].Y) << c.name << " point " << i;
    }
  }
}

}  // namespace
}  // namespace arvelin::detail
