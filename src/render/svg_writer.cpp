#include "render/svg_writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/bounds.h"

namespace arvelin::detail {

namespace {

// Documents go to the sink in pieces of about this size.
constexpr std::size_t kChunk = 64 * 1024;

// Tokens of path data are joined on a line while it stays within this many bytes.
constexpr std::int64_t kLineWidth = 75;

constexpr std::string_view kEngineVersion = "1.16";

DPoint dpoint(IPoint p) {
  return {static_cast<double>(p.X), static_cast<double>(p.Y)};
}

// Walks a path tree depth first without recursion, since the nesting depth is
// up to the input. For each path P of a level, in sibling order: pre(P), the
// levels inside each of P's children, then post(P).
template <class Pre, class Post>
void walk_tree(const Path* first, Pre pre, Post post) {
  struct frame {
    const Path* path;
    const Path* next_child;
    bool entered;
  };
  std::vector<frame> stack{{first, nullptr, false}};
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.path == nullptr) {
      stack.pop_back();
      continue;
    }
    if (!f.entered) {
      pre(*f.path);
      f.entered = true;
      f.next_child = f.path->first_child();
    }
    if (f.next_child != nullptr) {
      const Path* child = f.next_child;
      f.next_child = child->sibling();
      stack.push_back({child->first_child(), nullptr, false});  // f is invalid from here
      continue;
    }
    post(*f.path);
    f.path = f.path->sibling();
    f.entered = false;
  }
}

template <class Children>
void for_each_child(const Path& p, Children fn) {
  for (const Path* h = p.first_child(); h != nullptr; h = h->sibling()) {
    fn(*h);
  }
}

// Two decimals, the format of all path data, rounded as the general formatting rounds:
// to the nearest hundredth of the exact binary value, an exact half to the even digit.
// |v| * 100 is worked out as an integer, which is exact for every |v| below 2^56.
// Returns false, writing nothing, for larger values.
bool append_two_decimals(std::string& out, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // |v| = mantissa * 2^exponent
  const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int exponent = (biased == 0 ? 1 : biased) - 1075;
  std::uint64_t hundredths;
  if (exponent >= 0) {
    if (exponent > 3) return false;
    hundredths = (mantissa << exponent) * 100;
  } else {
    const std::uint64_t scaled = mantissa * 100;  // below 2^60
    const int shift = -exponent;
    if (shift >= 61) {
      hundredths = 0;  // below half a hundredth
    } else {
      hundredths = scaled >> shift;
      const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
    }
  }
  std::array<char, 32> buf;
  char* p = buf.data();
  if ((bits >> 63) != 0) *p++ = '-';
  p = std::to_chars(p, buf.data() + buf.size(), hundredths / 100).ptr;
  const auto cents = static_cast<unsigned>(hundredths % 100);
  *p++ = '.';
  *p++ = static_cast<char>('0' + cents / 10);
  *p++ = static_cast<char>('0' + cents % 10);
  out.append(buf.data(), p);
  return true;
}

}  // namespace

void append_fixed(std::string& out, double v, int decimals) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (decimals == 2 && append_two_decimals(out, v)) {
    return;
  }
  // The largest double has 309 integer digits.
  std::array<char, 400> buf;
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  out.append(buf.data(), res.ptr);
}

std::string format_fixed(double v, int decimals) {
  std::string s;
  append_fixed(s, v, decimals);
  return s;
}

std::string format_hex6(std::int64_t v) {
  std::string s;
  // Through unsigned arithmetic so that the most negative value has a magnitude.
  std::uint64_t magnitude = static_cast<std::uint64_t>(v);
  if (v < 0) {
    s += '-';
    magnitude = 0 - magnitude;
  }
  std::array<char, 16> digits;
  auto res = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
  auto n = static_cast<std::size_t>(res.ptr - digits.data());
  if (n < 6) {
    s.append(6 - n, '0');
  }
  s.append(digits.data(), n);
  return s;
}

svgContext::svgContext(const RenderConf& conf, ByteSink& out) : conf_(conf), out_(out) {
  buf_.reserve(kChunk + 256);
}

void svgContext::write(std::string_view text) {
  buf_.append(text);
  if (buf_.size() >= kChunk) {
    flush();
  }
}

void svgContext::flush() {
  if (!buf_.empty()) {
    out_.Write(buf_);
    buf_.clear();
  }
}

void svgContext::open_element(std::string_view opening) {
  write(opening);
  column = static_cast<std::int64_t>(opening.size());
  line_start = 1;
  last_command = 0;
}

void svgContext::close_element() {
  write("\"/>\n");
}

void svgContext::shiptoken(std::string_view token) {
  auto len = static_cast<std::int64_t>(token.size());
  if (line_start == 0) {
    if (column + len + 1 > kLineWidth) {
      write("\n");
      column = 0;
      line_start = 1;
    } else {
      write(" ");
      column += 1;
    }
  }
  write(token);
  column += len;
  line_start = 0;
}

void svgContext::ship(std::string_view prefix, std::initializer_list<double> values) {
  bool first = true;
  for (double v : values) {
    token_.clear();
    if (first) {
      token_ += prefix;
      first = false;
    }
    append_fixed(token_, v, 2);
    shiptoken(token_);
  }
}

DPoint svgContext::unit(DPoint p) const {
  return {p.X * conf_.Unit, p.Y * conf_.Unit};
}

void svgContext::svg_moveto(DPoint p) {
  current = unit(p);
  ship("M", {current.X, current.Y});
  last_command = 'M';
}

void svgContext::svg_rmoveto(DPoint p) {
  DPoint q = unit(p);
  ship("m", {q.X - current.X, q.Y - current.Y});
  current = q;
  last_command = 'm';
}

void svgContext::svg_lineto(DPoint p) {
  DPoint q = unit(p);
  // A repeated command letter may be left out: SVG repeats the last one.
  ship(last_command != 'l' ? "l" : "", {q.X - current.X, q.Y - current.Y});
  current = q;
  last_command = 'l';
}

void svgContext::svg_curveto(DPoint p1, DPoint p2, DPoint p3) {
  DPoint q1 = unit(p1);
  DPoint q2 = unit(p2);
  DPoint q3 = unit(p3);
  ship(last_command != 'c' ? "c" : "", {q1.X - current.X, q1.Y - current.Y, q2.X - current.X,
                                        q2.Y - current.Y, q3.X - current.X, q3.Y - current.Y});
  current = q3;
  last_command = 'c';
}

int svgContext::svg_path(const Curve& curve, bool absolute) {
  auto n = static_cast<std::size_t>(curve.N);
  if (absolute) {
    svg_moveto(curve.C[n - 1][2]);
  } else {
    svg_rmoveto(curve.C[n - 1][2]);
  }
  for (std::size_t i = 0; i < n; i++) {
    const Segment& c = curve.C[i];
    switch (curve.Tag[i]) {
      case TagCurveTo:
        svg_curveto(c[0], c[1], c[2]);
        break;
      case TagCorner:
        svg_lineto(c[1]);
        svg_lineto(c[2]);
        break;
      default:
        break;
    }
  }
  // The closing "z" sticks to the last number, whatever the line length.
  line_start = 1;
  shiptoken("z");
  return 0;
}

int svgContext::svg_jaggy_path(std::span<const IPoint> pt, bool absolute) {
  // Only the corners of the outline are written: a point starts a new line
  // segment when it leaves both the row and the column of the last corner.
  auto corner = [](IPoint a, IPoint b) { return a.X != b.X && a.Y != b.Y; };
  std::size_t n = pt.size();
  if (absolute) {
    IPoint cur = pt[n - 1];
    IPoint prev = cur;
    svg_moveto(dpoint(cur));
    for (std::size_t i = 0; i < n; i++) {
      if (corner(pt[i], cur)) {
        svg_lineto(dpoint(prev));
        cur = prev;
      }
      prev = pt[i];
    }
    svg_lineto(dpoint(pt[n - 1]));
  } else {
    // Walked backwards: a hole runs against its outer path.
    IPoint cur = pt[0];
    IPoint prev = cur;
    svg_rmoveto(dpoint(cur));
    for (std::size_t i = n; i-- > 0;) {
      if (corner(pt[i], cur)) {
        svg_lineto(dpoint(prev));
        cur = prev;
      }
      prev = pt[i];
    }
    svg_lineto(dpoint(pt[0]));
  }
  line_start = 1;
  shiptoken("z");
  return 0;
}

void svgContext::draw(const Path& p, bool absolute) {
  // Paths whose fitting was cut short have nothing to draw and are left out.
  if (conf_.Debug) {
    if (p.Priv == nullptr || p.Priv->Len <= 0) {
      return;
    }
    if (p.Priv->Outline.Empty()) return;
    std::vector<IPoint> pt;
    p.Priv->Outline.Expand(pt);
    svg_jaggy_path(pt, absolute);
  } else if (curve_is_drawable(p.Curve)) {
    svg_path(p.Curve, absolute);
  }
}

void svgContext::write_strokes(std::span<const StrokePath> strokes) {
  const std::string head =
      "<path fill=\"none\" stroke=\"#" + format_hex6(conf_.Color) + "\" stroke-width=\"";
  std::string opening;
  for (const StrokePath& s : strokes) {
    if (s.Tag.size() != s.C.size()) continue;
    opening = head;
    append_fixed(opening, s.Width * conf_.Unit, 6);
    opening += "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"";
    open_element(opening);
    svg_moveto(s.Start);
    if (s.C.empty()) svg_lineto(s.Start);
    for (std::size_t i = 0; i < s.C.size(); i++) {
      const Segment& c = s.C[i];
      if (s.Tag[i] == TagCurveTo) {
        svg_curveto(c[0], c[1], c[2]);
        continue;
      }
      svg_lineto(c[1]);
      if (c[1].X != c[2].X || c[1].Y != c[2].Y) svg_lineto(c[2]);
    }
    if (s.Closed && !s.C.empty()) {
      line_start = 1;
      shiptoken("z");
    }
    close_element();
  }
}

void svgContext::write_paths_opaque(const Path* first) {
  auto opening = [this](std::int64_t color) {
    std::string hex = format_hex6(color);
    std::string s = "<path fill=\"#" + hex + "\" stroke=\"#" + hex + "\" stroke-width=\"";
    append_fixed(s, conf_.Unit * 0.5, 6);
    s += "\" stroke-linejoin=\"round\" d=\"";
    return s;
  };
  const std::string outer = opening(conf_.Color);
  const std::string hole = opening(conf_.Fillcolor);
  const bool grouped = conf_.Grouping == 2;

  walk_tree(
      first,
      [&](const Path& p) {
        if (grouped) {
          write("<g>\n<g>\n");
        }
        open_element(outer);
        draw(p, true);
        close_element();
        // Holes are painted over in the fill colour; their islands come after.
        for_each_child(p, [&](const Path& h) {
          open_element(hole);
          draw(h, true);
          close_element();
        });
        if (grouped) {
          write("</g>\n");
        }
      },
      [&](const Path&) {
        if (grouped) {
          write("</g>\n");
        }
      });
}

void svgContext::write_paths_transparent(const Path* first) {
  const std::int64_t grouping = conf_.Grouping;
  if (grouping == 0) {
    open_element("<path d=\"");
  }
  walk_tree(
      first,
      [&](const Path& p) {
        if (grouping == 2) {
          write("<g>\n");
        }
        if (grouping != 0) {
          open_element("<path d=\"");
        }
        draw(p, true);
        // Holes share the element and run the other way, so the non-zero fill
        // rule leaves them empty; each starts with a move relative to the end
        // of the subpath before it.
        for_each_child(p, [&](const Path& h) { draw(h, false); });
        if (grouping != 0) {
          close_element();
        }
      },
      [&](const Path&) {
        if (grouping == 2) {
          write("</g>\n");
        }
      });
  if (grouping == 0) {
    close_element();
  }
}

std::int64_t page_svg(const RenderConf& conf, ByteSink& out, const Path* plist,
                      const imgInfo& info) {
  return page_svg_strokes(conf, out, plist, {}, info);
}

std::int64_t page_svg_strokes(const RenderConf& conf, ByteSink& out, const Path* plist,
                              std::span<const StrokePath> strokes, const imgInfo& info) {
  const transT& t = info.Trans;
  double page_w = t.Bb[0] + info.Lmar + info.Rmar;
  double page_h = info.Tmar + t.Bb[1] + info.Bmar;
  // The group maps path data (traced pixels times Unit, y up) onto the page
  // (y down) with the traced origin at the page box's lower-left corner.
  double origin_x = t.Orig[0] + info.Lmar;
  double origin_y = page_h - t.Orig[1] - info.Bmar;
  double scale_x = t.Scalex / conf.Unit;
  double scale_y = -t.Scaley / conf.Unit;

  std::string head;
  head +=
      "<?xml version=\"1.0\" standalone=\"no\"?>\n"
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n"
      " \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n"
      "<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\n"
      " width=\"";
  append_fixed(head, page_w, 0);
  head += "px\" height=\"";
  append_fixed(head, page_h, 0);
  head += "px\" viewBox=\"0 0 ";
  append_fixed(head, page_w, 6);
  head += ' ';
  append_fixed(head, page_h, 6);
  head +=
      "\"\n"
      " preserveAspectRatio=\"xMidYMid meet\">\n"
      "<metadata>\n"
      "Created by arvelin (based on kestrum ";
  head += kEngineVersion;
  head +=
      "), written by the Kestrum authors, ported by the Arvelin authors 2026\n"
      "</metadata>\n"
      "<g transform=\"";
  // A NaN origin differs from 0 and is written.
  if (origin_x != 0 || origin_y != 0) {
    head += "translate(";
    append_fixed(head, origin_x, 6);
    head += ',';
    append_fixed(head, origin_y, 6);
    head += ") ";
  }
  if (conf.Angle != 0) {
    head += "rotate(";
    append_fixed(head, -conf.Angle, 2);
    head += ") ";
  }
  head += "scale(";
  append_fixed(head, scale_x, 6);
  head += ',';
  append_fixed(head, scale_y, 6);
  head += ")\"\n";
  std::string hex = format_hex6(conf.Color);
  head += "fill=\"#" + hex + "\" stroke=\"#" + hex + "\" stroke-width=\"";
  append_fixed(head, 0.5 * conf.Unit, 6);
  head += "\" stroke-linejoin=\"round\">\n";

  svgContext ctx(conf, out);
  ctx.write(head);
  if (conf.Opaque) {
    ctx.write_paths_opaque(plist);
  } else {
    ctx.write_paths_transparent(plist);
  }
  ctx.write_strokes(strokes);
  ctx.write("</g>\n</svg>\n");
  ctx.flush();
  return 0;
}

}  // namespace arvelin::detail
