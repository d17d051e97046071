#include "render/document_size.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "render/bounds.h"

namespace arvelin::detail {

namespace {

// The header, the metadata and the closing tags, with room to spare.
constexpr std::size_t kDocumentFrame = 1024;
// What a path adds besides its numbers: an element's opening and closing (or a
// group's), and the closing "z".
constexpr std::size_t kPathFrame = 48;

// A number written with two decimals and the space or line break before it; the sign
// is counted for every negative value, "-0.00" included.
std::size_t numberBytes(double v) {
  if (!std::isfinite(v)) return 8;
  std::size_t bytes = v < 0 ? 5 : 4;    // sign, ".dd", separator
  double whole = std::fabs(v) + 0.005;  // rounding may carry into a new digit
  for (bytes += 1; whole >= 10 && bytes < 400; whole /= 10) ++bytes;
  return bytes;
}

}  // namespace

std::size_t estimated_svg_bytes(const RenderConf& conf, const Path* first) {
  const double unit = conf.Unit;
  std::size_t bytes = kDocumentFrame;
  for (const Path* p = first; p != nullptr; p = p->next()) {
    bytes += kPathFrame;
    const Curve& c = p->Curve;
    if (!curve_is_drawable(c)) continue;
    const auto n = static_cast<std::size_t>(c.N);
    DPoint at{c.C[n - 1][2].X * unit, c.C[n - 1][2].Y * unit};
    bytes += 1 + numberBytes(at.X) + numberBytes(at.Y);
    const auto to = [&](DPoint q) {
      bytes += numberBytes(q.X * unit - at.X) + numberBytes(q.Y * unit - at.Y);
    };
    for (std::size_t i = 0; i < n; ++i) {
      const Segment& s = c.C[i];
      bytes += 1;  // the command letter, written when it changes
      if (c.Tag[i] == TagCurveTo) {
        to(s[0]);
        to(s[1]);
      } else {
        to(s[1]);
        at = {s[1].X * unit, s[1].Y * unit};
      }
      to(s[2]);
      at = {s[2].X * unit, s[2].Y * unit};
    }
  }
  return bytes;
}

void reserve_for_document(std::string& text, std::size_t bytes) noexcept {
  try {
    text.reserve(bytes);
  } catch (...) {
  }
}

}  // namespace arvelin::detail
