#include "render/page_transform.h"

#include <cmath>

#include "render/bounds.h"
#include "render/exact_trig.h"

namespace arvelin::detail {

namespace {

// The double nearest pi, written out so the angle conversion does not depend
// on which constant a platform header offers.
constexpr double kPi = 3.141592653589793;

double neg_part(double v) {
  return 0 > v ? v : 0;
}

}  // namespace

void trans_from_rect(transT& t, double w, double h) {
  t.Bb = {w, h};
  t.Orig = {0, 0};
  t.X = {1, 0};
  t.Y = {0, 1};
  t.Scalex = 1;
  t.Scaley = 1;
}

void trans_rescale(transT& t, double s) {
  for (int i = 0; i < 2; i++) {
    t.Bb[i] = t.Bb[i] * s;
    t.Orig[i] = t.Orig[i] * s;
    t.X[i] = t.X[i] * s;
    t.Y[i] = t.Y[i] * s;
  }
  t.Scalex = t.Scalex * s;
  t.Scaley = t.Scaley * s;
}

void trans_scale_to_size(transT& t, double w, double h) {
  double xs = w / t.Bb[0];
  double ys = h / t.Bb[1];
  t.Bb = {w, h};
  t.Orig[0] = t.Orig[0] * xs;
  t.X[0] = t.X[0] * xs;
  t.Y[0] = t.Y[0] * xs;
  t.Scalex = t.Scalex * xs;
  t.Orig[1] = t.Orig[1] * ys;
  t.X[1] = t.X[1] * ys;
  t.Y[1] = t.Y[1] * ys;
  t.Scaley = t.Scaley * ys;
  // A mirrored drawing keeps a positive box: shift the origin across it.
  if (w < 0) {
    t.Orig[0] = t.Orig[0] - w;
    t.Bb[0] = -w;
  }
  if (h < 0) {
    t.Orig[1] = t.Orig[1] - h;
    t.Bb[1] = -h;
  }
}

void trans_rotate(transT& t, double alpha) {
  const transT old = t;
  // No snapping of right angles: cos(90 degrees) stays 6.1e-17 so that pages
  // match other builds of the same computation to the last bit; our own sine
  // and cosine, since the C libraries' differ in the last bit between systems.
  double a = alpha / 180 * kPi;
  double s = exact_sin(a);
  double c = exact_cos(a);

  double x0 = c * old.Bb[0];
  double x1 = s * old.Bb[0];
  double y0 = -s * old.Bb[1];
  double y1 = c * old.Bb[1];

  t.Bb[0] = std::fabs(x0) + std::fabs(y0);
  t.Bb[1] = std::fabs(x1) + std::fabs(y1);

  // Shift that brings the rotated box's lower-left corner back to the origin.
  double o0 = -neg_part(x0) - neg_part(y0);
  double o1 = -neg_part(x1) - neg_part(y1);

  t.Orig[0] = c * old.Orig[0] + o0 - s * old.Orig[1];
  t.Orig[1] = s * old.Orig[0] + o1 + c * old.Orig[1];
  t.X[0] = c * old.X[0] - s * old.X[1];
  t.X[1] = s * old.X[0] + c * old.X[1];
  t.Y[0] = c * old.Y[0] - s * old.Y[1];
  t.Y[1] = s * old.Y[0] + c * old.Y[1];
}

void trans_tighten(transT& t, const Path* plist) {
  if (plist == nullptr) {
    return;
  }
  for (int i = 0; i < 2; i++) {
    DPoint dir{t.X[i], t.Y[i]};
    intervalT iv;
    path_limits(plist, iv, dir);
    if (iv.Min == iv.Max) {
      // A flat extent still gets a page one unit across.
      interval(iv, iv.Min - 0.5, iv.Min + 0.5);
    }
    t.Bb[i] = iv.Max - iv.Min;
    t.Orig[i] = -iv.Min;
  }
}

void trans_tighten(transT& t, const Path* plist, std::span<const StrokePath> strokes) {
  if (strokes.empty()) {
    trans_tighten(t, plist);
    return;
  }
  for (int i = 0; i < 2; i++) {
    const DPoint dir{t.X[i], t.Y[i]};
    const double reach = std::sqrt(dir.X * dir.X + dir.Y * dir.Y);
    intervalT iv;
    bool any = false;
    for (const Path* p = plist; p != nullptr; p = p->next()) {
      if (!curve_is_drawable(p->Curve)) continue;
      if (!any) singleton(iv, iprod(p->Curve.C[0][2], dir));
      any = true;
      curve_limits(p->Curve, iv, dir);
    }
    for (const StrokePath& s : strokes) {
      if (s.Tag.size() != s.C.size()) continue;
      intervalT own;
      singleton(own, iprod(s.Start, dir));
      DPoint at = s.Start;
      for (std::size_t k = 0; k < s.C.size(); k++) {
        segment_limits(s.Tag[k], own, at, dir, s.C[k]);
        at = s.C[k][2];
      }
      const double half = 0.5 * s.Width * reach;
      if (!any) singleton(iv, own.Min - half);
      any = true;
      extend(iv, own.Min - half);
      extend(iv, own.Max + half);
    }
    if (iv.Min == iv.Max) {
      interval(iv, iv.Min - 0.5, iv.Min + 0.5);
    }
    t.Bb[i] = iv.Max - iv.Min;
    t.Orig[i] = -iv.Min;
  }
}

}  // namespace arvelin::detail
