#pragma once

// The curve-fitting stages: each turns one closed lattice path (its privPath) a step
// closer to a closed outline of Bezier segments and corners. Stages return 0 on success
// and 1 when memory cannot be had; geometric degeneracies are never failures.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "priv_path.h"
#include "arvelin/trace.h"
#include "decompose.h"
#include "progress.h"

namespace arvelin::detail {

// Prefix sums of the coordinates (relative to the first point), their squares and
// product: Sums[k] covers points 0..k-1.
int calc_sums(privPath& pp);

// Lon[i]: the furthest point up to which the path from point i is a straight run.
// Returns 1 when memory runs out or `stop` is requested.
int calc_lon(privPath& pp, const StopCheck& stop = {});

// Length of the edge i->j times the rms distance of the points it replaces from it.
// Needs 0 <= i < n and i < j < 2n; j >= n means point j - n after wrapping.
double penalty3(const privPath& pp, std::int64_t i, std::int64_t j);

// The optimal polygon: fewest edges, then least summed penalty. Fills M and Po.
// Returns 1 when memory runs out or `stop` is requested.
int bestpolygon(privPath& pp, const StopCheck& stop = {});

// A 3x3 quadratic form over (x, y, 1); for a line it gives the squared distance.
using quadform_t = std::array<std::array<double, 3>, 3>;

double quadform(const quadform_t& q, DPoint w);

// Centroid (relative to X0, Y0) and unit direction of the least-squares line through
// points i..j (taken cyclically); direction (0, 0) when the points have none.
void pointslope(const privPath& pp, std::int64_t i, std::int64_t j, DPoint& ctr, DPoint& dir);

// Creates Curve with M entries and moves each polygon vertex to where it best fits
// the lines of its two edges, within half a unit of its lattice point.
int adjust_vertices(privPath& pp);

// Reverses the vertex order (for holes, before smoothing).
void reverse(privCurve& curve);

// Decides corners against alphamax and fills Tag, C, Alpha, Alpha0 and Beta.
void smooth(privCurve& curve, double alphamax);

// One proposed joined segment of opticurve.
struct opti_t {
  double Pen = 0;                // summed squared deviations
  std::array<DPoint, 2> C = {};  // inner control points
  double T = 0;                  // tangent intersection at fraction T of p0->p1
  double S = 0;                  // and at fraction S of p3->p2
  double Alpha = 0;
};

// Parameter t in [0, 1] where the Bezier p0..p3 runs parallel to q0->q1, or -1.
double tangent(DPoint p0, DPoint p1, DPoint p2, DPoint p3, DPoint q0, DPoint q1);

DPoint trace_bezier(double t, DPoint p0, DPoint p1, DPoint p2, DPoint p3);

// 0 when Curve segments i+1..j (mod N) can be replaced by one Bezier (res filled),
// 1 when they cannot.
int opti_penalty(const privPath& pp, std::int64_t i, std::int64_t j, opti_t& res,
                 double opttolerance, std::span<const std::int64_t> convexity,
                 std::span<const double> area);

// Joins runs of Curve segments into single Bezier segments within opttolerance and
// stores the result in Ocurve. Returns 1 when memory runs out or `stop` is requested.
int opticurve(privPath& pp, double opttolerance, const StopCheck& stop = {});

// Runs every stage on one path and points its public curve at the final one. Only the
// lattice points and the curves stay with the path; the other working arrays are reused.
int fit_path(Path& p, const Config& param);

// Runs every stage on each path of the list that has not been fitted yet and publishes
// its final Curve. Returns 0, or 1 at the first stage failure (later paths are left
// without a curve).
int process_path(Path* plist, const Config& param, progressState* progress);

// Threads that fit the paths of one list. Paths handed over by add() are fitted by the
// helpers as they come, so that fitting goes on while decomposition is still finding more;
// finish() then shares out what the helpers have not taken between them and the calling
// thread, longest first, without waiting for the path a helper has in hand. Huge paths
// are fitted one at a time, so that their working memory never adds up: a thread that
// meets one while another is under way sets it aside for the thread fitting that one.
class FittingCrew final : public FoundPaths {
 public:
  // Starts up to `helpers` threads, as many as can be had (none is fine too).
  FittingCrew(const Config& param, unsigned helpers);
  ~FittingCrew();
  FittingCrew(const FittingCrew&) = delete;
  FittingCrew& operator=(const FittingCrew&) = delete;

  void add(Path& p) override;
  // The helpers end after the paths in hand and take no others.
  void abandon() override;

  // process_path for a list whose unfitted paths were all handed over by add(): fits
  // those not taken yet and ends the helpers. Progress comes from this thread alone and
  // only grows; on a failure (or a stop) no path from the first one left without a curve
  // (in list order) on keeps a curve.
  int finish(Path* plist, progressState* progress);

 private:
  void run();
  void fit_shared(bool reporter);
  void fit_one(Path& p, bool postpone);
  void join_helpers();

  const Config& param_;
  const StopCheck stop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Path*> found_;  // in the order handed over
  std::size_t taken_ = 0;     // found_[0, taken_) went to a helper or to the shared list
  bool stopping_ = false;
  bool sharing_ = false;
  std::vector<Path*> shared_;  // the rest, longest first, once sharing_ is set
  std::atomic<std::size_t> next_shared_{0};
  // One huge path at a time: each needs working memory in proportion to its length.
  bool huge_busy_ = false;        // under mutex_
  std::vector<Path*> postponed_;  // huge paths set aside meanwhile; capacity reserved
  std::condition_variable huge_done_;
  std::atomic<std::int64_t> done_points_{0};
  std::int64_t points_ = 0;
  progressState* progress_ = nullptr;
  std::vector<std::thread> helpers_;  // last: started once everything else is in place
};

// How many helpers should fit a bitmap's paths while it is decomposed: none below about
// a megapixel, where decomposition is over before a helper would pay.
unsigned early_fitting_helpers(const Bitmap& bm);

}  // namespace arvelin::detail
