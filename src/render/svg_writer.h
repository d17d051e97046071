#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "arvelin/centreline.h"
#include "arvelin/render.h"
#include "arvelin/sink.h"
#include "paths/working_path.h"
#include "render/page_geometry.h"

namespace arvelin::detail {

// Appends v in fixed-point notation with the given number of decimals,
// correctly rounded from the exact binary value (ties to even), never with an
// exponent and independent of the C locale; -0 keeps its sign. Infinities
// are written "+Inf" and "-Inf", NaN "NaN".
void append_fixed(std::string& out, double v, int decimals);
std::string format_fixed(double v, int decimals);

// Lowercase hexadecimal, zero-filled to at least six digits; a negative value
// is its magnitude so written after a minus sign.
std::string format_hex6(std::int64_t v);

// The state of one SVG document being written. Text is collected and handed
// to the sink in large chunks; flush() hands over the rest.
class svgContext {
 public:
  svgContext(const RenderConf& conf, ByteSink& out);
  svgContext(const svgContext&) = delete;
  svgContext& operator=(const svgContext&) = delete;

  // Document text outside path data.
  void write(std::string_view text);
  // Starts a path element: resets the line state, not the current point.
  void open_element(std::string_view opening);
  // Writes one token of path data, joining the current line while it stays
  // within 75 bytes.
  void shiptoken(std::string_view token);

  void svg_moveto(DPoint p);
  void svg_rmoveto(DPoint p);
  void svg_lineto(DPoint p);
  void svg_curveto(DPoint p1, DPoint p2, DPoint p3);

  // One closed subpath from a fitted curve (which must be drawable) or from a
  // pixel outline (which must not be empty).
  int svg_path(const Curve& curve, bool absolute);
  int svg_jaggy_path(std::span<const IPoint> pt, bool absolute);

  // One stroked element for each stroke, in the render's colour; a dot is a line of no
  // length, which its round caps draw as a disc.
  void write_strokes(std::span<const StrokePath> strokes);

  void write_paths_opaque(const Path* first);
  void write_paths_transparent(const Path* first);

  void flush();

  // Current point in output units, unrounded, so relative offsets do not
  // accumulate the rounding of the numbers already written.
  DPoint current;
  char last_command = 0;
  std::int64_t column = 0;
  std::int64_t line_start = 1;

 private:
  // Formats the values as blank-separated tokens, the first one prefixed.
  void ship(std::string_view prefix, std::initializer_list<double> values);
  DPoint unit(DPoint p) const;
  void draw(const Path& p, bool absolute);
  void close_element();

  const RenderConf& conf_;
  ByteSink& out_;
  std::string buf_;
  std::string token_;
};

// The "svg" backend: writes one complete document. Always returns 0.
std::int64_t page_svg(const RenderConf& conf, ByteSink& out, const Path* plist,
                      const imgInfo& info);

// The same document with the strokes of a centre-line trace drawn over the paths.
std::int64_t page_svg_strokes(const RenderConf& conf, ByteSink& out, const Path* plist,
                              std::span<const StrokePath> strokes, const imgInfo& info);

}  // namespace arvelin::detail
