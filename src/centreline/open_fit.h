#pragma once

// The fitting stages for an open path: a stroke's centre line through pixel centres, whose
// two ends stay where they are. They work in the closed stages' working record (privPath)
// on the points Pt[0..Len), each point a king's move (one of its eight neighbours) from the
// one before, and follow the closed stages' rules: an edge may replace the points between
// its ends when every one of them lies within one unit (in the larger of the two
// coordinate distances) of the line the edge runs on, the polygon has the fewest edges and
// then the least penalty, each inner vertex moves to where it best fits its two edges, the
// corner rule is alphamax's and runs of curves are joined within opttolerance. Nothing is
// ever joined across an end. Each stage returns 0, or 1 when memory runs out or a stop is
// requested.
//
// open_polygon.cpp holds the straight runs, the polygon and the vertices; open_curve.cpp
// the corners, the joining and the stroke's segments.

#include <cstdint>

#include "arvelin/centreline.h"
#include "arvelin/trace.h"
#include "fitting/fitting_context.h"
#include "paths/working_path.h"

namespace arvelin::detail {

// Lon[i]: the furthest point k such that points i..k make a straight run (Lon[Len - 1] is
// Len - 1). Needs calc_sums first for nothing; reads Pt and Len only.
int open_straight_runs(privPath& pp, FitContext& ctx);

// Lon for a loop through the points (the last a king's move from the first), in the closed
// stages' terms: Lon[i] is the furthest point, going round, up to which the points from i
// make a straight run. The closed polygon, vertex, corner and joining stages then fit it.
int loop_straight_runs(privPath& pp, FitContext& ctx);

// The optimal polygon with its first vertex on point 0 and its last on point Len - 1:
// M edges, Po[0..M] the points its vertices lie on. Needs Lon and the sums.
int open_bestpolygon(privPath& pp, FitContext& ctx);

// Curve gets M + 1 vertices: the end points as they are, each inner one where it best fits
// the lines of its two edges within half a unit of its point.
int open_adjust_vertices(privPath& pp, FitContext& ctx);

// Decides the inner vertices' corners against alphamax and fills Tag, C, Alpha, Alpha0 and
// Beta for them; entry 0 ends at the middle of the first edge and entry M at the last
// vertex, both as corners, so that no run of curves takes in an end.
void open_smooth(privCurve& curve, double alphamax);

// The stroke's segments from the smoothed Curve, with runs of curves joined within
// opttolerance when `join` is set, written to out.Tag and out.C (out.Start is Vertex[0]).
int open_segments(privPath& pp, bool join, double opttolerance, FitContext& ctx, StrokePath& out);

}  // namespace arvelin::detail
