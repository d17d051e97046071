#pragma once

// Small integer and point helpers of the curve-fitting stages. Every floating-point
// expression keeps the operand order the stages were tuned with: the fitted numbers are
// printed, and a reassociated sum can change the last printed digit.

#include <cmath>
#include <cstdint>

#include "paths/working_path.h"

namespace arvelin::detail {

// Largest run length the straight-run stage uses for "no bound".
inline constexpr std::int64_t kInfiniteRun = 10000000;

// Two's-complement arithmetic: lattice coordinates come from caller-sized bitmaps, and a
// product of two of them must wrap like a machine word instead of being undefined.
inline std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
inline std::int64_t wrap_neg(std::int64_t a) {
  return wrap_sub(0, a);
}

// Remainder in 0..n-1 for n > 0, negative a included. Written without negating a so
// that the smallest 64-bit value is handled too.
inline std::int64_t mod(std::int64_t a, std::int64_t n) {
  return a >= n ? a % n : a >= 0 ? a : n - 1 - (-(a + 1)) % n;
}

// Quotient rounded toward minus infinity, for b > 0.
inline std::int64_t floordiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -(-(a + 1) / b) - 1;
}

// True when b lies in the half-open cyclic interval [a, c).
inline bool cyclic(std::int64_t a, std::int64_t b, std::int64_t c) {
  if (a <= c) {
    return a <= b && b < c;
  }
  return a <= b || b < c;
}

inline int sign(std::int64_t x) {
  return x > 0 ? 1 : x < 0 ? -1 : 0;
}
inline int sign(double x) {
  return x > 0 ? 1 : x < 0 ? -1 : 0;
}

inline std::int64_t iabs(std::int64_t x) {
  return x < 0 ? wrap_neg(x) : x;
}

// Cross product of two integer vectors.
inline std::int64_t xprod(IPoint p, IPoint q) {
  return wrap_sub(wrap_mul(p.X, q.Y), wrap_mul(p.Y, q.X));
}

// Index 0..3 of a vector whose components are -1, 0 or +1: 0 toward -X, 1 toward -Y,
// 2 toward +Y, 3 toward +X (diagonals go with their X component).
inline int direction_index(std::int64_t dx, std::int64_t dy) {
  return static_cast<int>((3 + 3 * dx + dy) / 2);
}

// The point at fraction lambda of the way from a to b.
inline DPoint aux_interval(double lambda, DPoint a, DPoint b) {
  return {a.X + lambda * (b.X - a.X), a.Y + lambda * (b.Y - a.Y)};
}

// The lattice direction (components -1, 0, +1) a quarter turn left of p0->p2.
inline DPoint dorth_infty(DPoint p0, DPoint p2) {
  return {static_cast<double>(-sign(p2.Y - p0.Y)), static_cast<double>(sign(p2.X - p0.X))};
}

// Twice the signed area of the triangle p0, p1, p2.
inline double dpara(DPoint p0, DPoint p1, DPoint p2) {
  double x1 = p1.X - p0.X;
  double y1 = p1.Y - p0.Y;
  double x2 = p2.X - p0.X;
  double y2 = p2.Y - p0.Y;
  return x1 * y2 - x2 * y1;
}

// |dx| + |dy| of p0->p2: the denominator of the corner measure of smoothing.
inline double ddenom(DPoint p0, DPoint p2) {
  DPoint r = dorth_infty(p0, p2);
  return r.Y * (p2.X - p0.X) - r.X * (p2.Y - p0.Y);
}

// Cross product of p0->p1 and p2->p3.
inline double cprod(DPoint p0, DPoint p1, DPoint p2, DPoint p3) {
  double x1 = p1.X - p0.X;
  double y1 = p1.Y - p0.Y;
  double x2 = p3.X - p2.X;
  double y2 = p3.Y - p2.Y;
  return x1 * y2 - x2 * y1;
}

// Dot product of p0->p1 and p2->p3.
inline double iprod1(DPoint p0, DPoint p1, DPoint p2, DPoint p3) {
  double x1 = p1.X - p0.X;
  double y1 = p1.Y - p0.Y;
  double x2 = p3.X - p2.X;
  double y2 = p3.Y - p2.Y;
  return x1 * x2 + y1 * y2;
}

// Dot product of p0->p1 and p0->p2.
inline double trace_iprod(DPoint p0, DPoint p1, DPoint p2) {
  double x1 = p1.X - p0.X;
  double y1 = p1.Y - p0.Y;
  double x2 = p2.X - p0.X;
  double y2 = p2.Y - p0.Y;
  return x1 * x2 + y1 * y2;
}

inline double ddist(DPoint p, DPoint q) {
  return std::sqrt((p.X - q.X) * (p.X - q.X) + (p.Y - q.Y) * (p.Y - q.Y));
}

}  // namespace arvelin::detail
