#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace arvelin {

inline constexpr std::int64_t TagCurveTo = 1;  // cubic Bezier segment
inline constexpr std::int64_t TagCorner = 2;   // two straight lines through a corner

struct DPoint {
  double X = 0;
  double Y = 0;
};

// Lattice point (a pixel corner) in the y-up frame.
struct IPoint {
  std::int64_t X = 0;
  std::int64_t Y = 0;
};

using Segment = std::array<DPoint, 3>;

// The final outline of a path: N segments, closed (segment 0 starts where
// segment N-1 ends). For TagCurveTo, C[i][0] and C[i][1] are the control points;
// for TagCorner, C[i][1] is the corner. C[i][2] is where segment i ends. The
// arrays are views into the path's working record, which owns them.
struct Curve {
  std::int64_t N = 0;
  std::span<const std::int64_t> Tag;
  std::span<const Segment> C;
};

// Prefix sums over the coordinates relative to (X0, Y0).
struct sums_s {
  double X = 0;
  double Y = 0;
  double X2 = 0;
  double Xy = 0;
  double Y2 = 0;
};

// Curve record of the fitting stages; every array has N entries.
struct privCurve {
  std::int64_t N = 0;
  std::vector<std::int64_t> Tag;
  std::vector<Segment> C;
  std::int64_t Alphacurve = 0;
  std::vector<DPoint> Vertex;
  std::vector<double> Alpha;
  std::vector<double> Alpha0;
  std::vector<double> Beta;
};

// Working record of one path through the curve-fitting stages.
struct privPath {
  std::int64_t Len = 0;
  std::vector<IPoint> Pt;  // may be longer than Len; the first Len entries belong to the path
  std::vector<std::int64_t> Lon;
  std::int64_t X0 = 0;
  std::int64_t Y0 = 0;
  std::vector<sums_s> Sums;
  std::int64_t M = 0;
  std::vector<std::int64_t> Po;
  privCurve Curve;
  privCurve Ocurve;
  privCurve* Fcurve = nullptr;  // &Curve or &Ocurve
};

// One traced boundary. The links are non-owning: the PathList that holds the
// path owns it. Sign is '+' (43) for the outline of a black region and '-' (45)
// for the outline of a white hole.
struct Path {
  std::int64_t Area = 0;
  std::int64_t Sign = '+';
  arvelin::Curve Curve;
  Path* Next = nullptr;
  Path* Childlist = nullptr;
  Path* Sibling = nullptr;
  std::unique_ptr<privPath> Priv = std::make_unique<privPath>();
};

// A traced path list: owns every path (with its working record and curves) and
// releases them all together, iteratively, when dropped. `head` is the first
// path of the flat list (null when empty); the rest follow through Next.
class PathList {
 public:
  PathList() = default;
  PathList(PathList&&) noexcept = default;
  PathList& operator=(PathList&&) noexcept = default;

  Path* head() const { return head_; }
  void set_head(Path* p) { head_ = p; }
  bool empty() const { return head_ == nullptr; }

  // Takes ownership of a path; linking it into the list is the caller's job.
  Path* adopt(std::unique_ptr<Path> p) {
    storage_.push_back(std::move(p));
    return storage_.back().get();
  }
  std::size_t owned() const { return storage_.size(); }

 private:
  std::vector<std::unique_ptr<Path>> storage_;
  Path* head_ = nullptr;
};

}  // namespace arvelin
