#include "fitting/straight_runs.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <span>
#include <type_traits>

#include "fitting/fitting_context.h"
#include "paths/lattice_math.h"

namespace arvelin {

bool SparseSums::Assign(std::span<const IPoint> pt, std::int64_t x0, std::int64_t y0) {
  marks_ = std::vector<Exact>();
  // Every prefix sum is at most n times the largest square in magnitude.
  std::uint64_t largest = 0;
  for (const IPoint p : pt) {
    for (const std::int64_t v : {Relative(p.X, x0), Relative(p.Y, y0)}) {
      const std::uint64_t u = static_cast<std::uint64_t>(v);
      largest = std::max(largest, v < 0 ? ~u + 1 : u);
    }
  }
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  if (largest > (std::uint64_t{1} << 26) ||
      (largest != 0 && pt.size() > kExact / (largest * largest))) {
    return false;
  }
  x0_ = x0;
  y0_ = y0;
  marks_.resize(pt.size() / kEvery + 1);
  Exact s;
  for (std::size_t i = 0; i < pt.size(); i++) {
    if (i % kEvery == 0) marks_[i / kEvery] = s;
    s.Add(Relative(pt[i].X, x0), Relative(pt[i].Y, y0));
  }
  if (pt.size() % kEvery == 0) marks_[pt.size() / kEvery] = s;
  return true;
}

}  // namespace arvelin

namespace arvelin::detail {

// ---------------------------------------------------------------------------
// Path sums and straight runs

int calc_sums(privPath& pp, SumsForm form) {
  const std::int64_t n = pp.Len;
  if (n < 1 || static_cast<std::int64_t>(pp.Pt.size()) < n) {
    return 1;
  }
  return out_of_memory_as(1, [&] {
    pp.X0 = pp.Pt[0].X;
    pp.Y0 = pp.Pt[0].Y;
    pp.Sparse.Clear();
    if (form == SumsForm::Sparse &&
        pp.Sparse.Assign(std::span<const IPoint>(pp.Pt.data(), static_cast<std::size_t>(n)), pp.X0,
                         pp.Y0)) {
      pp.Sums = std::vector<sums_s>();
      return 0;
    }
    pp.Sums.assign(static_cast<std::size_t>(n) + 1, sums_s{});
    auto& s = pp.Sums;
    for (std::int64_t i = 0; i < n; i++) {
      const double x = static_cast<double>(wrap_sub(pp.Pt[i].X, pp.X0));
      const double y = static_cast<double>(wrap_sub(pp.Pt[i].Y, pp.Y0));
      s[i + 1].X = s[i].X + x;
      s[i + 1].Y = s[i].Y + y;
      s[i + 1].X2 = s[i].X2 + x * x;
      s[i + 1].Xy = s[i].Xy + x * y;
      s[i + 1].Y2 = s[i].Y2 + y * y;
    }
    return 0;
  });
}

int calc_lon(privPath& pp, FitContext& ctx) {
  const std::int64_t n = pp.Len;
  if (n < 1 || static_cast<std::int64_t>(pp.Pt.size()) < n) {
    return 1;
  }
  return out_of_memory_as(1, [&] {
    // One spare entry: bestpolygon reuses the array with n + 1 entries.
    auto& pivot = fresh(ctx.arrays.pivot, static_cast<std::size_t>(n) + 1);
    Executor* const halves = n >= kSplitPivots ? ctx.share : nullptr;
    if (straight_run_pivots(pp.Pt, n, pivot, ctx.arrays.runs, PivotWalk::Fast, halves, ctx.stop) !=
        0) {
      return 1;
    }

    // The runs take the pivots' place, each worked out from its own pivot and the run
    // after it, so that a long path needs no second array of its length.
    // A run from i may reach no further than the run from i + 1 does.
    std::int64_t j = pivot[n - 1];
    for (std::int64_t i = n - 2; i >= 0; i--) {
      if (cyclic(i + 1, pivot[i], j)) {
        j = pivot[i];
      }
      pivot[i] = j;
    }
    for (std::int64_t i = n - 1; i >= 0 && cyclic(mod(i + 1, n), j, pivot[i]); i--) {
      pivot[i] = j;
    }
    pivot.resize(static_cast<std::size_t>(n));
    pp.Lon.swap(pivot);
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Pivots

int straight_run_pivots(const std::vector<IPoint>& pt, std::int64_t n,
                        std::vector<std::int64_t>& pivot, PivotScratch& scratch, PivotWalk method,
                        Executor* share, const StopCheck& stop) {
  // The next corner after point i: the first later point that differs from pt[i] in
  // both coordinates (or where that search restarted). Kept in `pivot` until the nodes
  // are built.
  std::int64_t k = 0;
  std::int64_t min_x = pt[0].X;
  std::int64_t max_x = pt[0].X;
  std::int64_t min_y = pt[0].Y;
  std::int64_t max_y = pt[0].Y;
  for (std::int64_t i = n - 1; i >= 0; i--) {
    if (pt[i].X != pt[k].X && pt[i].Y != pt[k].Y) {
      k = i + 1;
    }
    pivot[i] = k;
    min_x = std::min(min_x, pt[i].X);
    max_x = std::max(max_x, pt[i].X);
    min_y = std::min(min_y, pt[i].Y);
    max_y = std::max(max_y, pt[i].Y);
  }

  if (method == PivotWalk::Plain) {
    build_nodes(pt, n, pivot, scratch.wide);
    for (std::int64_t i = n - 1; i >= 0; i--) {
      pivot[i] = walk_pivot(pt, scratch.wide.data(), n, i, kNoBudget);
    }
    return 0;
  }

  return fast_straight_run_pivots(pt, n, pivot, scratch, {min_x, max_x, min_y, max_y}, share, stop);
}

std::int64_t pivot_between(const std::vector<IPoint>& pt, std::int64_t n, std::int64_t i,
                           std::int64_t k1, IPoint at, IPoint beyond, IPoint c0, IPoint c1) {
  const IPoint dk = step_sign(at, beyond);
  const IPoint cur = sub(at, pt[i]);
  const std::int64_t a = xprod(c0, cur);
  const std::int64_t b = xprod(c0, dk);
  const std::int64_t c = xprod(c1, cur);
  const std::int64_t dd = xprod(c1, dk);
  // Quotients are mostly 0, 1 or 2, found without a division.
  auto quotient = [](std::int64_t num, std::int64_t den) {
    if (num >= 0 && den > 0 && den <= (std::numeric_limits<std::int64_t>::max() >> 2)) {
      if (num < den) return std::int64_t{0};
      if (num < 2 * den) return std::int64_t{1};
      if (num < 3 * den) return std::int64_t{2};
    }
    return floordiv(num, den);
  };
  std::int64_t j = kInfiniteRun;
  if (b < 0) {
    j = quotient(a, wrap_neg(b));
  }
  if (dd > 0) {
    j = std::min(j, quotient(wrap_neg(c), dd));
  }
  return mod(wrap_add(k1, j), n);
}

}  // namespace arvelin::detail
