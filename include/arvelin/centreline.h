#pragma once

// Extension: the strokes of a centre-line trace, each drawn as one line along the middle
// of a run of ink with the ink's width, rather than as the outline around it.

#include <vector>

#include "arvelin/path.h"

namespace arvelin {

// One stroke of a drawing, in the frame of the traced paths (pixel units, y up). It starts
// at Start and runs through its segments in order, each starting where the one before it
// ends: a CurveTo segment is a cubic Bezier with control points C[i][0] and C[i][1]; a
// Corner segment is the straight line to C[i][1] and on to C[i][2] (a plain straight line
// has C[i][1] == C[i][2]). C[i][2] is where segment i ends. A closed stroke ends where it
// starts (Start is its last segment's end); an open one with no segment is a dot at Start.
// Width is the stroke's full width in pixels.
struct StrokePath {
  std::vector<SegmentTag> Tag;
  std::vector<Segment> C;
  DPoint Start;
  bool Closed = false;
  double Width = 0;
};

}  // namespace arvelin
