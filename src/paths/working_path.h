#pragma once

// The records of a path inside the library, which no caller sees: what a path keeps from
// its decomposition to the writer (keptPath, held by the Path through an opaque pointer),
// and the working record of the curve-fitting stages (privPath), which lives as long as
// the fitting does and is reused from path to path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "arvelin/path.h"

namespace arvelin {

// Prefix sums over the coordinates relative to (X0, Y0).
struct sums_s {
  double X = 0;
  double Y = 0;
  double X2 = 0;
  double Xy = 0;
  double Y2 = 0;
};

// The prefix sums of a long path kept at every kEvery-th point only, in exact integers;
// the sums in between are added up from the points when asked for. Used where every
// prefix sum of the path is an integer of at most 2^53 in magnitude: each double sum
// is then exact, so the integers give exactly the doubles that adding up in doubles
// gives, in 5 bytes a point where the full table takes 40.
class SparseSums {
 public:
  static constexpr std::int64_t kEvery = 8;

  bool Empty() const { return marks_.empty(); }
  void Clear() { marks_ = std::vector<Exact>(); }

  // Takes the sums of the n points pt[0..n) relative to (x0, y0), or returns false,
  // keeping nothing, when some prefix sum could be inexact as a double. May throw
  // std::bad_alloc.
  bool Assign(std::span<const IPoint> pt, std::int64_t x0, std::int64_t y0);

  // Sums over points 0..k-1, for 0 <= k <= n, of the points the sums were taken from.
  sums_s At(std::span<const IPoint> pt, std::int64_t k) const {
    const std::int64_t from = k / kEvery * kEvery;
    Exact s = marks_[static_cast<std::size_t>(k / kEvery)];
    for (std::int64_t i = from; i < k; i++) {
      const IPoint p = pt[static_cast<std::size_t>(i)];
      s.Add(Relative(p.X, x0_), Relative(p.Y, y0_));
    }
    return {static_cast<double>(s.X), static_cast<double>(s.Y), static_cast<double>(s.X2),
            static_cast<double>(s.Xy), static_cast<double>(s.Y2)};
  }

 private:
  // The coordinate relative to the first point's, wrapping like a machine word.
  static std::int64_t Relative(std::int64_t v, std::int64_t origin) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) -
                                     static_cast<std::uint64_t>(origin));
  }

  struct Exact {
    std::int64_t X = 0, Y = 0, X2 = 0, Xy = 0, Y2 = 0;
    void Add(std::int64_t x, std::int64_t y) {
      X += x;
      Y += y;
      X2 += x * x;
      Xy += x * y;
      Y2 += y * y;
    }
  };
  std::int64_t x0_ = 0;
  std::int64_t y0_ = 0;
  std::vector<Exact> marks_;  // the sums over points 0..kEvery*m-1
};

// Curve record of the fitting stages; every array has N entries.
struct privCurve {
  std::int64_t N = 0;
  std::vector<SegmentTag> Tag;
  std::vector<Segment> C;
  std::int64_t Alphacurve = 0;
  std::vector<DPoint> Vertex;
  std::vector<double> Alpha;
  std::vector<double> Alpha0;
  std::vector<double> Beta;
};

// The points of a closed lattice path in two bits a point: its first point, then for
// every point the direction of the unit step to the next one (the step from the last
// point leads back to the first). A path of a million points takes 250 kB this way
// instead of 16 MB.
class LatticeOutline {
 public:
  // Step codes: the directions of the unit steps, four to a byte from the low bits up.
  static constexpr std::uint8_t kRight = 0, kUp = 1, kLeft = 2, kDown = 3;

  // Stores `size` points from their first point and their packed step codes, (size + 3) / 4
  // bytes of them. May throw std::bad_alloc.
  void AssignSteps(IPoint start, std::int64_t size, std::span<const std::uint8_t> packed) {
    steps_.assign(packed.begin(), packed.begin() + (size + 3) / 4);
    start_ = start;
    size_ = size;
  }

  bool Empty() const { return size_ == 0; }
  std::int64_t Size() const { return size_; }
  IPoint Start() const { return start_; }

  // Calls visit(point) for every point, in order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    // Coordinates step as machine words, like every lattice computation.
    static constexpr std::uint64_t kStepX[4] = {1, 0, ~std::uint64_t{0}, 0};
    static constexpr std::uint64_t kStepY[4] = {0, 1, 0, ~std::uint64_t{0}};
    auto x = static_cast<std::uint64_t>(start_.X);
    auto y = static_cast<std::uint64_t>(start_.Y);
    std::int64_t left = size_;
    for (const std::uint8_t four : steps_) {
      for (unsigned k = 0; k < 4 && left > 0; ++k, --left) {
        visit(IPoint{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)});
        const unsigned code = (four >> (2 * k)) & 3u;
        x += kStepX[code];
        y += kStepY[code];
      }
    }
  }

  // Replaces the contents of `out` with the points. May throw std::bad_alloc.
  void Expand(std::vector<IPoint>& out) const {
    out.resize(static_cast<std::size_t>(size_));
    IPoint* at = out.data();
    ForEach([&at](IPoint p) { *at++ = p; });
  }

 private:
  IPoint start_;
  std::int64_t size_ = 0;
  std::vector<std::uint8_t> steps_;
};

// What a fitted path keeps of its final curve: the N tags and segments its public Curve
// shows, in one allocation (the segments, then the tags) of exactly their size.
class FinalCurve {
 public:
  // Copies the tags and segments of `curve`. May throw std::bad_alloc.
  void Assign(const privCurve& curve) {
    const auto n = static_cast<std::size_t>(curve.N);
    auto storage =
        std::make_unique_for_overwrite<std::byte[]>(n * (sizeof(Segment) + sizeof(SegmentTag)));
    std::uninitialized_copy_n(curve.C.data(), n, reinterpret_cast<Segment*>(storage.get()));
    std::uninitialized_copy_n(curve.Tag.data(), n,
                              reinterpret_cast<SegmentTag*>(storage.get() + n * sizeof(Segment)));
    storage_ = std::move(storage);
    n_ = curve.N;
  }

  std::int64_t N() const { return n_; }
  std::span<const Segment> C() const {
    return {std::launder(reinterpret_cast<const Segment*>(storage_.get())), size()};
  }
  std::span<const SegmentTag> Tag() const {
    return {std::launder(
                reinterpret_cast<const SegmentTag*>(storage_.get() + size() * sizeof(Segment))),
            size()};
  }

 private:
  std::size_t size() const { return static_cast<std::size_t>(n_); }

  // Segments and tags are trivially destructible: freeing the bytes ends them.
  static_assert(std::is_trivially_destructible_v<Segment> &&
                alignof(Segment) <= alignof(std::max_align_t));
  std::int64_t n_ = 0;
  std::unique_ptr<std::byte[]> storage_;
};

// What a path keeps between the fitting stages and afterwards, for the drivers, the tree
// and the writer: its points and, once fitted, its final curve. Everything else the
// stages make lives in their working record.
struct keptPath {
  std::int64_t Len = 0;
  LatticeOutline Outline;  // the boundary's points
  FinalCurve Final;        // what the path's public Curve views
  bool Fitted = false;     // Final holds the final curve
};

// Working record of one path through the curve-fitting stages: the points in full, then
// what each stage makes. A driver reuses one for path after path, and each fitted path
// keeps only its final curve (keptPath).
struct privPath {
  std::int64_t Len = 0;
  std::vector<IPoint> Pt;  // the first Len entries belong to the path
  std::vector<std::int64_t> Lon;
  std::int64_t X0 = 0;
  std::int64_t Y0 = 0;
  std::vector<sums_s> Sums;  // Sums[k] covers points 0..k-1; empty when Sparse holds them
  SparseSums Sparse;
  std::int64_t M = 0;
  std::vector<std::int64_t> Po;
  privCurve Curve;
  privCurve Ocurve;
  privCurve* Fcurve = nullptr;  // &Curve or &Ocurve
};

// Sums over points 0..k-1 of the path, for 0 <= k <= Len.
inline sums_s path_sums(const privPath& pp, std::int64_t k) {
  if (!pp.Sums.empty()) return pp.Sums[static_cast<std::size_t>(k)];
  return pp.Sparse.At(pp.Pt, k);
}

}  // namespace arvelin
