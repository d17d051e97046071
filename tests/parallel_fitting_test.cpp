// A large trace with an executor lent fits its paths as pieces of work on it, partly while
// decomposition is still going on. Every curve must come out as if the paths had been
// fitted one at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/image.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"
#include "decompose/decompose.h"
#include "fitting/fitting_context.h"
#include "fitting/path_pipeline.h"
#include "support/test_executor.h"
#include "support/xorshift.h"
#include "trace/parallel_fitting.h"
#include "trace/trace_driver.h"

namespace arvelin::detail {
namespace {

// Rings, discs and specks scattered by a fixed sequence: thousands of paths, holes and
// islands, over a megapixel, so that the paths are fitted on several threads.
std::unique_ptr<Bitmap> busy_picture() {
  constexpr std::int64_t w = 1100;
  constexpr std::int64_t h = 1000;
  auto bm = NewBitmap(w, h);
  XorShift rng(88172645463325252u);
  for (int i = 0; i < 2500; ++i) {
    const std::int64_t cx = rng.below(w);
    const std::int64_t cy = rng.below(h);
    const std::int64_t r = 1 + rng.below(i % 10 == 0 ? 60 : 12);
    const std::int64_t hole = rng.below(3) == 0 ? r / 2 : -1;
    for (std::int64_t y = cy - r; y <= cy + r; ++y) {
      for (std::int64_t x = cx - r; x <= cx + r; ++x) {
        const std::int64_t d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (x >= 0 && y >= 0 && x < w && y < h && d <= r * r && d > hole * hole) {
          bm->Put(x, y, !bm->Get(x, y));
        }
      }
    }
  }
  // A comb of 500 teeth: one boundary of over 60 000 points, the longest path by far.
  for (std::int64_t x = 40; x < 1040; ++x) {
    for (std::int64_t y = 880; y < 950; ++y) {
      bm->Put(x, y, y >= 940 || x % 2 == 0);
    }
  }
  return bm;
}

// The busy picture with three combs of 1000 teeth more: boundaries of over 2^16 points,
// which the fitting threads take one at a time, setting the others aside meanwhile.
std::unique_ptr<Bitmap> huge_paths_picture() {
  auto bm = busy_picture();
  for (const std::int64_t top : {100, 400, 700}) {
    for (std::int64_t x = 30; x < 1050; ++x) {
      for (std::int64_t y = top - 4; y < top + 94; ++y) {
        const bool comb = x >= 40 && x < 1040 && y >= top && y < top + 90;
        bm->Put(x, y, comb && (y >= top + 80 || x % 2 == 0));
      }
    }
  }
  return bm;
}

// Hundreds of thousands of specks, holes and islands of random noise over four megapixels.
[[maybe_unused]] std::unique_ptr<Bitmap> noise_picture() {
  constexpr std::int64_t w = 2000;
  constexpr std::int64_t h = 2000;
  auto bm = NewBitmap(w, h);
  XorShift rng(2463534242u);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) bm->Put(x, y, rng.below(5) < 2);
  }
  return bm;
}

// The test bitmaps of the program's expected documents, thresholded as images.
std::vector<std::unique_ptr<Bitmap>> golden_pictures() {
  std::vector<std::unique_ptr<Bitmap>> out;
  for (const auto& entry : std::filesystem::directory_iterator(ARVELIN_GOLDEN_DIR "/mono")) {
    if (entry.path().extension() != ".png") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const image::DecodeResult decoded = image::Decode(bytes);
    EXPECT_TRUE(decoded.ok()) << entry.path();
    if (decoded.ok()) out.push_back(BitmapFromImage(decoded.image));
  }
  return out;
}

std::vector<const Path*> flat(const Path* head) {
  std::vector<const Path*> out;
  for (const Path* p = head; p != nullptr; p = p->next()) out.push_back(p);
  return out;
}

bool same_curve(const Curve& a, const Curve& b) {
  return a.N == b.N && a.Tag.size() == b.Tag.size() && a.C.size() == b.C.size() &&
         std::memcmp(a.Tag.data(), b.Tag.data(), a.Tag.size_bytes()) == 0 &&
         std::memcmp(a.C.data(), b.C.data(), a.C.size_bytes()) == 0;
}

// Every path of the list fitted one at a time, in list order, on this thread.
PathList fitted_one_at_a_time(const Bitmap& bm, const Config& cfg) {
  PathList list;
  EXPECT_EQ(bm_to_pathlist(bm, list, cfg, nullptr), 0);
  FitContext ctx;
  for (Path& p : list) EXPECT_EQ(fit_path(p, cfg, ctx), 0);
  return list;
}

void expect_same_paths(const PathList& traced, const PathList& reference) {
  const auto got = flat(traced.head());
  const auto want = flat(reference.head());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->Sign, want[i]->Sign) << i;
    EXPECT_EQ(got[i]->Area, want[i]->Area) << i;
    EXPECT_TRUE(same_curve(got[i]->Curve, want[i]->Curve)) << "path " << i;
  }
}

std::int64_t longest(const PathList& list) {
  std::int64_t most = 0;
  for (const Path& p : list) most = std::max(most, p.Priv->Len);
  return most;
}

// With no executor, an executor of one, two or eight: the curves of one-at-a-time fitting,
// and never more pieces of work at once than the executor allows.
TEST(ParallelFitting, CurvesEqualThoseFittedOneAtATime) {
  struct Case {
    const char* name;
    std::unique_ptr<Bitmap> bm;
    bool opticurve;
  };
  std::vector<Case> cases;
  cases.push_back({"busy", busy_picture(), true});
  cases.push_back({"busy, not optimised", busy_picture(), false});
  cases.push_back({"huge paths", huge_paths_picture(), true});
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // Ten times slower under the thread and memory checkers, which learn nothing more from
  // it than from the busy picture; the plain builds compare it.
  cases.push_back({"noise", noise_picture(), true});
#endif
  for (auto& bm : golden_pictures()) cases.push_back({"golden", std::move(bm), true});
  ASSERT_GT(cases.size(), 10u);

  for (const auto& [name, bm, opticurve] : cases) {
    SCOPED_TRACE(name);
    Config cfg = DefaultConfig();
    cfg.OptiCurve = opticurve;
    const PathList reference = fitted_one_at_a_time(*bm, cfg);
    for (const std::size_t concurrency : {0, 1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << "executor of " << concurrency);
      test::ThreadsExecutor executor(concurrency);
      cfg.Executor = concurrency == 0 ? nullptr : &executor;
      const TraceResult traced = Trace(*bm, &cfg);
      ASSERT_FALSE(traced.error);
      expect_same_paths(traced.paths, reference);
      EXPECT_LE(executor.most_busy(), std::max<std::size_t>(concurrency, 1));
    }
  }
  // The big pictures were fitted in parallel, some paths of the last one one at a time.
  EXPECT_GT(longest(fitted_one_at_a_time(*cases[2].bm, DefaultConfig())), std::int64_t{1} << 16);
}

// Without an executor (or with one that runs one piece at a time) the trace runs on the
// calling thread alone: every progress report comes from it, and no work is handed over.
TEST(ParallelFitting, NoExecutorNoOtherThread) {
  const auto bm = busy_picture();
  for (const std::size_t concurrency : {0, 1}) {
    SCOPED_TRACE(concurrency);
    struct Seen {
      std::mutex mutex;
      std::set<std::thread::id> threads;
    } seen;
    test::ThreadsExecutor one(1);
    Config cfg = DefaultConfig();
    cfg.Executor = concurrency == 0 ? nullptr : &one;
    cfg.Progress.Callback = [](double, void* data) {
      auto& s = *static_cast<Seen*>(data);
      const std::lock_guard lock(s.mutex);
      s.threads.insert(std::this_thread::get_id());
    };
    cfg.Progress.Data = &seen;
    ASSERT_FALSE(Trace(*bm, &cfg).error);
    EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(one.runs(), 0u);
  }
  // An executor of two is used for the same picture.
  test::ThreadsExecutor two(2);
  Config cfg = DefaultConfig();
  cfg.Executor = &two;
  ASSERT_FALSE(Trace(*bm, &cfg).error);
  EXPECT_GT(two.runs(), 0u);
  EXPECT_EQ(two.most_busy(), 2u);
}

// A long path fitted on its own has its straight runs worked out in two halves; its curve
// is the one a single thread gives.
TEST(ParallelFitting, ALongPathAloneSharesItsStraightRuns) {
  auto bm = NewBitmap(900, 100);
  for (std::int64_t x = 40; x < 840; ++x) {
    for (std::int64_t y = 10; y < 90; ++y) bm->Put(x, y, y >= 80 || x % 2 == 0);
  }
  test::ThreadsExecutor two(2);
  Config cfg = DefaultConfig();
  cfg.Executor = &two;
  const TraceResult traced = Trace(*bm, &cfg);
  ASSERT_FALSE(traced.error);
  EXPECT_EQ(two.runs(), 1u);

  const PathList reference = fitted_one_at_a_time(*bm, DefaultConfig());
  ASSERT_NE(reference.head(), nullptr);
  ASSERT_EQ(reference.head()->next(), nullptr);
  ASSERT_GT(reference.head()->Priv->Len, std::int64_t{1} << 15) << "too short to be shared";
  ASSERT_LT(reference.head()->Priv->Len, std::int64_t{1} << 16) << "not fitted alone";
  expect_same_paths(traced.paths, reference);
}

TEST(ParallelFitting, ProgressRisesToTheEnd) {
  const auto bm = busy_picture();
  std::vector<double> values;
  test::ThreadsExecutor two(2);
  Config cfg = DefaultConfig();
  cfg.Executor = &two;
  cfg.Progress.Callback = [](double v, void* data) {
    static_cast<std::vector<double>*>(data)->push_back(v);
  };
  cfg.Progress.Data = &values;
  cfg.Progress.Epsilon = 0;
  ASSERT_FALSE(Trace(*bm, &cfg).error);
  ASSERT_GT(values.size(), 2u);
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i - 1], values[i]) << i;
  EXPECT_EQ(values.back(), 1.0);
}

// The list of busy_picture with the path at `broken` (in list order) made unfittable.
struct BrokenList {
  PathList list;
  std::vector<Path*> paths;
  std::size_t broken = 0;
};

BrokenList broken_list(const Bitmap& bm, const Config& cfg, double at) {
  BrokenList b;
  EXPECT_EQ(bm_to_pathlist(bm, b.list, cfg, nullptr), 0);
  for (Path& p : b.list) b.paths.push_back(&p);
  b.broken = static_cast<std::size_t>(static_cast<double>(b.paths.size()) * at);
  b.paths[b.broken]->Priv->Len = 0;
  return b;
}

// The paths before the broken one keep their curves, it and the later ones have none.
void expect_curves_before_broken(const BrokenList& b) {
  for (std::size_t i = 0; i < b.paths.size(); ++i) {
    if (i < b.broken) {
      EXPECT_GT(b.paths[i]->Curve.N, 0) << i;
    } else {
      EXPECT_EQ(b.paths[i]->Curve.N, 0) << i;
    }
  }
}

// A path that cannot be fitted stops the list where a one-at-a-time run would stop,
// even for later paths that had been fitted already.
TEST(ParallelFitting, AFailureLeavesTheLaterPathsWithoutCurves) {
  const auto bm = busy_picture();
  test::ThreadsExecutor two(2);
  Config cfg = DefaultConfig();
  cfg.Executor = &two;
  BrokenList b = broken_list(*bm, cfg, 2.0 / 3.0);
  // Some later paths were fitted before (process_path leaves those alone).
  FitContext ctx;
  for (std::size_t i = b.broken + 1; i < b.paths.size(); i += 7) {
    ASSERT_EQ(fit_path(*b.paths[i], cfg, ctx), 0);
  }
  EXPECT_EQ(process_path(b.list.head(), cfg, nullptr), 1);
  expect_curves_before_broken(b);
}

// The same outcome when the paths were handed to the crew one by one, as
// decomposition finds them: whatever a piece fitted after the failing path loses its
// curve.
TEST(FittingCrew, AFailureLeavesTheLaterPathsWithoutCurves) {
  const auto bm = busy_picture();
  const Config cfg = DefaultConfig();
  BrokenList b = broken_list(*bm, cfg, 1.0 / 3.0);
  // Found order differs from list order; the failure is judged in list order.
  FittingCrew crew(cfg, [&b](FittingCrew& found) {
    for (auto p = b.paths.rbegin(); p != b.paths.rend(); ++p) found.add(**p);
    found.share(b.list.head(), nullptr);
  });
  test::ThreadsExecutor two(2);
  two.Run(2, [&crew](std::size_t) { crew.piece(); });
  EXPECT_EQ(crew.outcome(b.list.head(), nullptr), 1);
  expect_curves_before_broken(b);
}

// Abandoned (decomposition ran out of memory), the pieces let go of the paths before they
// are dropped; the sanitizer builds catch any later use.
TEST(FittingCrew, LetsGoOfThePathsWhenAbandoned) {
  const auto bm = busy_picture();
  const Config cfg = DefaultConfig();
  auto list = std::make_unique<PathList>();
  ASSERT_EQ(bm_to_pathlist(*bm, *list, cfg, nullptr), 0);
  FittingCrew crew(cfg, [&list](FittingCrew& found) {
    for (Path& p : *list) found.add(p);
    found.abandon();
  });
  test::ThreadsExecutor two(2);
  two.Run(2, [&crew](std::size_t) { crew.piece(); });
  list.reset();
}

// A piece that starts only after the finder has ended, or an executor that runs the
// pieces one after the other, still gets every path fitted: no piece waits for a finder
// that has not started.
TEST(FittingCrew, PiecesInTurnFitEverything) {
  const auto bm = busy_picture();
  Config cfg = DefaultConfig();
  const PathList reference = fitted_one_at_a_time(*bm, cfg);
  struct InTurn final : Executor {
    void Run(std::size_t count, const std::function<void(std::size_t)>& work) override {
      for (std::size_t i = count; i-- > 0;) work(i);
    }
    std::size_t Concurrency() const override { return 4; }
  } in_turn;
  cfg.Executor = &in_turn;
  const TraceResult traced = Trace(*bm, &cfg);
  ASSERT_FALSE(traced.error);
  expect_same_paths(traced.paths, reference);
}

}  // namespace
}  // namespace arvelin::detail
