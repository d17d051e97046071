#pragma once

// Fitting the paths of one list as several pieces of work on the caller's executor, with
// the same curves and the same outcome as fitting them one after the other in list order.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/executor.h"
#include "arvelin/trace.h"
#include "fitting/fitting_context.h"
#include "trace/progress.h"

namespace arvelin::detail {

// The unfitted paths of the list, longest first, shared among executor.Concurrency()
// pieces of work on the executor. Returns what fit_serially would.
int fit_in_parallel(Path* plist, const Config& param, Executor& executor, progressState* progress);

// Decomposition of a bitmap with its paths fitted meanwhile: one piece of work decomposes
// bm into plist (reporting the first tenth of `progress`), the others fit the paths as
// decomposition finds them, and then all share out the rest (the other nine tenths).
// Returns -1 when decomposition failed (plist is then not to be used), otherwise what
// fit_serially would.
int decompose_and_fit(const Bitmap& bm, PathList& plist, const Config& param, Executor& executor,
                      progressState* progress);

// The pieces of work that fit the paths of one list. The first piece to start runs the
// finder (decomposition, or a walk over a list), which hands paths over by add() and then
// calls share(); the other pieces fit the paths handed over as they come, waiting only
// while the finder runs, and then take part in the sharing: longest first, without
// waiting for the path another piece has in hand. Huge paths are fitted one at a time, so
// that their working memory never adds up: a piece that meets one while another is under
// way sets it aside for the piece fitting that one.
class FittingCrew final {
 public:
  using Finder = std::function<void(FittingCrew&)>;

  FittingCrew(const Config& param, Finder finder);
  FittingCrew(const FittingCrew&) = delete;
  FittingCrew& operator=(const FittingCrew&) = delete;

  void add(Path& p);
  // The pieces end after the paths in hand and take no others; returns once no piece
  // holds a path handed over.
  void abandon();

  // For the finder, once every unfitted path of the list has been handed over: shares
  // out those not taken yet. Progress (from the finder's piece alone) only grows.
  void share(Path* plist, progressState* progress);

  // One piece of work; never throws.
  void piece() noexcept;

  // After the pieces: on a failure (or a stop) no path from the first one left without
  // a curve (in list order) on keeps a curve. Returns 0, or 1 after a failure.
  int outcome(Path* plist, progressState* progress);

 private:
  void find();
  void help();
  void fit_shared(bool reporter, FitContext& ctx);
  void fit_one(Path& p, bool postpone, FitContext& ctx);

  const Config& param_;
  const StopCheck stop_;
  const Finder finder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finding_ = false;       // the finder has started and not ended
  bool finder_taken_ = false;  // a piece has become the finder
  std::vector<Path*> found_;   // in the order handed over
  std::size_t taken_ = 0;      // found_[0, taken_) went to a piece or to the shared list
  bool stopping_ = false;
  std::size_t in_hand_ = 0;  // paths of found_ being fitted by a helper before sharing
  std::condition_variable let_go_;
  bool sharing_ = false;
  bool share_failed_ = false;
  std::vector<Path*> shared_;  // the rest, longest first, once sharing_ is set
  std::atomic<std::size_t> next_shared_{0};
  // One huge path at a time: each needs working memory in proportion to its length.
  bool huge_busy_ = false;        // under mutex_
  std::vector<Path*> postponed_;  // huge paths set aside meanwhile; capacity reserved
  std::condition_variable huge_done_;
  std::atomic<std::int64_t> done_points_{0};
  std::int64_t points_ = 0;
  progressState* progress_ = nullptr;
};

}  // namespace arvelin::detail
