#pragma once

// The curve-fitting stages: each turns one closed lattice path (in its working record,
// privPath) a step closer to a closed outline of Bezier segments and corners. Stages
// return 0 on success and 1 when memory cannot be had; geometric degeneracies are never
// failures. Each stage has a unit of its own, in the order they run: straight_runs.cpp
// (path sums and straight runs), optimal_polygon.cpp, vertex_adjustment.cpp, smoothing.cpp
// (corners and smoothing) and curve_optimisation.cpp; path_pipeline.cpp runs them on a path
// and on a list.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "arvelin/executor.h"
#include "arvelin/trace.h"
#include "decompose/decompose.h"
#include "paths/working_path.h"
#include "trace/progress.h"

namespace arvelin::detail {

// How calc_sums keeps the sums: every prefix, or (where exact) every few points, the
// rest added up when asked for (SparseSums).
enum class SumsForm { Full, Sparse };

// Prefix sums of the coordinates (relative to the first point), their squares and
// product, over points 0..k-1 for every k: read them with path_sums.
int calc_sums(privPath& pp, SumsForm form = SumsForm::Full);

// The stop check, executor and working arrays of the stages (fitting_context.h); a
// default one serves a stage called alone.
struct FitContext;

// Lon[i]: the furthest point up to which the path from point i is a straight run. With
// an executor in the context, a long path's runs are worked out in two pieces of work on
// it. Returns 1 when memory runs out or a stop is requested.
int calc_lon(privPath& pp, FitContext& ctx);

// Length of the edge i->j times the rms distance of the points it replaces from it.
// Needs 0 <= i < n and i < j < 2n; j >= n means point j - n after wrapping.
double penalty3(const privPath& pp, std::int64_t i, std::int64_t j);

// The optimal polygon: fewest edges, then least summed penalty. Fills M and Po.
// Returns 1 when memory runs out or a stop is requested.
int bestpolygon(privPath& pp, FitContext& ctx);

// A 3x3 quadratic form over (x, y, 1); for a line it gives the squared distance.
using quadform_t = std::array<std::array<double, 3>, 3>;

double quadform(const quadform_t& q, DPoint w);

// Centroid (relative to X0, Y0) and unit direction of the least-squares line through
// points i..j (taken cyclically); direction (0, 0) when the points have none.
void pointslope(const privPath& pp, std::int64_t i, std::int64_t j, DPoint& ctr, DPoint& dir);

// Creates Curve with M entries and moves each polygon vertex to where it best fits
// the lines of its two edges, within half a unit of its lattice point. Returns 1 when
// memory runs out.
int adjust_vertices(privPath& pp, FitContext& ctx);

// Where a vertex best fits the lines of its two edges (the sum of their forms, Q): the
// least of Q within half a unit of the lattice vertex s, both relative to the origin of
// the sums.
DPoint fit_vertex(quadform_t Q, DPoint s);

// Reverses the vertex order (for holes, before smoothing).
void reverse(privCurve& curve);

// Decides corners against alphamax and fills Tag, C, Alpha, Alpha0 and Beta.
void smooth(privCurve& curve, double alphamax);

// The same for vertex j alone, between vertices i and k.
void smooth_vertex(privCurve& curve, std::int64_t i, std::int64_t j, std::int64_t k,
                   double alphamax);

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
// stores the result in Ocurve. Returns 1 when memory runs out or a stop is requested.
int opticurve(privPath& pp, double opttolerance, FitContext& ctx);

// Runs every stage on one path in the working record of `ctx`, which keeps its arrays for
// the next path (all but a long path's), and publishes the path's final curve: the path
// keeps only its Tag and C, which its public curve views. Returns 0, or 1 when a stage
// failed.
int fit_path(Path& p, const Config& param, FitContext& ctx);

// Runs every stage on each path of the list that has not been fitted yet, one after the
// other on the calling thread, and publishes its final Curve. Returns 0, or 1 at the
// first stage failure or at a stop (that path and the later ones are left without a
// curve).
int fit_serially(Path* plist, const Config& param, progressState* progress);

// The executor a trace may use for pieces of work at once, or null: none, or one that
// runs a single piece at a time.
Executor* parallel_executor(const Config& param);

}  // namespace arvelin::detail
