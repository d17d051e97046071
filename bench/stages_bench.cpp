// The stages of a run, one benchmark each, on generated pictures: a scanned-looking text
// page (2480 x 3508 and a half-size one), line art of thick strokes, one large filled
// shape, and a 1024 x 1024 logo of seven flat colours on transparency. Every input is
// built once, deterministically, and shared by the benchmarks that read it.
//
// All timings are wall-clock, since the colour branch and the whole-file runs use the
// worker pool. Throughput counts pixels of the picture being worked on.

#include <benchmark/benchmark.h>
#include <spng.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/dark_pixels.h"
#include "arvelin/image.h"
#include "arvelin/path.h"
#include "arvelin/render.h"
#include "arvelin/sink.h"
#include "arvelin/trace.h"
#include "colour/layer_tracing.h"
#include "colour/morphology.h"
#include "colour/separation.h"
#include "decompose/decompose.h"
#include "fitting/path_pipeline.h"
#include "flags.h"
#include "messages.h"
#include "run_context.h"
#include "trace/trace_driver.h"
#include "trace_file.h"
#include "worker_pool.h"

namespace {

using arvelin::image::Image;
using arvelin::image::Kind;

// ---------------------------------------------------------------------------
// Deterministic picture generation

// xorshift64*: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545f4914f6cdd1dULL;
  }
  // Uniform integer in [lo, hi].
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Uniform in [lo, hi), from the top 53 bits.
  double real(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1.0p-53);
  }

 private:
  std::uint64_t state_;
};

// Shapes are signed distance functions: negative inside, in pixels. Coverage of a pixel
// is its centre's distance ramped over one pixel, which gives anti-aliased edges.
using Sdf = std::function<double(double, double)>;

double coverage(double sd) {
  return std::clamp(0.5 - sd, 0.0, 1.0);
}

double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0;
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

Sdf capsule(double ax, double ay, double bx, double by, double thickness) {
  return [=](double x, double y) { return segmentDistance(x, y, ax, ay, bx, by) - thickness / 2; };
}

Sdf disc(double cx, double cy, double r) {
  return [=](double x, double y) { return std::hypot(x - cx, y - cy) - r; };
}

// An elliptical ring; the distance is scaled from the unit circle, close enough near
// the outline for coverage.
Sdf ring(double cx, double cy, double rx, double ry, double thickness) {
  return [=](double x, double y) {
    const double d = (std::hypot((x - cx) / rx, (y - cy) / ry) - 1) * std::min(rx, ry);
    return std::abs(d) - thickness / 2;
  };
}

Sdf box(double cx, double cy, double hx, double hy, double radius) {
  return [=](double x, double y) {
    const double qx = std::abs(x - cx) - (hx - radius);
    const double qy = std::abs(y - cy) - (hy - radius);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) -
           radius;
  };
}

Sdf unite(std::vector<Sdf> parts) {
  return [parts = std::move(parts)](double x, double y) {
    double d = 1e300;
    for (const Sdf& p : parts) d = std::min(d, p(x, y));
    return d;
  };
}

Sdf intersect(Sdf a, Sdf b) {
  return [a = std::move(a), b = std::move(b)](double x, double y) {
    return std::max(a(x, y), b(x, y));
  };
}

// Ink coverage 0..255 per pixel; painting keeps the darker value.
struct InkCanvas {
  std::int64_t width;
  std::int64_t height;
  std::vector<std::uint8_t> ink;

  InkCanvas(std::int64_t w, std::int64_t h)
      : width(w), height(h), ink(static_cast<std::size_t>(w * h), 0) {}

  void paint(const Sdf& shape, double x0, double y0, double x1, double y1) {
    const auto xa = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(x0)) - 2);
    const auto ya = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(y0)) - 2);
    const auto xb = std::min<std::int64_t>(width, static_cast<std::int64_t>(std::ceil(x1)) + 2);
    const auto yb = std::min<std::int64_t>(height, static_cast<std::int64_t>(std::ceil(y1)) + 2);
    for (std::int64_t y = ya; y < yb; ++y) {
      for (std::int64_t x = xa; x < xb; ++x) {
        const double c =
            coverage(shape(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5));
        auto& dst = ink[static_cast<std::size_t>(y * width + x)];
        dst = std::max(dst, static_cast<std::uint8_t>(std::lround(c * 255)));
      }
    }
  }

  // Black ink on white paper, 8-bit grey.
  Image toGray() const {
    Image img = arvelin::image::MakeImage(Kind::Gray, width, height);
    for (std::size_t i = 0; i < ink.size(); ++i) {
      img.Pix[i] = static_cast<std::uint8_t>(255 - ink[i]);
    }
    return img;
  }
};

// One glyph-like blob at pen position (x, baseline): bowls with holes, stems, arches,
// diagonals and dots, in proportions of a 10-point face at the page's resolution.
double drawGlyph(InkCanvas& canvas, Rng& rng, double x, double baseline, double scale) {
  const double t = 3.4 * scale;
  const double xh = 21 * scale;
  const double asc = 30 * scale;
  const double w = static_cast<double>(rng.range(14, 22)) * scale;
  const double cx = x + w / 2;
  const double cy = baseline - xh / 2;
  const double rx = w / 2 - t / 2;
  const double ry = xh / 2 - t / 2;
  const double left = x + t / 2;
  const double right = x + w - t / 2;

  std::vector<Sdf> parts;
  switch (rng.range(0, 9)) {
    case 0:  // o
      parts.push_back(ring(cx, cy, rx, ry, t));
      break;
    case 1:  // b
      parts.push_back(ring(cx, cy, rx, ry, t));
      parts.push_back(capsule(left, baseline, left, baseline - asc, t));
      break;
    case 2:  // d
      parts.push_back(ring(cx, cy, rx, ry, t));
      parts.push_back(capsule(right, baseline, right, baseline - asc, t));
      break;
    case 3:  // l, narrow
      canvas.paint(capsule(x + t, baseline, x + t, baseline - asc, t), x, baseline - asc - t,
                   x + 2 * t, baseline + t);
      return x + 2 * t + 3 * scale;
    case 4:  // i, narrow
      parts.push_back(capsule(x + t, baseline, x + t, baseline - xh, t));
      parts.push_back(disc(x + t, baseline - xh - 7 * scale, t * 0.7));
      canvas.paint(unite(std::move(parts)), x, baseline - asc - t, x + 2 * t, baseline + t);
      return x + 2 * t + 3 * scale;
    case 5:  // v
      parts.push_back(capsule(left, baseline - xh, cx, baseline, t));
      parts.push_back(capsule(cx, baseline, right, baseline - xh, t));
      break;
    case 6:  // e
      parts.push_back(ring(cx, cy, rx, ry, t));
      parts.push_back(capsule(left, cy, right, cy, t * 0.8));
      break;
    case 7:  // n: a stem and an arch, no hole
      parts.push_back(capsule(left, baseline, left, baseline - xh, t));
      parts.push_back(capsule(right, baseline, right, cy, t));
      parts.push_back(
          intersect(ring(cx, cy, rx, ry, t), [cy](double, double py) { return py - cy; }));
      break;
    case 8:  // x
      parts.push_back(capsule(left, baseline - xh, right, baseline, t));
      parts.push_back(capsule(left, baseline, right, baseline - xh, t));
      break;
    default:  // p
      parts.push_back(ring(cx, cy, rx, ry, t));
      parts.push_back(capsule(left, baseline - xh, left, baseline + 9 * scale, t));
      break;
  }
  canvas.paint(unite(std::move(parts)), x - t, baseline - asc - t, x + w + t,
               baseline + 10 * scale + t);
  return x + w + 3 * scale;
}

// A page of text: words of glyphs on lines, paragraphs ending in
// short lines, and some dust specks a scanner would pick up.
Image makeTextPage(std::int64_t width, std::int64_t height, double scale, std::uint64_t seed) {
  InkCanvas canvas(width, height);
  Rng rng(seed);
  const double margin = 236 * scale;
  const double pitch = 50 * scale;
  const double lineEnd = static_cast<double>(width) - margin;
  for (double baseline = margin + 30 * scale; baseline < static_cast<double>(height) - margin;
       baseline += pitch) {
    if (rng.range(0, 11) == 0) continue;  // paragraph break
    const double end =
        rng.range(0, 7) == 0 ? margin + (lineEnd - margin) * rng.real(0.2, 0.8) : lineEnd;
    double x = margin;
    while (x < end - 30 * scale) {
      const std::int64_t letters = rng.range(1, 9);
      for (std::int64_t k = 0; k < letters && x < end; ++k) {
        x = drawGlyph(canvas, rng, x, baseline, scale);
      }
      x += 12 * scale;
    }
  }
  const std::int64_t specks = static_cast<std::int64_t>(600 * scale * scale);
  for (std::int64_t i = 0; i < specks; ++i) {
    const double sx = rng.real(0, static_cast<double>(width));
    const double sy = rng.real(0, static_cast<double>(height));
    const double r = rng.real(0.4, 1.6);
    canvas.paint(disc(sx, sy, r), sx - r, sy - r, sx + r, sy + r);
  }
  return canvas.toGray();
}

// Line art: thick strokes wandering over the sheet and rings of varied size.
Image makeLineArt(std::int64_t size, std::uint64_t seed) {
  InkCanvas canvas(size, size);
  Rng rng(seed);
  const auto s = static_cast<double>(size);
  for (int stroke = 0; stroke < 140; ++stroke) {
    double x = rng.real(0, s);
    double y = rng.real(0, s);
    const double t = rng.real(3, 10);
    double heading = rng.real(0, 6.283185307179586);
    const std::int64_t segments = rng.range(3, 10);
    for (std::int64_t k = 0; k < segments; ++k) {
      heading += rng.real(-1.2, 1.2);
      const double len = rng.real(30, 220);
      const double nx = std::clamp(x + len * std::cos(heading), 0.0, s);
      const double ny = std::clamp(y + len * std::sin(heading), 0.0, s);
      canvas.paint(capsule(x, y, nx, ny, t), std::min(x, nx) - t, std::min(y, ny) - t,
                   std::max(x, nx) + t, std::max(y, ny) + t);
      x = nx;
      y = ny;
    }
  }
  for (int k = 0; k < 40; ++k) {
    const double cx = rng.real(0, s);
    const double cy = rng.real(0, s);
    const double r = rng.real(25, 300);
    const double t = rng.real(3, 9);
    canvas.paint(ring(cx, cy, r, r * rng.real(0.6, 1.0), t), cx - r - t, cy - r - t, cx + r + t,
                 cy + r + t);
  }
  return canvas.toGray();
}

// One large solid blob with a wavy outline, most of the sheet black.
std::unique_ptr<arvelin::Bitmap> makeFilledShape(std::int64_t size) {
  auto bm = arvelin::NewBitmap(size, size);
  const double c = static_cast<double>(size) / 2;
  const double r0 = static_cast<double>(size) * 0.42;
  for (std::int64_t y = 0; y < size; ++y) {
    for (std::int64_t x = 0; x < size; ++x) {
      const double dx = static_cast<double>(x) + 0.5 - c;
      const double dy = static_cast<double>(y) + 0.5 - c;
      const double a = std::atan2(dy, dx);
      const double r = r0 * (1 + 0.08 * std::sin(7 * a) + 0.05 * std::cos(3 * a));
      if (std::hypot(dx, dy) <= r) bm->Put(x, y, true);
    }
  }
  return bm;
}

struct LogoShape {
  Sdf shape;
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
};

// A mark of seven flat colours on transparency, with a line of dark lettering: each
// opaque pixel takes the colour of the topmost shape covering its centre, and only the
// outline against the background is anti-aliased (in alpha).
Image makeLogo(std::int64_t size) {
  const double k = static_cast<double>(size) / 1024;
  std::vector<LogoShape> shapes;
  shapes.push_back({ring(512 * k, 400 * k, 300 * k, 300 * k, 60 * k), 0x1f, 0x4e, 0x9a});
  shapes.push_back({disc(512 * k, 400 * k, 170 * k), 0xe8, 0x4a, 0x27});
  {
    // An upward triangle as the intersection of three half-planes.
    const double cx = 512 * k;
    const double cy = 420 * k;
    const double r = 120 * k;
    Sdf tri = [=](double x, double y) {
      double d = -1e300;
      for (int i = 0; i < 3; ++i) {
        const double a = -1.5707963267948966 + i * 2.0943951023931953 + 1.0471975511965976;
        d = std::max(d, (x - cx) * std::cos(a) + (y - cy) * std::sin(a) - r / 2);
      }
      return d;
    };
    shapes.push_back({tri, 0xf5, 0xb8, 0x00});
  }
  shapes.push_back({unite({capsule(250 * k, 650 * k, 420 * k, 480 * k, 46 * k),
                           capsule(774 * k, 650 * k, 604 * k, 480 * k, 46 * k)}),
                    0x2e, 0xa0, 0x5a});
  {
    std::vector<Sdf> dots;
    for (int i = 0; i < 8; ++i) {
      const double a = i * 0.7853981633974483 + 0.39269908169872414;
      dots.push_back(disc((512 + 375 * std::cos(a)) * k, (400 + 375 * std::sin(a)) * k, 28 * k));
    }
    shapes.push_back({unite(std::move(dots)), 0x8e, 0x44, 0xad});
  }
  shapes.push_back({box(512 * k, 790 * k, 380 * k, 34 * k, 20 * k), 0x00, 0xa6, 0xb5});
  {
    // Lettering: a row of capitals built from strokes and bowls.
    std::vector<Sdf> strokes;
    Rng rng(77);
    double x = 170 * k;
    const double base = 950 * k;
    const double t = 11 * k;
    while (x < 850 * k) {
      const double w = rng.real(28, 46) * k;
      const double h = 60 * k;
      switch (rng.range(0, 3)) {
        case 0:
          strokes.push_back(ring(x + w / 2, base - h / 2, w / 2 - t / 2, h / 2 - t / 2, t));
          break;
        case 1:
          strokes.push_back(capsule(x, base, x + w / 2, base - h, t));
          strokes.push_back(capsule(x + w / 2, base - h, x + w, base, t));
          strokes.push_back(capsule(x + w / 4, base - h / 3, x + 3 * w / 4, base - h / 3, t));
          break;
        case 2:
          strokes.push_back(capsule(x, base, x, base - h, t));
          strokes.push_back(capsule(x, base - h, x + w, base - h, t));
          strokes.push_back(capsule(x, base - h / 2, x + w * 0.8, base - h / 2, t));
          break;
        default:
          strokes.push_back(capsule(x, base, x, base - h, t));
          strokes.push_back(capsule(x + w, base, x + w, base - h, t));
          strokes.push_back(capsule(x, base - h, x + w, base, t));
          break;
      }
      x += w + 18 * k;
    }
    shapes.push_back({unite(std::move(strokes)), 0x22, 0x22, 0x2a});
  }

  Image img = arvelin::image::MakeImage(Kind::NRGBA, size, size);
  for (std::int64_t y = 0; y < size; ++y) {
    for (std::int64_t x = 0; x < size; ++x) {
      const double px = static_cast<double>(x) + 0.5;
      const double py = static_cast<double>(y) + 0.5;
      double nearest = 1e300;
      const LogoShape* pick = nullptr;
      const LogoShape* top = nullptr;
      for (const LogoShape& s : shapes) {
        const double d = s.shape(px, py);
        if (d < nearest) {
          nearest = d;
          pick = &s;
        }
        if (d <= 0) top = &s;
      }
      const double alpha = coverage(nearest);
      if (alpha <= 0) continue;
      if (top != nullptr) pick = top;
      std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
      p[0] = pick->r;
      p[1] = pick->g;
      p[2] = pick->b;
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return img;
}

// ---------------------------------------------------------------------------
// Encoders for the decoder benchmarks

std::vector<std::uint8_t> encodePng(const Image& img) {
  std::uint8_t colorType = 0;
  if (img.kind == Kind::Gray) {
    colorType = SPNG_COLOR_TYPE_GRAYSCALE;
  } else if (img.kind == Kind::NRGBA) {
    colorType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  } else {
    throw std::invalid_argument("encodePng: unsupported kind");
  }
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) throw std::bad_alloc();
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(img.Width);
  ihdr.height = static_cast<std::uint32_t>(img.Height);
  ihdr.bit_depth = 8;
  ihdr.color_type = colorType;
  int err = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (err == 0) err = spng_set_ihdr(ctx.get(), &ihdr);
  if (err == 0) {
    err = spng_encode_image(ctx.get(), img.Pix.data(), img.Pix.size(), SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  }
  if (err != 0) throw std::runtime_error(std::string("png encoding: ") + spng_strerror(err));
  std::size_t len = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (buf == nullptr || err != 0) {
    throw std::runtime_error(std::string("png buffer: ") + spng_strerror(err));
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buf);
  std::vector<std::uint8_t> out(bytes, bytes + len);
  std::free(buf);  // the buffer is the caller's, made with the default allocator
  return out;
}

void putLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = (v >> (8 * i)) & 0xff;
}

// A 24-bit bottom-up BMP with the 40-byte info header; transparent pixels of an NRGBA
// image are composited over white.
std::vector<std::uint8_t> encodeBmp24(const Image& img) {
  const std::int64_t w = img.Width;
  const std::int64_t h = img.Height;
  const std::int64_t rowBytes = (w * 3 + 3) / 4 * 4;
  const std::size_t headers = 14 + 40;
  std::vector<std::uint8_t> out(headers + static_cast<std::size_t>(rowBytes * h), 0);
  out[0] = 'B';
  out[1] = 'M';
  putLe(out, 2, static_cast<std::uint32_t>(out.size()), 4);
  putLe(out, 10, headers, 4);
  putLe(out, 14, 40, 4);
  putLe(out, 18, static_cast<std::uint32_t>(w), 4);
  putLe(out, 22, static_cast<std::uint32_t>(h), 4);
  putLe(out, 26, 1, 2);
  putLe(out, 28, 24, 2);
  putLe(out, 34, static_cast<std::uint32_t>(rowBytes * h), 4);
  putLe(out, 38, 11811, 4);  // 300 dpi
  putLe(out, 42, 11811, 4);
  for (std::int64_t y = 0; y < h; ++y) {
    std::uint8_t* row = out.data() + headers + static_cast<std::size_t>((h - 1 - y) * rowBytes);
    for (std::int64_t x = 0; x < w; ++x) {
      const std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
      std::uint8_t rgb[3];
      if (img.kind == Kind::Gray) {
        rgb[0] = rgb[1] = rgb[2] = p[0];
      } else {
        for (int c = 0; c < 3; ++c) {
          rgb[c] = static_cast<std::uint8_t>((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255);
        }
      }
      row[x * 3 + 0] = rgb[2];
      row[x * 3 + 1] = rgb[1];
      row[x * 3 + 2] = rgb[0];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Cached inputs

constexpr std::int64_t kPageWidth = 2480;
constexpr std::int64_t kPageHeight = 3508;
constexpr std::int64_t kLineArtSize = 2048;
constexpr std::int64_t kFilledSize = 2048;
constexpr std::int64_t kLogoSize = 1024;
constexpr double kBlackLevel = 0.5;

const Image& pageImage() {
  static const Image img = makeTextPage(kPageWidth, kPageHeight, 1.0, 1);
  return img;
}
const Image& halfPageImage() {
  static const Image img = makeTextPage(kPageWidth / 2, kPageHeight / 2, 0.5, 2);
  return img;
}
const Image& lineArtImage() {
  static const Image img = makeLineArt(kLineArtSize, 3);
  return img;
}
const Image& logoImage() {
  static const Image img = makeLogo(kLogoSize);
  return img;
}

const std::vector<std::uint8_t>& pagePng() {
  static const auto bytes = encodePng(pageImage());
  return bytes;
}
const std::vector<std::uint8_t>& halfPagePng() {
  static const auto bytes = encodePng(halfPageImage());
  return bytes;
}
const std::vector<std::uint8_t>& logoPng() {
  static const auto bytes = encodePng(logoImage());
  return bytes;
}
const std::vector<std::uint8_t>& pageBmp() {
  static const auto bytes = encodeBmp24(pageImage());
  return bytes;
}
const std::vector<std::uint8_t>& logoBmp() {
  static const auto bytes = encodeBmp24(logoImage());
  return bytes;
}

// The logo as the BMP decoder gives it (opaque, kind RGBA).
const Image& logoOnWhite() {
  static const Image img = [] {
    auto decoded = arvelin::image::DecodeBmp(logoBmp());
    if (!decoded.ok()) throw std::runtime_error("bmp: " + decoded.error.Message());
    return std::move(decoded.image);
  }();
  return img;
}

// The tool's threshold: the dark-pixel test at the default black level.
std::unique_ptr<arvelin::Bitmap> threshold(const Image& img) {
  return arvelin::BitmapFromImage(
      img, [](const arvelin::image::Color16& c) { return arvelin::isDark(c, kBlackLevel); });
}

const arvelin::Bitmap& pageBitmap() {
  static const auto bm = threshold(pageImage());
  return *bm;
}
const arvelin::Bitmap& lineArtBitmap() {
  static const auto bm = threshold(lineArtImage());
  return *bm;
}
const arvelin::Bitmap& filledBitmap() {
  static const auto bm = makeFilledShape(kFilledSize);
  return *bm;
}

enum Picture : std::int64_t { kPage, kLineArt, kFilled };

const arvelin::Bitmap& bitmapOf(std::int64_t picture) {
  switch (picture) {
    case kPage:
      return pageBitmap();
    case kLineArt:
      return lineArtBitmap();
    default:
      return filledBitmap();
  }
}

const char* nameOf(std::int64_t picture) {
  switch (picture) {
    case kPage:
      return "page";
    case kLineArt:
      return "line_art";
    default:
      return "filled";
  }
}

const arvelin::PathList& tracedPaths(std::int64_t picture) {
  static arvelin::PathList traced[3];
  static bool done[3] = {};
  const auto i = static_cast<std::size_t>(picture);
  if (!done[i]) {
    const arvelin::Config cfg = arvelin::DefaultConfig();
    arvelin::TraceResult r = arvelin::Trace(bitmapOf(picture), &cfg);
    if (r.error) throw std::runtime_error("trace: " + r.error.Message());
    traced[i] = std::move(r.paths);
    done[i] = true;
  }
  return traced[i];
}

std::int64_t pixels(const arvelin::Bitmap& bm) {
  return bm.W * bm.H;
}
std::int64_t pixels(const Image& img) {
  return img.Width * img.Height;
}

std::int64_t countPaths(const arvelin::PathList& list) {
  std::int64_t n = 0;
  for ([[maybe_unused]] const arvelin::Path& p : list) ++n;
  return n;
}

std::int64_t countSegments(const arvelin::PathList& list) {
  std::int64_t n = 0;
  for (const arvelin::Path& p : list) n += p.Curve.N;
  return n;
}

const arvelin::tool::Printer& printer() {
  static const arvelin::tool::Printer english(arvelin::tool::Language::English);
  return english;
}

arvelin::tool::Flags colourFlags() {
  arvelin::tool::Flags flags;
  flags.color = true;
  return flags;
}

// ---------------------------------------------------------------------------
// Decoding

void decodeRun(benchmark::State& state, const std::vector<std::uint8_t>& bytes,
               arvelin::image::DecodeResult (*decode)(std::span<const std::uint8_t>)) {
  std::int64_t px = 0;
  for (auto _ : state) {
    arvelin::image::DecodeResult r = decode(bytes);
    if (!r.ok()) {
      state.SkipWithError(r.error.Message().c_str());
      return;
    }
    px = r.image.Width * r.image.Height;
    benchmark::DoNotOptimize(r.image.Pix.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.SetItemsProcessed(state.iterations() * px);
  state.counters["input_KiB"] = static_cast<double>(bytes.size()) / 1024;
}

void BM_DecodePngGrayPage(benchmark::State& state) {
  decodeRun(state, pagePng(), arvelin::image::DecodePng);
}
BENCHMARK(BM_DecodePngGrayPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePngGrayHalfPage(benchmark::State& state) {
  decodeRun(state, halfPagePng(), arvelin::image::DecodePng);
}
BENCHMARK(BM_DecodePngGrayHalfPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePngRgbaLogo(benchmark::State& state) {
  decodeRun(state, logoPng(), arvelin::image::DecodePng);
}
BENCHMARK(BM_DecodePngRgbaLogo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeBmp24Page(benchmark::State& state) {
  decodeRun(state, pageBmp(), arvelin::image::DecodeBmp);
}
BENCHMARK(BM_DecodeBmp24Page)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeBmp24Logo(benchmark::State& state) {
  decodeRun(state, logoBmp(), arvelin::image::DecodeBmp);
}
BENCHMARK(BM_DecodeBmp24Logo)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Thresholding

void thresholdRun(benchmark::State& state, const Image& img, bool toolTest) {
  for (auto _ : state) {
    auto bm = toolTest ? threshold(img) : arvelin::BitmapFromImage(img);
    if (!bm) {
      state.SkipWithError("out of memory");
      return;
    }
    benchmark::DoNotOptimize(bm->Map.data());
  }
  state.SetItemsProcessed(state.iterations() * pixels(img));
}

// The tool's dark-pixel test on a grey page (what a monochrome run does).
void BM_ThresholdGrayPage(benchmark::State& state) {
  thresholdRun(state, pageImage(), true);
}
BENCHMARK(BM_ThresholdGrayPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's default test, without a callback, for comparison.
void BM_ThresholdGrayPageDefault(benchmark::State& state) {
  thresholdRun(state, pageImage(), false);
}
BENCHMARK(BM_ThresholdGrayPageDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the monochrome branch does: the PNG decoded row by row straight into the bitmap of
// its dark pixels (decoding and thresholding in one, the raster never held whole).
void BM_DecodeDarkBitmapPage(benchmark::State& state) {
  const auto& png = pagePng();
  for (auto _ : state) {
    arvelin::DarkBitmap dark = arvelin::DecodeDarkBitmap(png, kBlackLevel);
    if (!dark.bitmap) state.SkipWithError(dark.error.Message().c_str());
    benchmark::DoNotOptimize(dark.bitmap.get());
  }
  state.SetItemsProcessed(state.iterations() * kPageWidth * kPageHeight);
}
BENCHMARK(BM_DecodeDarkBitmapPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// RGBA with straight alpha, as a PNG decodes.
void BM_ThresholdNrgbaLogo(benchmark::State& state) {
  thresholdRun(state, logoImage(), true);
}
BENCHMARK(BM_ThresholdNrgbaLogo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opaque RGBA, as a 24-bit BMP decodes.
void BM_ThresholdRgbaLogo(benchmark::State& state) {
  thresholdRun(state, logoOnWhite(), true);
}
BENCHMARK(BM_ThresholdRgbaLogo)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Decomposition, curve fitting, the whole trace and SVG writing

void BM_Decompose(benchmark::State& state) {
  const arvelin::Bitmap& bm = bitmapOf(state.range(0));
  state.SetLabel(nameOf(state.range(0)));
  const arvelin::Config cfg = arvelin::DefaultConfig();
  std::int64_t paths = 0;
  for (auto _ : state) {
    arvelin::PathList list;
    if (arvelin::detail::bm_to_pathlist(bm, list, cfg, nullptr) != 0) {
      state.SkipWithError("decomposition ran out of memory");
      return;
    }
    paths = countPaths(list);
    benchmark::DoNotOptimize(paths);
  }
  state.SetItemsProcessed(state.iterations() * pixels(bm));
  state.counters["paths"] = static_cast<double>(paths);
}
BENCHMARK(BM_Decompose)
    ->Arg(kPage)
    ->Arg(kLineArt)
    ->Arg(kFilled)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every fitting stage over a decomposed path list; the decomposition (and freeing the
// previous list) happens with the clock stopped.
void BM_FitCurves(benchmark::State& state) {
  const arvelin::Bitmap& bm = bitmapOf(state.range(0));
  state.SetLabel(nameOf(state.range(0)));
  const arvelin::Config cfg = arvelin::DefaultConfig();
  arvelin::PathList list;
  for (auto _ : state) {
    state.PauseTiming();
    list = arvelin::PathList();
    const int decomposed = arvelin::detail::bm_to_pathlist(bm, list, cfg, nullptr);
    state.ResumeTiming();
    if (decomposed != 0 || arvelin::detail::process_path(list.head(), cfg, nullptr) != 0) {
      state.SkipWithError("curve fitting ran out of memory");
      return;
    }
    benchmark::DoNotOptimize(list.head());
  }
  state.SetItemsProcessed(state.iterations() * pixels(bm));
  state.counters["paths"] = static_cast<double>(countPaths(list));
  state.counters["segments"] = static_cast<double>(countSegments(list));
}
BENCHMARK(BM_FitCurves)
    ->Arg(kPage)
    ->Arg(kLineArt)
    ->Arg(kFilled)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Decomposition and fitting together, through the public entry.
void BM_Trace(benchmark::State& state) {
  const arvelin::Bitmap& bm = bitmapOf(state.range(0));
  state.SetLabel(nameOf(state.range(0)));
  const arvelin::Config cfg = arvelin::DefaultConfig();
  std::int64_t segments = 0;
  for (auto _ : state) {
    arvelin::TraceResult r = arvelin::Trace(bm, &cfg);
    if (r.error) {
      state.SkipWithError(r.error.Message().c_str());
      return;
    }
    segments = countSegments(r.paths);
    benchmark::DoNotOptimize(segments);
  }
  state.SetItemsProcessed(state.iterations() * pixels(bm));
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_Trace)
    ->Arg(kPage)
    ->Arg(kLineArt)
    ->Arg(kFilled)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RenderSvg(benchmark::State& state) {
  const arvelin::Bitmap& bm = bitmapOf(state.range(0));
  const arvelin::PathList& paths = tracedPaths(state.range(0));
  state.SetLabel(nameOf(state.range(0)));
  const arvelin::RenderConf conf = arvelin::NewRenderConf();
  std::size_t written = 0;
  for (auto _ : state) {
    arvelin::StringSink sink;
    if (arvelin::Error err = arvelin::Render("svg", conf, sink, paths.head(), bm.W, bm.H)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    written = sink.text.size();
    benchmark::DoNotOptimize(sink.text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(written));
  state.SetItemsProcessed(state.iterations() * pixels(bm));
  state.counters["segments"] = static_cast<double>(countSegments(paths));
  state.counters["output_KiB"] = static_cast<double>(written) / 1024;
}
BENCHMARK(BM_RenderSvg)
    ->Arg(kPage)
    ->Arg(kLineArt)
    ->Arg(kFilled)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Colour layers and morphology

void BM_ClusterColorsLogo(benchmark::State& state) {
  const Image& img = logoImage();
  std::size_t clusters = 0;
  for (auto _ : state) {
    arvelin::ClusterResult r = arvelin::clusterColors(img);
    if (r.error) {
      state.SkipWithError(r.error.Message().c_str());
      return;
    }
    clusters = r.keys.size();
    benchmark::DoNotOptimize(r.keys.data());
  }
  state.SetItemsProcessed(state.iterations() * pixels(img));
  state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(BM_ClusterColorsLogo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clustering plus sorting every pixel into its layer's bitmap.
void BM_BuildLayersLogo(benchmark::State& state) {
  const Image& img = logoImage();
  std::size_t layers = 0;
  for (auto _ : state) {
    arvelin::LayerSet set = arvelin::buildLayers(img, arvelin::ColourConf{});
    if (set.error) {
      state.SkipWithError(set.error.Message().c_str());
      return;
    }
    layers = set.layers.size();
    benchmark::DoNotOptimize(set.layers.data());
  }
  state.SetItemsProcessed(state.iterations() * pixels(img));
  state.counters["layers"] = static_cast<double>(layers);
}
BENCHMARK(BM_BuildLayersLogo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Closing and tracing every layer on the worker pool; the layers are rebuilt with the
// clock stopped, since tracing consumes them.
void BM_TraceLayersLogo(benchmark::State& state) {
  const Image& img = logoImage();
  const arvelin::ColourConf colour;
  const arvelin::Config cfg = arvelin::DefaultConfig();
  arvelin::LayerSet set;
  for (auto _ : state) {
    state.PauseTiming();
    set = arvelin::buildLayers(img, colour);
    state.ResumeTiming();
    if (set.error) {
      state.SkipWithError(set.error.Message().c_str());
      return;
    }
    const std::int64_t reference =
        set.silhouetteArea > 0 ? set.silhouetteArea : img.Width * img.Height;
    if (arvelin::Error err =
            arvelin::traceLayers(set.layers, reference, img.Width, img.Height, cfg, colour)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(set.layers.data());
  }
  state.SetItemsProcessed(state.iterations() * pixels(img));
  state.counters["layers"] = static_cast<double>(set.layers.size());
  state.counters["threads"] = static_cast<double>(arvelin::tool::poolSize());
}
BENCHMARK(BM_TraceLayersLogo)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole colour branch from the decoded image: layers, closing, tracing and the
// stacked document, written to the null device.
void BM_ColorBranchLogo(benchmark::State& state) {
  const Image& img = logoImage();
  const arvelin::tool::RunContext run = arvelin::tool::makeRunContext(colourFlags(), printer());
  for (auto _ : state) {
    arvelin::Result<arvelin::Drawing> traced = arvelin::TraceImage(img, run.options);
    arvelin::Error err = traced.error();
    if (!err) err = arvelin::tool::writeDocument(run, "/dev/null", "logo.png", traced.value());
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * pixels(img));
}
BENCHMARK(BM_ColorBranchLogo)->Unit(benchmark::kMillisecond)->UseRealTime();

void morphologyRun(benchmark::State& state,
                   void (*pass)(const arvelin::Bitmap&, arvelin::Bitmap&)) {
  const arvelin::Bitmap& src = state.range(0) == 0 ? pageBitmap() : lineArtBitmap();
  state.SetLabel(state.range(0) == 0 ? "page" : "line_art");
  auto dst = arvelin::NewBitmap(src.W, src.H);
  for (auto _ : state) {
    pass(src, *dst);
    benchmark::DoNotOptimize(dst->Map.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels(src));
}

void BM_Dilate(benchmark::State& state) {
  morphologyRun(state, arvelin::dilateBitmap);
}
BENCHMARK(BM_Dilate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Erode(benchmark::State& state) {
  morphologyRun(state, arvelin::erodeBitmap);
}
BENCHMARK(BM_Erode)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Whole files: read, decode, threshold or separate, trace and write (to the null device)

class MemoryFile {
 public:
  explicit MemoryFile(const std::vector<std::uint8_t>& bytes)
      : fd_(memfd_create("stages_bench_input", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("writing the input failed");
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int rewound() const {
    ::lseek(fd_, 0, SEEK_SET);
    return fd_;
  }

 private:
  int fd_;
};

void processRun(benchmark::State& state, const std::vector<std::uint8_t>& bytes,
                const std::string& name, const arvelin::tool::Flags& flags, std::int64_t px) {
  const MemoryFile input(bytes);
  const arvelin::tool::RunContext run = arvelin::tool::makeRunContext(flags, printer());
  for (auto _ : state) {
    if (arvelin::Error err = arvelin::tool::traceFile(run, "/dev/null", name, input.rewound())) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.SetItemsProcessed(state.iterations() * px);
}

void BM_ProcessPageMono(benchmark::State& state) {
  processRun(state, pagePng(), "page.png", arvelin::tool::Flags{}, pixels(pageImage()));
}
BENCHMARK(BM_ProcessPageMono)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessLogoColor(benchmark::State& state) {
  processRun(state, logoPng(), "logo.png", colourFlags(), pixels(logoImage()));
}
BENCHMARK(BM_ProcessLogoColor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
