#include "trace.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "auxiliary.h"
#include "curve.h"
#include "stage_scratch.h"
#include "straight_runs.h"

// Floating-point expressions below are written in a fixed operand order and must stay
// that way: the results are printed with two decimals and compared byte for byte, and
// any reassociation (or contraction into fused multiply-adds) can move a digit.

namespace arvelin::detail {

namespace {

constexpr unsigned kMaxFittingThreads = 8;
// From this many points on, a path's pivots are shared with a second thread.
constexpr std::int64_t kSplitPivots = std::int64_t{1} << 15;

// Whether this thread may share a long path's pivots with a second thread: not while
// other threads are fitting paths of their own.
thread_local bool t_share_pivots = true;

class SharingPivots {
 public:
  explicit SharingPivots(bool share) : before_(t_share_pivots) { t_share_pivots = share; }
  ~SharingPivots() { t_share_pivots = before_; }
  SharingPivots(const SharingPivots&) = delete;
  SharingPivots& operator=(const SharingPivots&) = delete;

 private:
  bool before_;
};

// The processors this process may run on, for the fitting threads.
unsigned fitting_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = std::thread::hardware_concurrency();
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    n = static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::clamp(n, 1u, kMaxFittingThreads);
}

}  // namespace

StageScratch& stage_scratch() {
  thread_local StageScratch scratch;
  return scratch;
}

bool pivots_shared(std::int64_t n) {
  return n >= kSplitPivots && t_share_pivots && fitting_threads() > 1;
}

// ---------------------------------------------------------------------------
// Per-path pipeline

namespace {

// The arrays a path needs only while it is being fitted (the points in full, the sums,
// straight runs, polygon and, when it is optimised further, the first curve) are
// borrowed from this record and handed back, so they are allocated once per thread
// instead of per path.
privPath& borrowed_arrays() {
  thread_local privPath scratch;
  return scratch;
}

// A path this long gives back its working arrays stage by stage (fit_path), and the
// thread's arrays afterwards, rather than keep them for the short paths that make up
// most pictures: a giant path's arrays would otherwise stay for the rest of the trace.
constexpr std::int64_t kLargePath = std::int64_t{1} << 12;

struct BorrowedArrays {
  privPath& pp;
  privPath& scratch;
  bool curve;
  bool points;

  BorrowedArrays(privPath& path, bool borrow_curve)
      : pp(path),
        scratch(borrowed_arrays()),
        curve(borrow_curve),
        points(path.Pt.empty() && !path.Outline.Empty()) {
    exchange();
  }
  ~BorrowedArrays() {
    exchange();
    if (pp.Len > kLargePath) {
      scratch = privPath{};
      stage_scratch() = StageScratch{};
    }
  }
  BorrowedArrays(const BorrowedArrays&) = delete;
  BorrowedArrays& operator=(const BorrowedArrays&) = delete;

  void exchange() {
    std::swap(pp.Sums, scratch.Sums);
    std::swap(pp.Lon, scratch.Lon);
    std::swap(pp.Po, scratch.Po);
    if (curve) {
      std::swap(pp.Curve, scratch.Curve);
      std::swap(pp.Ocurve, scratch.Ocurve);
    }
    if (points) std::swap(pp.Pt, scratch.Pt);
  }
};

// Gives the arrays' memory back.
template <typename... Vectors>
void release(Vectors&... vectors) {
  ((vectors = std::remove_reference_t<Vectors>{}), ...);
}

// What the final curve keeps once it is made: only Tag and C are ever read again.
void release_working_arrays(privCurve& final_curve) {
  release(final_curve.Vertex, final_curve.Alpha, final_curve.Alpha0, final_curve.Beta);
}

}  // namespace

namespace {

// Every stage on one path, with its working arrays borrowed. An optimised final curve is
// left in the borrowed record for the caller to keep what is needed of it.
int fit_stages(Path& p, const Config& param, const BorrowedArrays& borrowed) {
  privPath& pp = *p.Priv;
  const StopCheck stop = stop_check(param);
  if (borrowed.points) {
    // The points in full, from the outline that keeps them between stages.
    try {
      pp.Outline.Expand(pp.Pt);
    } catch (const std::bad_alloc&) {
      return 1;
    }
  }
  // A large path gives back each array as soon as no later stage reads it, so that its
  // working memory never adds up.
  const bool large = pp.Len > kLargePath;
  StageScratch& scratch = stage_scratch();
  if (calc_sums(pp) != 0 || calc_lon(pp, stop) != 0) {
    return 1;
  }
  if (large) scratch.runs = PivotScratch{};
  if (bestpolygon(pp, stop) != 0) {
    return 1;
  }
  if (large) {
    release(pp.Lon, scratch.pivot, scratch.upper, scratch.lower, scratch.pred, scratch.cost);
  }
  if (adjust_vertices(pp) != 0) {
    return 1;
  }
  if (large) release(pp.Sums, pp.Po, scratch.ctr, scratch.dir, scratch.q);
  if (large && borrowed.points) release(pp.Pt);

  // Holes run the opposite way round to outlines.
  if (p.Sign == '-') {
    reverse(pp.Curve);
  }

  smooth(pp.Curve, param.AlphaMax);

  if (param.OptiCurve && opticurve(pp, param.OptTolerance, stop) != 0) {
    return 1;
  }
  return 0;
}

}  // namespace

int fit_path(Path& p, const Config& param) {
  privPath& pp = *p.Priv;
  // What the final curve keeps: Tag and C in arrays of their own, allocated one after the
  // other, while the borrowed record keeps its memory for the next path.
  privCurve kept;
  {
    const BorrowedArrays borrowed(pp, param.OptiCurve);
    if (fit_stages(p, param, borrowed) != 0) return 1;
    if (param.OptiCurve) {
      try {
        kept.N = pp.Ocurve.N;
        kept.Alphacurve = pp.Ocurve.Alphacurve;
        kept.Tag = pp.Ocurve.Tag;
        kept.C = pp.Ocurve.C;
      } catch (const std::bad_alloc&) {
        return 1;
      }
    }
  }
  if (param.OptiCurve) {
    pp.Ocurve = std::move(kept);
    pp.Fcurve = &pp.Ocurve;
  } else {
    pp.Fcurve = &pp.Curve;
    release_working_arrays(pp.Curve);
  }
  privcurve_to_curve(*pp.Fcurve, p.Curve);
  return 0;
}

namespace {

// Below this many points in all, one thread fits the whole list: starting another would
// cost more than it saves.
constexpr std::int64_t kParallelPoints = std::int64_t{1} << 16;

// A path this long needs tens of megabytes to be fitted; the fitting threads take such
// paths one at a time.
constexpr std::int64_t kHugePath = std::int64_t{1} << 16;

// fit_path on a thread where nothing may escape: an exception counts as a failure.
bool fits(Path& p, const Config& param) {
  try {
    return fit_path(p, param) == 0;
  } catch (...) {
    return false;
  }
}

// A path of the list that has no final curve although its turn has come: its fitting
// failed, or never ran because the trace gave up.
bool unfitted(const Path& p) {
  return p.Priv->Fcurve == nullptr;
}

// The serial outcome of a failure: no path from the first unfitted one (in list order)
// on keeps a curve. Returns whether there was one.
bool cut_after_first_failure(Path* plist) {
  bool after_failure = false;
  for (Path* p = plist; p != nullptr; p = p->Next) {
    if (after_failure) {
      p->Curve = Curve{};
    } else if (unfitted(*p)) {
      after_failure = true;
    }
  }
  return after_failure;
}

int process_serially(Path* plist, const Config& param, progressState* progress, bool reporting) {
  // Progress counts path points; both sums add the same values in the same order,
  // so the last path reports exactly 1.0.
  double total = 0.0;
  double done = 0.0;
  if (reporting) {
    for (Path* p = plist; p != nullptr; p = p->Next) {
      total += static_cast<double>(p->Priv->Len);
    }
  }

  const StopCheck stop = stop_check(param);
  for (Path* p = plist; p != nullptr; p = p->Next) {
    if (unfitted(*p) && (stop.requested() || fit_path(*p, param) != 0)) {
      // Paths that were fitted already get no curve after a failure either.
      for (Path* later = p->Next; later != nullptr; later = later->Next) {
        later->Curve = Curve{};
      }
      return 1;
    }

    if (reporting) {
      done += static_cast<double>(p->Priv->Len);
      progress_update(progress, done / total);
    }
  }

  progress_update(progress, 1.0);
  return 0;
}

}  // namespace

int process_path(Path* plist, const Config& param, progressState* progress) {
  std::int64_t points = 0;
  for (Path* p = plist; p != nullptr && points < kParallelPoints; p = p->Next) {
    points += std::max<std::int64_t>(p->Priv->Len, 0);
  }
  const unsigned threads = points >= kParallelPoints ? fitting_threads() : 1;
  if (threads <= 1) {
    return process_serially(plist, param, progress,
                            progress != nullptr && progress->Callback != nullptr);
  }
  FittingCrew crew(param, threads - 1);
  for (Path* p = plist; p != nullptr; p = p->Next) {
    if (p->Priv->Fcurve == nullptr) crew.add(*p);
  }
  return crew.finish(plist, progress);
}

FittingCrew::FittingCrew(const Config& param, unsigned helpers)
    : param_(param), stop_(stop_check(param)) {
  for (unsigned t = 0; t < helpers; ++t) {
    try {
      helpers_.emplace_back([this] { run(); });
    } catch (const std::exception&) {
      break;  // fewer helpers, or none: finish() does the rest on the calling thread
    }
  }
}

FittingCrew::~FittingCrew() {
  abandon();
}

void FittingCrew::add(Path& p) {
  {
    const std::lock_guard lock(mutex_);
    found_.push_back(&p);
  }
  wake_.notify_one();
}

void FittingCrew::abandon() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  join_helpers();
}

void FittingCrew::join_helpers() {
  for (std::thread& t : helpers_) {
    if (t.joinable()) t.join();
  }
}

void FittingCrew::run() {
  // Nothing may leave a thread. Whatever a helper leaves undone, failed or not taken,
  // has no final curve, and finish() counts that as a failure.
  try {
    const SharingPivots alone(false);  // the other threads are busy too
    for (;;) {
      Path* p = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || sharing_ || taken_ < found_.size(); });
        if (stopping_ || stop_.requested()) return;
        if (taken_ == found_.size()) break;  // the list is complete and being shared
        p = found_[taken_++];
      }
      fit_one(*p, false);
    }
    fit_shared(false);
  } catch (...) {
  }
}

void FittingCrew::fit_one(Path& p, bool postpone) {
  const bool huge = p.Priv->Len > kHugePath;
  if (huge) {
    std::unique_lock lock(mutex_);
    if (huge_busy_ && postpone && postponed_.size() < postponed_.capacity()) {
      postponed_.push_back(&p);
      return;
    }
    huge_done_.wait(lock, [this] { return !huge_busy_; });
    huge_busy_ = true;
  }
  for (Path* next = &p; next != nullptr;) {
    fits(*next, param_);
    done_points_.fetch_add(std::max<std::int64_t>(next->Priv->Len, 0));
    if (!huge) break;
    // The huge paths set aside meanwhile come next on this thread; then others may have
    // their turn.
    const std::lock_guard lock(mutex_);
    if (!postponed_.empty() && !stopping_ && !stop_.requested()) {
      next = postponed_.back();
      postponed_.pop_back();
    } else {
      next = nullptr;
      huge_busy_ = false;
    }
  }
  if (huge) huge_done_.notify_all();
}

void FittingCrew::fit_shared(bool reporter) {
  const SharingPivots alone(false);
  for (std::size_t taken = next_shared_.fetch_add(1); taken < shared_.size();
       taken = next_shared_.fetch_add(1)) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (stop_.requested()) return;
    Path& p = *shared_[taken];
    fit_one(p, true);
    if (reporter && progress_ != nullptr) {
      progress_update(progress_,
                      static_cast<double>(done_points_.load()) / static_cast<double>(points_));
    }
  }
}

int FittingCrew::finish(Path* plist, progressState* progress) {
  try {
    std::vector<Path*> rest;
    {
      const std::lock_guard lock(mutex_);
      rest.assign(found_.begin() + static_cast<std::ptrdiff_t>(taken_), found_.end());
      taken_ = found_.size();
    }
    // A long path started last would keep one thread busy while the others wait.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const Path* a, const Path* b) { return a->Priv->Len > b->Priv->Len; });
    for (Path* p = plist; p != nullptr; p = p->Next) {
      points_ += std::max<std::int64_t>(p->Priv->Len, 0);
    }
    if (progress != nullptr && progress->Callback != nullptr && points_ > 0) {
      progress_ = progress;
    }
    const auto huge = std::count_if(rest.begin(), rest.end(),
                                    [](const Path* p) { return p->Priv->Len > kHugePath; });
    {
      const std::lock_guard lock(mutex_);
      postponed_.reserve(static_cast<std::size_t>(huge));
      shared_ = std::move(rest);
      sharing_ = true;
    }
  } catch (const std::bad_alloc&) {
    // Nothing shared: as if the first path had failed.
    abandon();
    for (Path* p = plist; p != nullptr; p = p->Next) {
      p->Curve = Curve{};
    }
    return 1;
  }
  wake_.notify_all();
  fit_shared(true);
  join_helpers();

  if (cut_after_first_failure(plist)) return 1;
  progress_update(progress, 1.0);
  return 0;
}

unsigned early_fitting_helpers(const Bitmap& bm) {
  // Below about a megapixel decomposition is over before a helper would pay.
  constexpr std::int64_t kEarlyPixels = std::int64_t{1} << 20;
  const bool large = bm.W > 0 && bm.H >= kEarlyPixels / bm.W;
  return large && t_share_pivots ? fitting_threads() - 1 : 0;
}

}  // namespace arvelin::detail
