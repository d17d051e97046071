#pragma once

// A stroke's centre line fitted into the segments of a StrokePath: open strokes through
// the open stages (open_fit.h) with their ends fixed, loops through the closed stages that
// fit outlines, and a one-point stroke as a dot.

#include "arvelin/centreline.h"
#include "arvelin/trace.h"
#include "centreline/strokes.h"
#include "fitting/fitting_context.h"

namespace arvelin::detail {

enum class StrokeFit {
  Drawn,   // out holds the stroke
  Empty,   // the stroke has no point to draw
  Failed,  // memory ran out or a stop was requested
};

// Fits one stroke with param's AlphaMax, OptiCurve and OptTolerance, in the working
// record of ctx. Points are taken as the pixel centres they lie in; a step longer than
// one pixel is filled in along a straight line.
StrokeFit fit_stroke(const Stroke& stroke, const Config& param, FitContext& ctx, StrokePath& out);

}  // namespace arvelin::detail
