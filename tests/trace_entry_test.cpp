/*
 * Exercises bitmap tracing through Trace, DefaultConfig and the shared error values. Pictures are
 * written as predicates over pixel coordinates, turned into bitmaps, traced under some Config, and
 * the resulting paths are compared with expected counts, tags and points or with another trace.
 * Progress and stop tests hand the trace a callback and a data pointer to a local object, so that
 * object has to live as long as the call. The memory tests arm a failing allocator just before a
 * trace and disarm it straight after, because the checks that follow allocate too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"
#include "support/failing_allocations.h"
#include "support/test_executor.h"

namespace arvelin {
namespace {

using Pixels = std::function<bool(std::int64_t x, std::int64_t y)>;

// Asks the predicate about each pixel and writes only the black ones, so the others keep whatever
// NewBitmap gave them. With w or h of 0 the loops never run and the predicate is not called.
std::unique_ptr<Bitmap> make_bitmap(std::int64_t w, std::int64_t h, const Pixels& black) {
  auto bm = NewBitmap(w, h);
  for (std::int64_t y = 0; y < h; y++) {
    for (std::int64_t x = 0; x < w; x++) {
      if (black(x, y)) bm->Put(x, y, true);
    }
  }
  return bm;
}

// The ranges are half-open: block(1, 1, 8, 8) is black for x and y from 1 to 8, which leaves a
// one-pixel white border in a 10 x 10 bitmap. The bounds are captured by value because the
// predicate outlives this call.
Pixels block(std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h) {
  return [=](std::int64_t x, std::int64_t y) {
    return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
  };
}

// A disc, a ring holding an island, and a diagonal stroke: outlines, holes, corners
// and curves in one picture.
std::unique_ptr<Bitmap> mixed_picture() {
  return make_bitmap(60, 40, [](std::int64_t x, std::int64_t y) {
    const std::int64_t dx = x - 12;
    const std::int64_t dy = y - 20;
    const bool disc = dx * dx + dy * dy <= 81;
    // The outer square covers x 28..47 and y 8..29, the hole x 31..44 and y 11..26, so the wall is
    // 3 pixels thick all round. The island at x 35..40, y 16..21 lies inside the hole without
    // touching the wall.
    const bool ring =
        x >= 28 && x < 48 && y >= 8 && y < 30 && !(x >= 31 && x < 45 && y >= 11 && y < 27);
    const bool island = x >= 35 && x < 41 && y >= 16 && y < 22;
    // Each column is 5 pixels high and starts 2 higher than the one before, so neighbouring
    // columns share 3 rows and the stroke stays one connected shape.
    const bool stroke = x >= 50 && x < 58 && y >= 2 * (x - 50) && y < 2 * (x - 50) + 5;
    return disc || ring || island || stroke;
  });
}

// The pointers refer into r.paths, so the vector may be used only while r lives. Calling it on a
// temporary result is fine for taking the size within the same expression.
std::vector<const Path*> flat(const TraceResult& r) {
  std::vector<const Path*> out;
  for (const Path& p : r.paths) out.push_back(&p);
  return out;
}

// Compares exactly, coordinates included, since both traces are expected to do the same
// arithmetic. The ASSERT lines guard the indexing below them, but they leave only this helper: the
// calling test carries on after a failure.
void expect_same_paths(const TraceResult& a, const TraceResult& b) {
  const auto pa = flat(a);
  const auto pb = flat(b);
  ASSERT_EQ(pa.size(), pb.size());
  for (std::size_t i = 0; i < pa.size(); i++) {
    EXPECT_EQ(pa[i]->Area, pb[i]->Area);
    EXPECT_EQ(pa[i]->Sign, pb[i]->Sign);
    ASSERT_EQ(pa[i]->Curve.N, pb[i]->Curve.N);
    for (std::int64_t k = 0; k < pa[i]->Curve.N; k++) {
      EXPECT_EQ(pa[i]->Curve.Tag[k], pb[i]->Curve.Tag[k]);
      for (int c = 0; c < 3; c++) {
        EXPECT_EQ(pa[i]->Curve.C[k][c].X, pb[i]->Curve.C[k][c].X);
        EXPECT_EQ(pa[i]->Curve.C[k][c].Y, pb[i]->Curve.C[k][c].Y);
      }
    }
  }
}

TEST(DefaultConfig, ValuesAndIndependentRecords) {
  Config a = DefaultConfig();
  EXPECT_EQ(a.TurdSize, 2);
  EXPECT_EQ(a.TurnPolicy, TurnMinority);
  EXPECT_EQ(a.AlphaMax, 1.0);
  EXPECT_TRUE(a.OptiCurve);
  EXPECT_EQ(a.OptTolerance, 0.2);
  EXPECT_EQ(a.Progress.Callback, nullptr);
  EXPECT_EQ(a.Progress.Data, nullptr);
  EXPECT_EQ(a.Progress.Min, 0.0);
  EXPECT_EQ(a.Progress.Max, 1.0);
  EXPECT_EQ(a.Progress.Epsilon, 0.0);
  EXPECT_EQ(a.Progress.Stop, nullptr);

  // Changing one record and asking again shows that the defaults are not held in something a
  // caller can alter through the returned value.
  a.TurdSize = 99;
  a.AlphaMax = 0;
  Config b = DefaultConfig();
  EXPECT_EQ(b.TurdSize, 2);
  EXPECT_EQ(b.AlphaMax, 1.0);
}

TEST(Trace, NullConfigTracesLikeDefaults) {
  auto bm = mixed_picture();
  const Config defaults = DefaultConfig();
  TraceResult with_null = Trace(*bm, nullptr);
  TraceResult with_defaults = Trace(*bm, &defaults);
  ASSERT_FALSE(with_null.error);
  ASSERT_FALSE(with_defaults.error);
  // Five outlines are the least this picture gives: disc, outer ring, the ring's hole, island and
  // stroke. The check keeps the comparison below from passing on two empty results.
  EXPECT_GE(flat(with_null).size(), 5u);
  expect_same_paths(with_null, with_defaults);
}

TEST(Trace, LeavesTheBitmapUnchanged) {
  auto bm = mixed_picture();
  // A copy, not a reference, so that a change made by the trace would show.
  const std::vector<Word> before = bm->Map;
  TraceResult r = Trace(*bm, nullptr);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(bm->Map, before);
}

TEST(Trace, SegmentCountsAndTags) {
  struct Expected {
    Sign sign;
    std::int64_t n;
    SegmentTag tag;  // every segment's tag
  };
  // One picture, a change to the default settings, and the paths expected in the order the trace
  // lists them. An empty list of paths means the trace succeeds and finds nothing to keep.
  struct Case {
    std::string name;
    std::int64_t w, h;
    Pixels black;
    std::function<void(Config&)> tweak;
    std::vector<Expected> paths;
  };
  const auto none = [](Config&) {};
  // The size limit is inclusive: the 1 x 2 speck has area 2 and goes at the default TurdSize of 2.
  // The ring's one-pixel hole goes at that default too, and stays when the limit is 0. The 8 x 8
  // block has alpha equal to the default AlphaMax of 1.0 and still gives corners, so a tie counts
  // as a corner.
  const std::vector<Case> cases = {
      // alpha reaches exactly 1.0 at the corners of an 8 x 8 block
      {"8x8 block", 10, 10, block(1, 1, 8, 8), none, {{Sign::Plus, 4, TagCorner}}},
      {"8x8 block, alphamax above 4/3",
       10,
       10,
       block(1, 1, 8, 8),
       [](Config& c) { c.AlphaMax = 1.34; },
       {{Sign::Plus, 4, TagCurveTo}}},
      {"5x5 block, no optimisation",
       7,
       7,
       block(1, 1, 5, 5),
       [](Config& c) { c.OptiCurve = false; },
       {{Sign::Plus, 4, TagCurveTo}}},
      {"3x3 ring keeps its hole",
       3,
       3,
       [](std::int64_t x, std::int64_t y) { return !(x == 1 && y == 1); },
       [](Config& c) { c.TurdSize = 0; },
       {{Sign::Plus, 4, TagCurveTo}, {Sign::Minus, 4, TagCurveTo}}},
      {"3x3 ring, hole dropped",
       3,
       3,
       [](std::int64_t x, std::int64_t y) { return !(x == 1 && y == 1); },
       none,
       {{Sign::Plus, 4, TagCurveTo}}},
      {"alphamax 0 makes corners",
       7,
       7,
       block(1, 1, 5, 5),
       [](Config& c) {
         // The same 5 x 5 block gives curves at the default AlphaMax, so the change of tag comes
         // from this setting alone; optimisation is off in both cases.
         c.AlphaMax = 0;
         c.OptiCurve = false;
       },
       {{Sign::Plus, 4, TagCorner}}},
      {"speck dropped", 5, 5, block(2, 2, 1, 2), none, {}},
      {"negative turd size keeps a pixel",
       5,
       5,
       block(2, 2, 1, 1),
       [](Config& c) { c.TurdSize = -1; },
       {{Sign::Plus, 4, TagCurveTo}}},
      {"empty bitmap", 0, 0, block(0, 0, 0, 0), none, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bm = make_bitmap(c.w, c.h, c.black);
    Config cfg = DefaultConfig();
    c.tweak(cfg);
    TraceResult r = Trace(*bm, &cfg);
    ASSERT_FALSE(r.error) << r.error.Message();
    const auto paths = flat(r);
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(paths.size(), c.paths.size());
    for (std::size_t i = 0; i < paths.size(); i++) {
      EXPECT_EQ(paths[i]->Sign, c.paths[i].sign);
      ASSERT_EQ(paths[i]->Curve.N, c.paths[i].n);
      for (std::int64_t k = 0; k < paths[i]->Curve.N; k++) {
        EXPECT_EQ(paths[i]->Curve.Tag[k], c.paths[i].tag) << "segment " << k;
      }
    }
  }
}

TEST(Trace, WhereTheOutlineStarts) {
  // The polygon of a block starts at its top-left corner. Without optimisation the
  // first segment is that corner's; optimisation walks its chain back from the end
  // of segment 0, so its first segment is the next corner's.
  auto bm = make_bitmap(8, 8, block(0, 0, 8, 8));
  Config cfg = DefaultConfig();
  cfg.OptiCurve = false;
  TraceResult plain = Trace(*bm, &cfg);
  TraceResult optimised = Trace(*bm, nullptr);
  ASSERT_FALSE(plain.error);
  ASSERT_FALSE(optimised.error);
  // References into the two results, which stay alive to the end of the test.
  const Curve& a = plain.paths.head()->Curve;
  const Curve& b = optimised.paths.head()->Curve;
  ASSERT_EQ(a.N, 4);
  ASSERT_EQ(b.N, 4);

  // Point 1 of a corner segment is the corner itself and point 2 is where the segment ends,
  // halfway to the next corner: from (0, 8) to (0, 0) the end is (0, 4). With y growing upwards,
  // the order runs from the top left down and round anticlockwise.
  const DPoint corners[] = {{0, 8}, {0, 0}, {8, 0}, {8, 8}};
  const DPoint ends[] = {{0, 4}, {4, 0}, {8, 4}, {4, 8}};
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(a.C[i][1].X, corners[i].X, 1e-9);
    EXPECT_NEAR(a.C[i][1].Y, corners[i].Y, 1e-9);
    EXPECT_NEAR(a.C[i][2].X, ends[i].X, 1e-9);
    EXPECT_NEAR(a.C[i][2].Y, ends[i].Y, 1e-9);
    // Segment 0 of the optimised curve matches segment 1 of the plain one, corner (0, 0) ending at
    // (4, 0), and segment 3 wraps round to the plain segment 0.
    const int j = (i + 1) % 4;
    EXPECT_EQ(b.C[i][1].X, a.C[j][1].X);
    EXPECT_EQ(b.C[i][1].Y, a.C[j][1].Y);
    EXPECT_EQ(b.C[i][2].X, a.C[j][2].X);
    EXPECT_EQ(b.C[i][2].Y, a.C[j][2].Y);
  }
}

struct Recorder {
  std::vector<double> values;
  // Static because the configuration takes a plain function pointer; the object comes back through
  // data, which must therefore point to a Recorder.
  static void callback(double v, void* data) { static_cast<Recorder*>(data)->values.push_back(v); }
};

// The returned configuration keeps the address of rec, so rec has to outlive every trace made with
// it.
Config recording(Recorder& rec, double min, double max, double epsilon) {
  Config cfg = DefaultConfig();
  cfg.Progress.Callback = &Recorder::callback;
  cfg.Progress.Data = &rec;
  cfg.Progress.Min = min;
  cfg.Progress.Max = max;
  cfg.Progress.Epsilon = epsilon;
  return cfg;
}

// Equal neighbours are allowed, since the last path and the end of its stage both report the
// maximum.
void expect_nondecreasing(const std::vector<double>& v) {
  for (std::size_t i = 1; i < v.size(); i++) EXPECT_LE(v[i - 1], v[i]) << "at " << i;
}

TEST(TraceProgress, FullRangeWithoutGranularity) {
  auto bm = mixed_picture();
  Recorder rec;
  const Config cfg = recording(rec, 0, 1, 0);
  ASSERT_FALSE(Trace(*bm, &cfg).error);

  const auto& v = rec.values;
  ASSERT_GE(v.size(), 4u);
  expect_nondecreasing(v);
  EXPECT_EQ(v.back(), 1.0);
  EXPECT_EQ(v[v.size() - 2], 1.0);  // the last path, then the stage end

  // Decomposition covers 0..0.1 and ends with exactly 0.1.
  std::size_t decomposition_end = 0;
  while (decomposition_end < v.size() && v[decomposition_end] < 0.1) decomposition_end++;
  // The loop above stops at the first value that is not below 0.1. The checks then ask that
  // something was reported before it, that it is 0.1 itself, and that the next report already
  // belongs to fitting.
  ASSERT_LT(decomposition_end, v.size());
  EXPECT_GT(decomposition_end, 0u);
  EXPECT_EQ(v[decomposition_end], 0.1);
  EXPECT_GT(v[decomposition_end + 1], 0.1);
}

TEST(TraceProgress, CoarseGranularitySilencesDecomposition) {
  auto bm = mixed_picture();
  Recorder rec;
  const Config cfg = recording(rec, 0, 1, 0.5);
  ASSERT_FALSE(Trace(*bm, &cfg).error);

  const auto& v = rec.values;
  ASSERT_GE(v.size(), 2u);
  // Nothing below 0.5 (decomposition's 0.1 falls short of 0 + 0.5) and every
  // report but the stage ends is at least 0.5 above the previous one.
  EXPECT_GE(v.front(), 0.5);
  // The last two reports are left out because stage ends ignore the granularity. Writing i + 2 <
  // v.size() rather than subtracting from the size keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = 1; i + 2 < v.size(); i++) EXPECT_GE(v[i] - v[i - 1], 0.5);
  EXPECT_EQ(v[v.size() - 1], 1.0);
  EXPECT_EQ(v[v.size() - 2], 1.0);
}

TEST(TraceProgress, CustomRange) {
  auto bm = make_bitmap(10, 10, block(1, 1, 8, 8));
  Recorder rec;
  // With a range of 100 to 200, decomposition gets the first tenth, 100 to 110, and fitting the
  // rest.
  const Config cfg = recording(rec, 100, 200, 0);
  ASSERT_FALSE(Trace(*bm, &cfg).error);

  // One path found in row 8 of 10, the end of decomposition, the path fitted, the
  // end of fitting.
  const double found = 100 * (1 - (1 - 8.0 / 10)) + 110 * (1 - 8.0 / 10);
  // The value for the path found is 100 * 0.8 + 110 * 0.2, about 102. It is spelled out as a
  // formula because the vectors are compared exactly, and a shortened form could round
  // differently.
  EXPECT_EQ(rec.values, (std::vector<double>{found, 110, 200, 200}));
}

TEST(TraceProgress, SpecksOnlyStillReportStageEnds) {
  // Single pixels, none touching another even at a corner.
  auto bm =
      make_bitmap(7, 7, [](std::int64_t x, std::int64_t y) { return x % 3 == 0 && y % 3 == 0; });
  Recorder rec;
  // Nine pixels are black, at 0, 3 and 6 in each direction. Each has area 1, within the default
  // TurdSize, so no path is left to fit, yet both 0.1 and 1.0 must still be reported.
  const Config cfg = recording(rec, 0, 1, 0);
  TraceResult r = Trace(*bm, &cfg);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.paths.empty());
  ASSERT_GE(rec.values.size(), 2u);
  EXPECT_EQ(rec.values.back(), 1.0);
  EXPECT_NE(std::find(rec.values.begin(), rec.values.end(), 0.1), rec.values.end());
}

TEST(Trace, RunningOutOfMemoryNeverCrashes) {
  auto bm = mixed_picture();
  const Config cfg = DefaultConfig();
  // Traced before any failure is armed, to know how many paths a complete result has.
  const std::size_t all_paths = flat(Trace(*bm, &cfg)).size();
  ASSERT_GT(all_paths, 0u);

  bool failed_seen = false;
  bool incomplete_seen = false;
  // Moves the failure one allocation further each time and has no bound of its own: the loop ends
  // with the first trace that finishes before the failure is reached.
  for (std::int64_t k = 0;; k++) {
    arvelin::testing::FailAllocationAfter(k);
    TraceResult r = Trace(*bm, &cfg);
    // Disarms the failure before any test macro runs, and tells whether the trace ran into it.
    const bool exhausted = arvelin::testing::AllowAllocations();
    SCOPED_TRACE(::testing::Message() << "allocation " << k);

    if (!exhausted) {  // the trace needed fewer allocations than k
      EXPECT_FALSE(r.error);
      EXPECT_EQ(flat(r).size(), all_paths);
      break;
    }
    const auto paths = flat(r);
    // Two outcomes are allowed. If memory ran out during fitting, all paths are there but some
    // lack curves; if it ran out earlier, the error is a general one and no paths are returned.
    if (r.error.Is(TracingIncomplete())) {
      incomplete_seen = true;
      ASSERT_EQ(paths.size(), all_paths);
      // Paths before the failing one keep their curves; the rest have none.
      std::size_t fitted = 0;
      while (fitted < paths.size() && paths[fitted]->Curve.N > 0) fitted++;
      // At least one path has to be unfitted, otherwise the result would be complete and the error
      // wrong.
      EXPECT_LT(fitted, paths.size());
      for (std::size_t i = fitted; i < paths.size(); i++) EXPECT_EQ(paths[i]->Curve.N, 0);
    } else {
      ASSERT_TRUE(r.error);
      failed_seen = true;
      EXPECT_EQ(r.error.Message(), "tracing failed");
      EXPECT_TRUE(paths.empty());
    }
  }
  // Both outcomes must turn up during the sweep, or one of the branches above was never tested.
  EXPECT_TRUE(failed_seen);
  EXPECT_TRUE(incomplete_seen);
}

// Over a megapixel, with thousands of paths and one boundary of over 2^15 points: with an
// executor lent, fitted while decomposition goes on, then shared between its threads.
std::unique_ptr<Bitmap> crowded_picture() {
  return make_bitmap(1100, 1000, [](std::int64_t x, std::int64_t y) {
    // Rows 940 to 949 are solid and every second column below them is a tooth 60 pixels high. That
    // makes 500 teeth with two long sides each, about 60000 unit steps in one outline.
    if (x >= 40 && x < 1040 && y >= 880 && y < 950) return y >= 940 || x % 2 == 0;  // a comb
    // The rest is divided into cells of 50 x 40 pixels, with coordinates taken from the cell's
    // centre. The outer radius is a little over 12, so shapes in neighbouring cells never touch.
    // One cell in three is a full disc; the others have a hole.
    const std::int64_t cx = x % 50 - 25;
    const std::int64_t cy = y % 40 - 20;
    const std::int64_t d = cx * cx + cy * cy;
    return d <= 150 && (d > 30 || (x / 50 + y / 40) % 3 == 0);  // rings and discs
  });
}

TEST(Trace, RunningOutOfMemoryOnEveryThreadNeverCrashes) {
  auto bm = crowded_picture();
  test::ThreadsExecutor executor(4);
  Config cfg = DefaultConfig();
  cfg.Executor = &executor;
  // The reference result comes from the same executor with memory available, so later differences
  // are due to the failures.
  const TraceResult full = Trace(*bm, &cfg);
  ASSERT_FALSE(full.error);
  const std::size_t all_paths = flat(full).size();
  ASSERT_GT(all_paths, 500u);

  arvelin::testing::CountAllocations();
  { const TraceResult counted = Trace(*bm, &cfg); }
  const std::int64_t allocations = arvelin::testing::CountedAllocations();
  ASSERT_GT(allocations, 1000);

  // From the first allocation on, and from later and later ones, memory runs out for
  // good, on whichever thread asks next. Fitting a path allocates little next to finding
  // it, and fitting goes on while paths are found, so only the last hundredths or so of
  // the allocations leave every path found and some unfitted.
  bool failed_seen = false;
  bool incomplete_seen = false;
  for (const double share : {0.0, 0.001, 0.01, 0.03, 0.1, 0.2, 0.35, 0.5, 0.65, 0.8, 0.9, 0.95,
                             0.97, 0.98, 0.99, 0.995, 0.998}) {
    // Shares of the counted total place the failure, since trying every allocation in turn would
    // mean over a thousand traces of a large picture.
    arvelin::testing::FailAllocationAfter(
        static_cast<std::int64_t>(share * static_cast<double>(allocations)),
        arvelin::testing::AfterFailure::StayOut);
    TraceResult r = Trace(*bm, &cfg);
    arvelin::testing::AllowAllocations();
    SCOPED_TRACE(::testing::Message() << "memory out after " << share << " of the allocations");

    const auto paths = flat(r);
    // Success is accepted here, but only with exactly the paths and curves of the undisturbed
    // trace.
    if (!r.error) {
      expect_same_paths(r, full);
    } else if (r.error.Is(TracingIncomplete())) {
      incomplete_seen = true;
      ASSERT_EQ(paths.size(), all_paths);
      std::size_t fitted = 0;
      while (fitted < paths.size() && paths[fitted]->Curve.N > 0) fitted++;
      // Even with several threads fitting, the fitted paths must form an unbroken run from the
      // start of the list: no curve may follow a path without one.
      for (std::size_t i = fitted; i < paths.size(); i++) EXPECT_EQ(paths[i]->Curve.N, 0);
    } else {
      failed_seen = true;
      EXPECT_EQ(r.error.Message(), "tracing failed");
      EXPECT_TRUE(paths.empty());
    }
  }
  EXPECT_TRUE(failed_seen);
  EXPECT_TRUE(incomplete_seen);
}

// Sets the stop flag when a report reaches a given value.
struct Stopper {
  // Atomic because the trace reads it through Progress.Stop while the callback may set it.
  std::atomic<bool> stop{false};
  double at = 0;
  int reports_after_stop = 0;

  static void callback(double value, void* data) {
    auto* self = static_cast<Stopper*>(data);
    if (self->stop) self->reports_after_stop++;
    // The flag is only ever raised, so a later report with a smaller value cannot take the stop
    // back.
    if (value >= self->at) self->stop = true;
  }
};

TEST(TraceStop, AStopGivesNoPathsAndItsOwnError) {
  auto bm = crowded_picture();
  struct Case {
    const char* when;
    // Reports run from 0 to 1 with the first tenth for decomposition, so 0.02 falls in that stage
    // and 0.3 in fitting. A stop at 1 comes when the work is done and must still discard the
    // paths.
    double at;  // a report from this value on sets the flag; above 1, none does
    bool before;
  };
  test::ThreadsExecutor two(2);
  // The casts give both list elements the same type, which the range-based loop needs to deduce
  // the list.
  for (Executor* executor : {static_cast<Executor*>(nullptr), static_cast<Executor*>(&two)})
    for (const Case& c :
         {Case{"before the trace", 2, true}, Case{"during decomposition", 0.02, false},
          Case{"during fitting", 0.3, false}, Case{"at the last report", 1, false}}) {
      SCOPED_TRACE(executor == nullptr ? "on the calling thread" : "with an executor");
      Stopper stopper;
      stopper.at = c.at;
      stopper.stop = c.before;
      Config cfg = DefaultConfig();
      cfg.Executor = executor;
      cfg.Progress.Callback = &Stopper::callback;
      cfg.Progress.Data = &stopper;
      cfg.Progress.Stop = &stopper.stop;
      const TraceResult r = Trace(*bm, &cfg);
      // Is compares identity rather than text, so the message is checked separately.
      EXPECT_TRUE(r.error.Is(TracingStopped())) << c.when;
      EXPECT_EQ(r.error.Message(), "tracing stopped") << c.when;
      EXPECT_TRUE(r.paths.empty()) << c.when;
      EXPECT_TRUE(stopper.stop) << c.when;  // the library only reads the flag
    }

  // A flag that stays down changes nothing.
  std::atomic<bool> never{false};
  Config cfg = DefaultConfig();
  cfg.Progress.Stop = &never;
  const TraceResult r = Trace(*bm, &cfg);
  ASSERT_FALSE(r.error);
  // Compares a lowered flag with no flag at all, since the default configuration has a null Stop.
  expect_same_paths(r, Trace(*bm, nullptr));
}

TEST(TracingIncomplete, IsOneSharedError) {
  const Error& e = TracingIncomplete();
  EXPECT_EQ(e.Message(), "tracing incomplete");
  EXPECT_TRUE(e.Is(TracingIncomplete()));
  // An error built with the same text does not match, so callers have to compare with the shared
  // value and not with the message.
  EXPECT_FALSE(Error("tracing incomplete").Is(e));
  EXPECT_TRUE(TracingStopped().Is(TracingStopped()));
  EXPECT_FALSE(TracingStopped().Is(e));
}

}  // namespace
}  // namespace arvelin
