#include "trace/parallel_fitting.h"

#include <algorithm>
#include <new>
#include <utility>

#include "decompose/decompose.h"
#include "fitting/path_pipeline.h"
#include "paths/path_links.h"

namespace arvelin::detail {

namespace {

// A path this long needs tens of megabytes to be fitted; the pieces take such paths one
// at a time.
constexpr std::int64_t kHugePath = std::int64_t{1} << 16;

// fit_path inside a piece of work, where nothing may escape: an exception counts as a
// failure.
void fit_in_piece(Path& p, const Config& param, FitContext& ctx) {
  try {
    fit_path(p, param, ctx);
  } catch (...) {
  }
}

// The serial outcome of a failure: no path from the first unfitted one (in list order)
// on keeps a curve. Returns whether there was one.
bool cut_after_first_failure(Path* plist) {
  bool after_failure = false;
  for (Path* p = plist; p != nullptr; p = PathLinks::next(p)) {
    if (after_failure) {
      p->Curve = Curve{};
    } else if (!p->Priv->Fitted) {
      after_failure = true;
    }
  }
  return after_failure;
}

}  // namespace

FittingCrew::FittingCrew(const Config& param, Finder finder)
    : param_(param), stop_(stop_check(param)), finder_(std::move(finder)) {}

void FittingCrew::add(Path& p) {
  {
    const std::lock_guard lock(mutex_);
    found_.push_back(&p);
  }
  wake_.notify_one();
}

void FittingCrew::abandon() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // The finder may drop its paths once this returns.
  let_go_.wait(lock, [this] { return in_hand_ == 0; });
}

void FittingCrew::piece() noexcept {
  // Nothing may leave a piece of work. Whatever a piece leaves undone, failed or not
  // taken, has no final curve, and outcome() counts that as a failure.
  try {
    bool finder = false;
    {
      const std::lock_guard lock(mutex_);
      finder = !finder_taken_;
      finder_taken_ = true;
      // Set with the claim, so that no helper sees the finder as not yet started.
      if (finder) finding_ = true;
    }
    if (finder) {
      find();
      // The other pieces are busy too, so a long path's runs are not split further.
      FitContext ctx(stop_, nullptr);
      fit_shared(true, ctx);
    } else {
      help();
    }
  } catch (...) {
  }
}

void FittingCrew::find() {
  // However the finder ends, the helpers waiting for its paths are let go.
  struct Ended {
    FittingCrew& crew;
    ~Ended() {
      {
        const std::lock_guard lock(crew.mutex_);
        crew.finding_ = false;
      }
      crew.wake_.notify_all();
    }
  } ended{*this};
  try {
    finder_(*this);
  } catch (...) {
    abandon();
  }
}

void FittingCrew::help() {
  FitContext ctx(stop_, nullptr);
  for (;;) {
    Path* p = nullptr;
    {
      std::unique_lock lock(mutex_);
      // Waiting only for a finder that is running, never for one still to come: a piece
      // never waits on work that may be queued behind it.
      wake_.wait(lock,
                 [this] { return stopping_ || sharing_ || taken_ < found_.size() || !finding_; });
      if (stopping_ || stop_.requested()) return;
      if (taken_ < found_.size()) {
        p = found_[taken_++];
        in_hand_++;
      } else if (sharing_) {
        break;
      } else {
        return;  // the finder ended without sharing
      }
    }
    fit_one(*p, false, ctx);
    {
      const std::lock_guard lock(mutex_);
      in_hand_--;
    }
    let_go_.notify_all();
  }
  fit_shared(false, ctx);
}

void FittingCrew::fit_one(Path& p, bool postpone, FitContext& ctx) {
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
    fit_in_piece(*next, param_, ctx);
    done_points_.fetch_add(std::max<std::int64_t>(next->Priv->Len, 0));
    if (!huge) break;
    // The huge paths set aside meanwhile come next in this piece; then others may have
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

void FittingCrew::fit_shared(bool reporter, FitContext& ctx) {
  for (std::size_t taken = next_shared_.fetch_add(1); taken < shared_.size();
       taken = next_shared_.fetch_add(1)) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (stop_.requested()) return;
    Path& p = *shared_[taken];
    fit_one(p, true, ctx);
    if (reporter && progress_ != nullptr) {
      progress_update(progress_,
                      static_cast<double>(done_points_.load()) / static_cast<double>(points_));
    }
  }
}

void FittingCrew::share(Path* plist, progressState* progress) {
  try {
    std::vector<Path*> rest;
    {
      const std::lock_guard lock(mutex_);
      rest.assign(found_.begin() + static_cast<std::ptrdiff_t>(taken_), found_.end());
      taken_ = found_.size();
    }
    // A long path started last would keep one piece busy while the others wait.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const Path* a, const Path* b) { return a->Priv->Len > b->Priv->Len; });
    for (Path* p = plist; p != nullptr; p = PathLinks::next(p)) {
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
    share_failed_ = true;
    abandon();
    return;
  }
  wake_.notify_all();
}

int FittingCrew::outcome(Path* plist, progressState* progress) {
  if (share_failed_) {
    for (Path* p = plist; p != nullptr; p = PathLinks::next(p)) {
      p->Curve = Curve{};
    }
    return 1;
  }
  if (cut_after_first_failure(plist)) return 1;
  progress_update(progress, 1.0);
  return 0;
}

int fit_in_parallel(Path* plist, const Config& param, Executor& executor, progressState* progress) {
  FittingCrew crew(param, [plist, progress](FittingCrew& found) {
    for (Path* p = plist; p != nullptr; p = PathLinks::next(p)) {
      if (!p->Priv->Fitted) found.add(*p);
    }
    found.share(plist, progress);
  });
  executor.Run(executor.Concurrency(), [&crew](std::size_t) { crew.piece(); });
  return crew.outcome(plist, progress);
}

int decompose_and_fit(const Bitmap& bm, PathList& plist, const Config& param, Executor& executor,
                      progressState* progress) {
  // Hands the paths over to the crew as decomposition finds them; on a failure the crew
  // lets go of them before decomposition drops them.
  struct HandOver final : FoundPathObserver {
    explicit HandOver(FittingCrew& to) : crew(to) {}
    void found(Path& p) override { crew.add(p); }
    void dropping() override { crew.abandon(); }
    FittingCrew& crew;
  };
  progressState stage;
  bool decomposed = false;
  FittingCrew crew(param, [&](FittingCrew& found) {
    progress_subrange_start(progress, &stage, 0.0, 0.1);
    HandOver hand_over(found);
    if (bm_to_pathlist(bm, plist, param, &stage, &hand_over) != 0) return;
    decomposed = true;
    progress_subrange_end(progress, &stage);
    progress_subrange_start(progress, &stage, 0.1, 1.0);
    found.share(plist.head(), &stage);
  });
  executor.Run(executor.Concurrency(), [&crew](std::size_t) { crew.piece(); });
  if (!decomposed) return -1;
  const int fitted = crew.outcome(plist.head(), &stage);
  progress_subrange_end(progress, &stage);
  return fitted;
}

}  // namespace arvelin::detail
