// A large trace fits its paths on several threads, partly while decomposition is still
// going on. Every curve must come out as if the paths had been fitted one at a time.

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/path.h"
#include "arvelin/trace.h"
#include "decompose.h"
#include "trace.h"
#include "xorshift.h"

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

// Runs `work` on a thread that may use one processor only, so that nothing in it is
// shared out.
template <typename Work>
void on_one_processor(Work work) {
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    work();
  }).join();
}

std::vector<const Path*> flat(const Path* head) {
  std::vector<const Path*> out;
  for (const Path* p = head; p != nullptr; p = p->Next) out.push_back(p);
  return out;
}

bool same_curve(const Curve& a, const Curve& b) {
  return a.N == b.N && a.Tag.size() == b.Tag.size() && a.C.size() == b.C.size() &&
         std::memcmp(a.Tag.data(), b.Tag.data(), a.Tag.size_bytes()) == 0 &&
         std::memcmp(a.C.data(), b.C.data(), a.C.size_bytes()) == 0;
}

TEST(ParallelFitting, CurvesEqualThoseFittedOneAtATime) {
  struct Case {
    std::unique_ptr<Bitmap> bm;
    bool opticurve;
    int huge;  // paths of over 2^16 points
  };
  Case cases[] = {
      {busy_picture(), true, 0}, {busy_picture(), false, 0}, {huge_paths_picture(), true, 3}};
  for (const auto& [bm, opticurve, huge] : cases) {
    SCOPED_TRACE(opticurve ? "optimised" : "plain");
    Config cfg = DefaultConfig();
    cfg.OptiCurve = opticurve;
    const TraceResult traced = Trace(*bm, &cfg);
    ASSERT_FALSE(traced.error);

    PathList reference;
    ASSERT_EQ(bm_to_pathlist(*bm, reference, cfg, nullptr), 0);
    std::int64_t points = 0;
    int longest = 0;
    bool fitted = true;
    on_one_processor([&] {
      for (Path* p = reference.head(); p != nullptr; p = p->Next) {
        fitted = fitted && fit_path(*p, cfg) == 0;
        points += p->Priv->Len;
        if (p->Priv->Len > std::int64_t{1} << 16) longest++;
      }
    });
    EXPECT_EQ(longest, huge);
    ASSERT_TRUE(fitted);
    ASSERT_GT(points, std::int64_t{1} << 16) << "too small to be fitted in parallel";

    const auto got = flat(traced.paths.head());
    const auto want = flat(reference.head());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i]->Sign, want[i]->Sign) << i;
      EXPECT_EQ(got[i]->Area, want[i]->Area) << i;
      EXPECT_TRUE(same_curve(got[i]->Curve, want[i]->Curve)) << "path " << i;
    }
  }
}

// A long path fitted on its own shares the work on its straight runs with a second
// thread; its curve is the one a single processor gives.
TEST(ParallelFitting, ALongPathAloneSharesItsStraightRuns) {
  auto bm = NewBitmap(900, 100);
  for (std::int64_t x = 40; x < 840; ++x) {
    for (std::int64_t y = 10; y < 90; ++y) bm->Put(x, y, y >= 80 || x % 2 == 0);
  }
  const Config cfg = DefaultConfig();
  const TraceResult traced = Trace(*bm, &cfg);
  ASSERT_FALSE(traced.error);

  PathList reference;
  ASSERT_EQ(bm_to_pathlist(*bm, reference, cfg, nullptr), 0);
  ASSERT_NE(reference.head(), nullptr);
  ASSERT_EQ(reference.head()->Next, nullptr);
  ASSERT_GT(reference.head()->Priv->Len, std::int64_t{1} << 15) << "too short to be shared";
  ASSERT_LT(reference.head()->Priv->Len, std::int64_t{1} << 16) << "not fitted alone";
  on_one_processor([&] { ASSERT_EQ(fit_path(*reference.head(), cfg), 0); });
  ASSERT_NE(traced.paths.head(), nullptr);
  EXPECT_TRUE(same_curve(traced.paths.head()->Curve, reference.head()->Curve));
}

TEST(ParallelFitting, ProgressRisesToTheEnd) {
  const auto bm = busy_picture();
  std::vector<double> values;
  Config cfg = DefaultConfig();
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
  for (Path* p = b.list.head(); p != nullptr; p = p->Next) b.paths.push_back(p);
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
  const Config cfg = DefaultConfig();
  BrokenList b = broken_list(*bm, cfg, 2.0 / 3.0);
  // Some later paths were fitted before (process_path leaves those alone).
  for (std::size_t i = b.broken + 1; i < b.paths.size(); i += 7) {
    ASSERT_EQ(fit_path(*b.paths[i], cfg), 0);
  }
  EXPECT_EQ(process_path(b.list.head(), cfg, nullptr), 1);
  expect_curves_before_broken(b);
}

// The same outcome when the paths were handed to the crew one by one, as
// decomposition finds them: whatever the helper fitted after the failing path loses its
// curve.
TEST(FittingCrew, AFailureLeavesTheLaterPathsWithoutCurves) {
  const auto bm = busy_picture();
  const Config cfg = DefaultConfig();
  BrokenList b = broken_list(*bm, cfg, 1.0 / 3.0);
  FittingCrew early(cfg, 1);
  // Found order differs from list order; the failure is judged in list order.
  for (auto p = b.paths.rbegin(); p != b.paths.rend(); ++p) early.add(**p);
  EXPECT_EQ(early.finish(b.list.head(), nullptr), 1);
  expect_curves_before_broken(b);
}

// Abandoned (decomposition ran out of memory), the helper lets go of the paths before
// they are dropped; the sanitizer builds catch any later use.
TEST(FittingCrew, LetsGoOfThePathsWhenAbandoned) {
  const auto bm = busy_picture();
  const Config cfg = DefaultConfig();
  auto list = std::make_unique<PathList>();
  ASSERT_EQ(bm_to_pathlist(*bm, *list, cfg, nullptr), 0);
  FittingCrew early(cfg, 1);
  for (Path* p = list->head(); p != nullptr; p = p->Next) early.add(*p);
  early.abandon();
  list.reset();
}

}  // namespace
}  // namespace arvelin::detail
