// make_bench_images [--large] OUTDIR: writes the benchmark inputs.
//
//   page.png      an A4 text page as a 300 dpi greyscale scan (paper tone, noise, dust)
//   lineart.png   a 2000 x 2000 anti-aliased black line drawing on white
//   logo.png      a 1024 x 1024 RGBA logo in exactly 7 flat colours on transparency
//   poster.png    the logo drawn 3000 x 3000
//   icons/        200 small flat icons of 2 to 4 colours, in RGBA, RGB and palette PNGs
//   noise.png     2000 x 2000 pixels of random black and white, half of each
//   strip.png     a one-pixel checkerboard of 100,000 x 10 (a few hundred bytes of PNG)
//   checker.png   a one-pixel checkerboard of 4000 x 4000
//   sheet.png     with --large only: 16 copies of the page tiled 4 x 4, a 9920 x 14032
//                 (139-megapixel) scan, where memory that grows with the picture shows
//                 over what every run costs
//   noise1000.png, noise4000.png, noise8000.png
//                 with --large only: random noise as noise.png at 1, 16 and 64 megapixels
//   spiral8001.png  with --large only: a one-pixel-wide black square spiral with one-pixel
//                 gaps on 8001 x 8001 white, whose outline is a single path of 64 million
//                 points
//
// make_bench_images --one noise|spiral SIZE FILE writes one such picture of SIZE x SIZE.
//
// Every run writes the same bytes: randomness comes from fixed seeds, and the geometry uses
// only integer arithmetic and plain double arithmetic (no maths library calls beyond floor,
// ceil and sqrt, which IEEE 754 pins down exactly), so no platform library can change a pixel.

#include <spng.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Random numbers

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  // splitmix64
  std::uint64_t next() {
    state_ += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi]; the modulo bias is far too small to matter here.
  int between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Uniform in [0, 1), from the top 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  bool chance(int percent) { return between(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

// ---------------------------------------------------------------------------------------
// Geometry

constexpr double kPi = 3.14159265358979323846;

struct Vec2 {
  double x = 0;
  double y = 0;
};

Vec2 operator+(Vec2 a, Vec2 b) {
  return {a.x + b.x, a.y + b.y};
}
Vec2 operator-(Vec2 a, Vec2 b) {
  return {a.x - b.x, a.y - b.y};
}
Vec2 operator*(Vec2 a, double s) {
  return {a.x * s, a.y * s};
}
double dot(Vec2 a, Vec2 b) {
  return a.x * b.x + a.y * b.y;
}
// Rotates p by the angle whose unit vector is r.
Vec2 rotate(Vec2 p, Vec2 r) {
  return {p.x * r.x - p.y * r.y, p.x * r.y + p.y * r.x};
}

// (cos a, sin a) from the power series on a quarter of the angle and two angle doublings,
// so the bits do not depend on the maths library.
Vec2 unit_vector(double angle) {
  const double turns = std::floor(angle / (2 * kPi) + 0.5);
  const double x = (angle - turns * (2 * kPi)) / 4;  // |x| <= pi / 4
  const double x2 = x * x;
  double s = 0;
  double c = 0;
  double term_s = x;
  double term_c = 1;
  for (int n = 1; n <= 10; ++n) {
    s += term_s;
    c += term_c;
    term_s = -term_s * x2 / ((2.0 * n) * (2.0 * n + 1));
    term_c = -term_c * x2 / ((2.0 * n - 1) * (2.0 * n));
  }
  for (int i = 0; i < 2; ++i) {
    const double doubled_s = 2 * s * c;
    c = c * c - s * s;
    s = doubled_s;
  }
  return {c, s};
}

double radians(double degrees) {
  return degrees * kPi / 180;
}

struct Box {
  double x0, y0, x1, y1;
};

// Points of a closed curve end with a copy of the first point.
std::vector<Vec2> ellipse_points(Vec2 centre, double rx, double ry, double rotation, int n) {
  const Vec2 r = unit_vector(rotation);
  std::vector<Vec2> points;
  for (int i = 0; i <= n; ++i) {
    const Vec2 u = unit_vector(2 * kPi * (i % n) / n);
    points.push_back(centre + rotate({u.x * rx, u.y * ry}, r));
  }
  return points;
}

std::vector<Vec2> star_points(Vec2 centre, double outer, double inner, int spikes,
                              double rotation) {
  std::vector<Vec2> points;
  for (int i = 0; i <= 2 * spikes; ++i) {
    const Vec2 u = unit_vector(rotation + kPi * (i % (2 * spikes)) / spikes);
    points.push_back(centre + u * (i % 2 == 0 ? outer : inner));
  }
  return points;
}

std::vector<Vec2> bezier_points(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, int n) {
  std::vector<Vec2> points;
  for (int i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const double u = 1 - t;
    points.push_back(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) +
                     p3 * (t * t * t));
  }
  return points;
}

// ---------------------------------------------------------------------------------------
// Surfaces. A surface has sample points at ((sx + 0.5) / scale, (sy + 0.5) / scale) in pixel
// coordinates, and shapes mark the samples they contain.

// Anti-aliased drawing: 4 x 4 samples per pixel, one bit each; a pixel's ink is the share of
// its samples that are set. Shapes drawn in one mask merge without seams.
class CoverageMask {
 public:
  static constexpr int kScale = 4;

  CoverageMask(int width, int height)
      : width_(width),
        height_(height),
        words_per_row_((width * kScale + 63) / 64),
        words_(static_cast<std::size_t>(words_per_row_) * height * kScale, 0) {}

  int width() const { return width_; }
  int height() const { return height_; }
  int scale() const { return kScale; }
  int samples_wide() const { return width_ * kScale; }
  int samples_high() const { return height_ * kScale; }

  void plot(int sx, int sy) {
    words_[static_cast<std::size_t>(sy) * words_per_row_ + sx / 64] |= std::uint64_t{1}
                                                                       << (sx % 64);
  }

  // Set samples of pixel (x, y), 0 to 16. A pixel's 4 samples of a row never straddle words.
  int coverage(int x, int y) const {
    const int sx = x * kScale;
    const std::size_t word = static_cast<std::size_t>(y * kScale) * words_per_row_ + sx / 64;
    int n = 0;
    for (int row = 0; row < kScale; ++row) {
      const std::uint64_t bits = words_[word + static_cast<std::size_t>(row) * words_per_row_];
      n += std::popcount((bits >> (sx % 64)) & 0xf);
    }
    return n;
  }

 private:
  int width_;
  int height_;
  int words_per_row_;
  std::vector<std::uint64_t> words_;
};

// Hard-edged drawing: one sample per pixel holding a colour label; label 0 is the background.
// Shapes are given in units of 1 / scale pixels, so that one drawing can be made at any size.
class LabelCanvas {
 public:
  LabelCanvas(int width, int height, double scale = 1)
      : width_(width),
        height_(height),
        scale_(scale),
        labels_(static_cast<std::size_t>(width) * height, 0) {}

  int width() const { return width_; }
  int height() const { return height_; }
  double scale() const { return scale_; }
  int samples_wide() const { return width_; }
  int samples_high() const { return height_; }

  void set_ink(std::uint8_t label) { ink_ = label; }
  void plot(int sx, int sy) { labels_[static_cast<std::size_t>(sy) * width_ + sx] = ink_; }
  std::uint8_t at(int x, int y) const { return labels_[static_cast<std::size_t>(y) * width_ + x]; }

 private:
  int width_;
  int height_;
  double scale_;
  std::uint8_t ink_ = 1;
  std::vector<std::uint8_t> labels_;
};

int clamp_to_samples(double v, int limit) {
  return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
}

// Marks every sample inside `box` (pixel coordinates) for which inside(point) holds. Only the
// box is visited, which keeps small shapes on large images cheap.
template <typename Surface, typename Inside>
void fill_where(Surface& surface, Box box, Inside inside) {
  const double s = surface.scale();
  const double step = 1.0 / s;  // exact where the scale is a power of two
  const int sx0 = clamp_to_samples(std::floor(box.x0 * s), surface.samples_wide());
  const int sx1 = clamp_to_samples(std::ceil(box.x1 * s), surface.samples_wide());
  const int sy0 = clamp_to_samples(std::floor(box.y0 * s), surface.samples_high());
  const int sy1 = clamp_to_samples(std::ceil(box.y1 * s), surface.samples_high());
  for (int sy = sy0; sy < sy1; ++sy) {
    const double y = (sy + 0.5) * step;
    for (int sx = sx0; sx < sx1; ++sx) {
      if (inside(Vec2{(sx + 0.5) * step, y})) {
        surface.plot(sx, sy);
      }
    }
  }
}

// All points within `radius` of the segment ab: a stroke segment with round ends.
template <typename Surface>
void fill_capsule(Surface& surface, Vec2 a, Vec2 b, double radius) {
  const Vec2 d = b - a;
  const double length2 = dot(d, d);
  const double r2 = radius * radius;
  const Box box{std::min(a.x, b.x) - radius, std::min(a.y, b.y) - radius,
                std::max(a.x, b.x) + radius, std::max(a.y, b.y) + radius};
  fill_where(surface, box, [&](Vec2 p) {
    const Vec2 ap = p - a;
    const double t = length2 > 0 ? std::clamp(dot(ap, d) / length2, 0.0, 1.0) : 0.0;
    const Vec2 off = ap - d * t;
    return dot(off, off) <= r2;
  });
}

template <typename Surface>
void fill_disc(Surface& surface, Vec2 centre, double radius) {
  fill_capsule(surface, centre, centre, radius);
}

template <typename Surface>
void fill_ring(Surface& surface, Vec2 centre, double inner, double outer) {
  const Box box{centre.x - outer, centre.y - outer, centre.x + outer, centre.y + outer};
  fill_where(surface, box, [&](Vec2 p) {
    const Vec2 d = p - centre;
    const double r2 = dot(d, d);
    return r2 >= inner * inner && r2 <= outer * outer;
  });
}

// Round joins and caps.
template <typename Surface>
void stroke_polyline(Surface& surface, std::span<const Vec2> points, double width) {
  if (points.size() == 1) {
    fill_disc(surface, points[0], width / 2);
  }
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    fill_capsule(surface, points[i], points[i + 1], width / 2);
  }
}

// Even-odd rule; the points need not repeat the first one at the end.
template <typename Surface>
void fill_polygon(Surface& surface, std::span<const Vec2> points) {
  Box box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (Vec2 p : points) {
    box = {std::min(box.x0, p.x), std::min(box.y0, p.y), std::max(box.x1, p.x),
           std::max(box.y1, p.y)};
  }
  fill_where(surface, box, [&](Vec2 p) {
    bool inside = false;
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      const Vec2 a = points[i];
      const Vec2 b = points[j];
      if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
        inside = !inside;
      }
    }
    return inside;
  });
}

template <typename Surface>
void fill_rounded_rect(Surface& surface, Box rect, double radius) {
  radius = std::min({radius, (rect.x1 - rect.x0) / 2, (rect.y1 - rect.y0) / 2});
  fill_where(surface, rect, [&](Vec2 p) {
    const Vec2 nearest{std::clamp(p.x, rect.x0 + radius, rect.x1 - radius),
                       std::clamp(p.y, rect.y0 + radius, rect.y1 - radius)};
    const Vec2 d = p - nearest;
    return dot(d, d) <= radius * radius;
  });
}

// ---------------------------------------------------------------------------------------
// Stroke font. Each glyph is polylines on a small grid: a point is two digits, x then y, with
// y = 2 the baseline, 6 the x-height, 9 the cap height and 0 the descender line; strokes are
// separated by spaces. A glyph advances by its widest x plus 2; a space is 3 wide.

struct GlyphDef {
  char ch;
  std::string_view strokes;
};

constexpr GlyphDef kGlyphs[] = {
    {'a', "4642 4536160503123243"},
    {'b', "0902 0516364543321203"},
    {'c', "4536160503123243"},
    {'d', "4942 4536160503123243"},
    {'e', "04444536160503123243"},
    {'f', "4839291812 0636"},
    {'g', "4641301001 4536160503123243"},
    {'h', "0902 0516364542"},
    {'i', "0602 0808"},
    {'j', "161100 1818"},
    {'k', "0902 3603 1432"},
    {'l', "090312"},
    {'m', "0602 0516263532 3546566562"},
    {'n', "0602 0516364542"},
    {'o', "123243453616050312"},
    {'p', "0600 0516364543321203"},
    {'q', "4640 4536160503123243"},
    {'r', "0602 0415263645"},
    {'s', "45361605143443321203"},
    {'t', "18132232 0636"},
    {'u', "0603123243 4642"},
    {'v', "062246"},
    {'w', "0612355266"},
    {'x', "0642 0246"},
    {'y', "0622 4610"},
    {'z', "06460242"},
    {'A', "023962 1454"},
    {'B', "02093948473606 3645433202"},
    {'C', "5849190803124253"},
    {'D', "02093957543202"},
    {'E', "59090252 0646"},
    {'F', "590902 0646"},
    {'G', "58491908031242535535"},
    {'H', "0902 5952 0656"},
    {'I', "1912 0929 0222"},
    {'J', "4943321203"},
    {'K', "0902 5904 2652"},
    {'L', "090252"},
    {'M', "0209356962"},
    {'N', "02095259"},
    {'O', "124253584919080312"},
    {'P', "02094958564505"},
    {'Q', "124253584919080312 3451"},
    {'R', "02094958564505 2552"},
    {'S', "584919080716455453421203"},
    {'T', "0969 3932"},
    {'U', "090312425359"},
    {'V', "093269"},
    {'W', "0912365269"},
    {'X', "0952 0259"},
    {'Y', "093669 3632"},
    {'Z', "09590252"},
    {'0', "123243483919080312"},
    {'1', "0819 1912 0222"},
    {'2', "08193948470242"},
    {'3', "08193948473616 364543321203"},
    {'4', "32390444"},
    {'5', "490906364543321203"},
    {'6', "483919080312324345361605"},
    {'7', "094912"},
    {'8', "160708193948473616 1605031232434536"},
    {'9', "031232434839190806153546"},
    {'.', "0202"},
    {',', "1200"},
    {':', "0202 0505"},
    {';', "1515 1200"},
    {'-', "0434"},
    {'(', "29181321"},
    {')', "09181301"},
    {'\'', "0908"},
    {'!', "0904 0202"},
    {'?', "0819394847362624 2222"},
};

constexpr bool glyphs_well_formed() {
  for (const GlyphDef& g : kGlyphs) {
    std::size_t run = 0;
    for (char c : g.strokes) {
      if (c == ' ') {
        if (run == 0 || run % 2 != 0) {
          return false;
        }
        run = 0;
      } else if (c < '0' || c > '9') {
        return false;
      } else {
        ++run;
      }
    }
    if (run == 0 || run % 2 != 0) {
      return false;
    }
  }
  return true;
}
static_assert(glyphs_well_formed(), "every stroke is a run of two-digit points");

constexpr double kSpaceAdvance = 3;
constexpr double kBaselineRow = 2;

const GlyphDef* find_glyph(char c) {
  for (const GlyphDef& g : kGlyphs) {
    if (g.ch == c) {
      return &g;
    }
  }
  return nullptr;
}

double glyph_advance(char c) {
  const GlyphDef* g = find_glyph(c);
  if (g == nullptr) {
    return kSpaceAdvance;
  }
  int widest = 0;
  for (std::size_t i = 0; i < g->strokes.size(); ++i) {
    if (g->strokes[i] != ' ') {
      widest = std::max(widest, g->strokes[i] - '0');
      ++i;  // skip the y digit
    }
  }
  return widest + 2;
}

// Width of the text in grid units, without the gap after the last glyph.
double text_units(std::string_view text) {
  double units = 0;
  for (char c : text) {
    units += glyph_advance(c);
  }
  return text.empty() ? 0 : units - 2;
}

// Maps layout coordinates onto a surface: a rotation about a centre, since a scanned page
// is never quite straight.
struct Placement {
  Vec2 centre;
  Vec2 rotation{1, 0};
  Vec2 apply(Vec2 p) const { return centre + rotate(p - centre, rotation); }
};

struct TextStyle {
  double unit;    // pixels per grid unit
  double stroke;  // stroke width in pixels
};

double text_width(std::string_view text, const TextStyle& style) {
  return text_units(text) * style.unit;
}

// Draws `text` with its baseline starting at `origin` (y grows downwards on the surface).
template <typename Surface>
void draw_text(Surface& surface, std::string_view text, Vec2 origin, const TextStyle& style,
               const Placement& placement = {}) {
  double pen = origin.x;
  std::vector<Vec2> stroke;
  for (char c : text) {
    if (const GlyphDef* g = find_glyph(c)) {
      for (std::string_view rest = g->strokes; !rest.empty();) {
        const std::string_view run = rest.substr(0, rest.find(' '));
        rest.remove_prefix(std::min(run.size() + 1, rest.size()));
        stroke.clear();
        for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
          const double gx = run[i] - '0';
          const double gy = run[i + 1] - '0';
          stroke.push_back(placement.apply(
              {pen + gx * style.unit, origin.y - (gy - kBaselineRow) * style.unit}));
        }
        stroke_polyline(surface, std::span<const Vec2>(stroke), style.stroke);
      }
    }
    pen += glyph_advance(c) * style.unit;
  }
}

// ---------------------------------------------------------------------------------------
// PNG output

struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  std::uint8_t bit_depth = 8;
  std::vector<std::uint8_t> pixels;                  // rows as the PNG stores them
  std::vector<std::array<std::uint8_t, 3>> palette;  // palette images only
  std::vector<std::uint8_t> palette_alpha;           // leading entries; empty = opaque
};

struct SpngCtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

void check_spng(int err, const fs::path& path) {
  if (err != 0) {
    throw std::runtime_error(path.string() + ": " + spng_strerror(err));
  }
}

void write_png(const fs::path& path, const PngImage& img) {
  std::unique_ptr<spng_ctx, SpngCtxFree> owner(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_ctx* ctx = owner.get();
  if (ctx == nullptr) {
    throw std::runtime_error("out of memory");
  }
  check_spng(spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1), path);
  spng_ihdr ihdr{};
  ihdr.width = img.width;
  ihdr.height = img.height;
  ihdr.bit_depth = img.bit_depth;
  ihdr.color_type = img.color_type;
  check_spng(spng_set_ihdr(ctx, &ihdr), path);
  if (!img.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(img.palette.size());
    for (std::size_t i = 0; i < img.palette.size(); ++i) {
      plte.entries[i] = {img.palette[i][0], img.palette[i][1], img.palette[i][2], 0xff};
    }
    check_spng(spng_set_plte(ctx, &plte), path);
  }
  if (!img.palette_alpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(img.palette_alpha.size());
    std::copy(img.palette_alpha.begin(), img.palette_alpha.end(), trns.type3_alpha);
    check_spng(spng_set_trns(ctx, &trns), path);
  }
  check_spng(spng_encode_image(ctx, img.pixels.data(), img.pixels.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE),
             path);
  std::size_t size = 0;
  int err = 0;
  std::unique_ptr<void, decltype(&std::free)> encoded(spng_get_png_buffer(ctx, &size, &err),
                                                      &std::free);
  check_spng(err, path);

  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                          &std::fclose);
  if (!file || std::fwrite(encoded.get(), 1, size, file.get()) != size ||
      std::fclose(file.release()) != 0) {
    throw std::runtime_error(path.string() + ": cannot write the file");
  }
}

// ---------------------------------------------------------------------------------------
// The scanned page

constexpr int kPageWidth = 2480;  // A4 at 300 dpi
constexpr int kPageHeight = 3508;
constexpr double kDpi = 300;

constexpr std::string_view kWords[] = {
    "the",      "of",         "and",      "a",        "to",       "in",          "is",
    "was",      "that",       "for",      "with",     "as",       "by",          "on",
    "from",     "which",      "between",  "measured", "sample",   "values",      "surface",
    "results",  "method",     "field",    "small",    "bodies",   "drift",       "above",
    "below",    "each",       "region",   "water",    "layer",    "grain",       "boundary",
    "quickly",  "observed",   "analysis", "pressure", "velocity", "jagged",      "zone",
    "fixed",    "kept",       "work",     "year",     "survey",   "equal",       "average",
    "vertical", "quartz",     "oxygen",   "mixture",  "however",  "temperature", "several",
    "during",   "experiment", "model",    "error",    "high",     "low",         "flow",
    "wave",     "power",      "density",  "volume",   "chamber",  "typical",     "range",
    "both",     "only",       "thus",     "keyed",    "junction", "hazard",      "sixty",
};

std::string random_word(Rng& rng) {
  constexpr int count = static_cast<int>(std::size(kWords));
  return std::string(kWords[rng.between(0, count - 1)]);
}

std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
  }
  return word;
}

std::string title_words(Rng& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      text += ' ';
    }
    text += capitalised(random_word(rng));
  }
  return text;
}

// Sentences of running text as words (punctuation attached), ready for wrapping.
std::vector<std::string> paragraph_words(Rng& rng, int sentences) {
  std::vector<std::string> words;
  for (int s = 0; s < sentences; ++s) {
    const int length = rng.between(5, 16);
    for (int i = 0; i < length; ++i) {
      std::string word;
      if (i > 0 && rng.chance(4)) {
        word = std::to_string(rng.between(2, 2024));
      } else if (i > 0 && rng.chance(2)) {
        word = std::string(1, '(').append(std::to_string(rng.between(1, 9))).append(1, ')');
      } else {
        word = random_word(rng);
      }
      if (i == 0) {
        word = capitalised(word);
      }
      if (i + 1 == length) {
        word += rng.chance(8) ? "?" : ".";
      } else if (rng.chance(7)) {
        word += rng.chance(80) ? "," : ";";
      }
      words.push_back(word);
    }
  }
  return words;
}

// Greedy line breaking; the first line may be narrower (an indent).
std::vector<std::string> wrap(const std::vector<std::string>& words, double first_width,
                              double width, const TextStyle& style) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : words) {
    const double limit = lines.empty() ? first_width : width;
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && text_width(longer, style) > limit) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

struct Face {
  TextStyle style;
  double line_height;
};

// Cap height is 7 grid units, so one unit is a tenth of the em.
Face face(double points, double weight) {
  const double em = points * kDpi / 72;
  return Face{{em / 10, em / 10 * weight}, em * 1.2};
}

// Paper tone: a gentle, smooth unevenness from values on a coarse grid.
class PaperTone {
 public:
  static constexpr int kCell = 128;

  explicit PaperTone(Rng& rng)
      : columns_(kPageWidth / kCell + 2),
        rows_(kPageHeight / kCell + 2),
        nodes_(static_cast<std::size_t>(columns_) * rows_) {
    for (int& v : nodes_) {
      v = rng.between(238, 248);
    }
  }

  int at(int x, int y) const {
    const int cx = x / kCell, cy = y / kCell;
    const int fx = x % kCell, fy = y % kCell;
    const int top = node(cx, cy) * (kCell - fx) + node(cx + 1, cy) * fx;
    const int bottom = node(cx, cy + 1) * (kCell - fx) + node(cx + 1, cy + 1) * fx;
    return (top * (kCell - fy) + bottom * fy + kCell * kCell / 2) / (kCell * kCell);
  }

 private:
  int node(int cx, int cy) const { return nodes_[static_cast<std::size_t>(cy) * columns_ + cx]; }

  int columns_;
  int rows_;
  std::vector<int> nodes_;
};

PngImage make_page() {
  Rng rng(0x70a6e5ca11ed0001ull);
  CoverageMask mask(kPageWidth, kPageHeight);
  const Placement skew{{kPageWidth / 2.0, kPageHeight / 2.0}, unit_vector(radians(0.2))};

  const double left = 300;
  const double right = kPageWidth - 300;
  const double measure = right - left;
  const Face title = face(24, 1.05);
  const Face heading = face(14, 1.0);
  const Face body = face(10, 0.8);
  const Face note = face(7, 0.85);

  auto line = [&](std::string_view text, double x, double baseline, const Face& f) {
    draw_text(mask, text, {x, baseline}, f.style, skew);
  };
  auto centred = [&](std::string_view text, double baseline, const Face& f) {
    line(text, left + (measure - text_width(text, f.style)) / 2, baseline, f);
  };
  auto rule = [&](double x0, double x1, double y, double width) {
    const std::array<Vec2, 2> ends{skew.apply({x0, y}), skew.apply({x1, y})};
    stroke_polyline(mask, std::span<const Vec2>(ends), width);
  };

  // Footnotes first: they fix how far down the running text may go.
  std::vector<std::string> notes;
  for (int n = 1; n <= 3; ++n) {
    std::vector<std::string> words = paragraph_words(rng, rng.between(1, 2));
    words.insert(words.begin(), std::to_string(n));
    for (const std::string& l : wrap(words, measure, measure, note.style)) {
      notes.push_back(l);
    }
  }
  const double notes_top = kPageHeight - 300 - notes.size() * note.line_height;
  const double text_bottom = notes_top - 2 * body.line_height;

  // Title block.
  double baseline = 300 + 7 * title.style.unit;
  std::string title_text = title_words(rng, 5);
  while (text_width(title_text, title.style) > measure && title_text.find(' ') != title_text.npos) {
    title_text = title_text.substr(0, title_text.rfind(' '));
  }
  centred(title_text, baseline, title);
  baseline += title.line_height;
  const std::string first_author = title_words(rng, 2);
  centred(first_author + " and " + title_words(rng, 2), baseline, body);
  baseline += body.line_height;
  const int day = rng.between(1, 28);
  const std::string month = capitalised(random_word(rng));
  centred(std::to_string(day) + " " + month + " " + std::to_string(rng.between(1951, 1999)),
          baseline, body);
  rule(left + measure / 3, right - measure / 3, baseline + body.line_height * 0.6, 3);
  baseline += body.line_height;

  // Sections until the page is full; the last paragraph runs on to the next page.
  bool full = false;
  for (int section = 1; !full; ++section) {
    baseline += heading.line_height * 1.2;
    if (baseline > text_bottom) {
      break;
    }
    line(std::to_string(section) + " " + title_words(rng, rng.between(1, 3)), left, baseline,
         heading);
    baseline += heading.line_height * 0.3;
    const int paragraphs = rng.between(1, 3);
    for (int p = 0; p < paragraphs && !full; ++p) {
      const double indent = p == 0 ? 0 : 12 * body.style.unit;
      const auto lines =
          wrap(paragraph_words(rng, rng.between(2, 6)), measure - indent, measure, body.style);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        baseline += body.line_height;
        if (baseline > text_bottom) {
          full = true;
          break;
        }
        line(lines[i], left + (i == 0 ? indent : 0), baseline, body);
      }
      baseline += body.line_height * 0.3;
    }
  }

  // Footnote rule, footnotes and the page number.
  rule(left, left + measure * 0.35, notes_top - note.line_height * 0.6, 2.5);
  baseline = notes_top;
  for (const std::string& l : notes) {
    baseline += note.line_height;
    line(l, left, baseline, note);
  }
  centred(std::to_string(rng.between(2, 240)), kPageHeight - 170, body);

  // Dust: specks of one to four pixels anywhere on the glass.
  for (int i = 0; i < 320; ++i) {
    const Vec2 at{rng.uniform(10, kPageWidth - 10), rng.uniform(10, kPageHeight - 10)};
    const int blobs = rng.between(1, 3);
    for (int b = 0; b < blobs; ++b) {
      const Vec2 centre = at + Vec2{rng.uniform(-1, 1), rng.uniform(-1, 1)};
      fill_disc(mask, centre, rng.uniform(0.5, 2));
    }
  }

  // Compose: ink over uneven paper, plus sensor noise.
  const PaperTone paper(rng);
  PngImage img;
  img.width = kPageWidth;
  img.height = kPageHeight;
  img.pixels.resize(static_cast<std::size_t>(kPageWidth) * kPageHeight);
  constexpr int kFull = CoverageMask::kScale * CoverageMask::kScale;
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      const int cover = mask.coverage(x, y);
      const int noise = rng.between(-2, 2);
      const int tone = paper.at(x, y) + noise;
      const int ink = 34 + rng.between(-6, 6);
      const int v = (tone * (kFull - cover) + ink * cover + kFull / 2) / kFull;
      img.pixels[static_cast<std::size_t>(y) * kPageWidth + x] = static_cast<std::uint8_t>(v);
    }
  }
  return img;
}

// ---------------------------------------------------------------------------------------
// The line drawing

constexpr int kLineartSize = 2000;

// The part of the line p + t * d (t in [t0, t1]) inside the box; false when it misses.
bool clip_line(Vec2 p, Vec2 d, Box box, double& t0, double& t1) {
  const double starts[2] = {box.x0 - p.x, box.y0 - p.y};
  const double ends[2] = {box.x1 - p.x, box.y1 - p.y};
  const double dirs[2] = {d.x, d.y};
  for (int axis = 0; axis < 2; ++axis) {
    if (dirs[axis] == 0) {
      if (starts[axis] > 0 || ends[axis] < 0) {
        return false;
      }
      continue;
    }
    double a = starts[axis] / dirs[axis];
    double b = ends[axis] / dirs[axis];
    if (a > b) {
      std::swap(a, b);
    }
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  return t0 < t1;
}

void hatch_box(CoverageMask& mask, Box box, double angle, double spacing, double width) {
  const Vec2 dir = unit_vector(angle);
  const Vec2 normal{-dir.y, dir.x};
  const Vec2 centre{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2};
  const double reach = (box.x1 - box.x0) + (box.y1 - box.y0);
  for (double offset = -reach; offset <= reach; offset += spacing) {
    const Vec2 p = centre + normal * offset;
    double t0 = -reach;
    double t1 = reach;
    if (clip_line(p, dir, box, t0, t1)) {
      const std::array<Vec2, 2> ends{p + dir * t0, p + dir * t1};
      stroke_polyline(mask, std::span<const Vec2>(ends), width);
    }
  }
  const std::array<Vec2, 5> outline{Vec2{box.x0, box.y0}, Vec2{box.x1, box.y0},
                                    Vec2{box.x1, box.y1}, Vec2{box.x0, box.y1},
                                    Vec2{box.x0, box.y0}};
  stroke_polyline(mask, std::span<const Vec2>(outline), width * 2);
}

void hatch_circle(CoverageMask& mask, Vec2 centre, double radius, double angle, double spacing,
                  double width) {
  const Vec2 dir = unit_vector(angle);
  const Vec2 normal{-dir.y, dir.x};
  for (double offset = -radius + spacing / 2; offset < radius; offset += spacing) {
    const double half = std::sqrt(radius * radius - offset * offset);
    const Vec2 mid = centre + normal * offset;
    const std::array<Vec2, 2> ends{mid - dir * half, mid + dir * half};
    stroke_polyline(mask, std::span<const Vec2>(ends), width);
  }
  fill_ring(mask, centre, radius - width, radius + width);
}

// A flange as on a mechanical drawing: rims, bolt holes on a pitch circle, dashed centre lines.
void flange(CoverageMask& mask, Rng& rng, Vec2 c, double radius) {
  const double rim = rng.uniform(4, 10);
  fill_ring(mask, c, radius - rim / 2, radius + rim / 2);
  fill_ring(mask, c, radius * 0.42 - 2, radius * 0.42 + 2);
  const int bolts = rng.between(5, 10);
  const double bolt = rng.uniform(8, 15);
  for (int i = 0; i < bolts; ++i) {
    const Vec2 at = c + unit_vector(2 * kPi * i / bolts) * (radius * 0.72);
    fill_ring(mask, at, bolt - 1.5, bolt + 1.5);
  }
  const double reach = radius + 40;
  for (int axis = 0; axis < 2; ++axis) {
    const Vec2 dir = axis == 0 ? Vec2{1, 0} : Vec2{0, 1};
    for (double t = -reach; t < reach; t += 42) {
      const std::array<Vec2, 2> dash{c + dir * t, c + dir * std::min(t + 28, reach)};
      stroke_polyline(mask, std::span<const Vec2>(dash), 2);
    }
  }
}

Vec2 random_point(Rng& rng, double margin) {
  return {rng.uniform(margin, kLineartSize - margin), rng.uniform(margin, kLineartSize - margin)};
}

Vec2 inside_frame(Vec2 p) {
  return {std::clamp(p.x, 70.0, kLineartSize - 70.0), std::clamp(p.y, 70.0, kLineartSize - 70.0)};
}

PngImage make_lineart() {
  Rng rng(0x11e0a7700000002ull);
  CoverageMask mask(kLineartSize, kLineartSize);
  const double far = kLineartSize - 40;
  const std::array<Vec2, 5> frame{Vec2{40, 40}, Vec2{far, 40}, Vec2{far, far}, Vec2{40, far},
                                  Vec2{40, 40}};
  stroke_polyline(mask, std::span<const Vec2>(frame), 8);

  // Draws take their random numbers in separate statements: the order in which a call's
  // arguments are evaluated is up to the compiler, and must not change the picture.
  for (int i = 0; i < 6; ++i) {
    const Vec2 c = random_point(rng, 260);
    flange(mask, rng, c, rng.uniform(90, 210));
  }
  for (int i = 0; i < 45; ++i) {  // free curves
    // Control points inside the frame keep the whole curve inside it.
    const Vec2 p0 = random_point(rng, 80);
    const Vec2 p3 = inside_frame(p0 + Vec2{rng.uniform(-500, 500), rng.uniform(-500, 500)});
    const Vec2 p1 = inside_frame(p0 + Vec2{rng.uniform(-300, 300), rng.uniform(-300, 300)});
    const Vec2 p2 = inside_frame(p3 + Vec2{rng.uniform(-300, 300), rng.uniform(-300, 300)});
    const auto curve = bezier_points(p0, p1, p2, p3, 48);
    stroke_polyline(mask, std::span<const Vec2>(curve), rng.uniform(2, 12));
  }
  for (int i = 0; i < 30; ++i) {  // ellipses
    const Vec2 c = random_point(rng, 200);
    const double rx = rng.uniform(30, 220);
    const double ry = rng.uniform(20, 140);
    const auto e = ellipse_points(c, rx, ry, rng.uniform(0, kPi), 96);
    stroke_polyline(mask, std::span<const Vec2>(e), rng.uniform(2, 9));
  }
  for (int i = 0; i < 30; ++i) {  // small circles
    const double r = rng.uniform(8, 40);
    const double w = rng.uniform(2, 5);
    fill_ring(mask, random_point(rng, 60), r - w / 2, r + w / 2);
  }
  for (int i = 0; i < 25; ++i) {  // zigzags and random walks
    std::vector<Vec2> walk{random_point(rng, 150)};
    const int steps = rng.between(3, 11);
    for (int s = 0; s < steps; ++s) {
      const Vec2 heading = unit_vector(rng.uniform(0, 2 * kPi));
      walk.push_back(inside_frame(walk.back() + heading * rng.uniform(40, 160)));
    }
    stroke_polyline(mask, std::span<const Vec2>(walk), rng.uniform(2, 10));
  }
  for (int i = 0; i < 9; ++i) {  // filled shapes
    const Vec2 c = random_point(rng, 150);
    const double size = rng.uniform(0, 1);
    const double turn = rng.uniform(0, kPi);
    if (i % 3 == 0) {
      const int spikes = rng.between(5, 8);
      const auto star = star_points(c, 60 + 60 * size, 25 + 25 * size, spikes, turn);
      fill_polygon(mask, std::span<const Vec2>(star));
    } else if (i % 3 == 1) {
      fill_disc(mask, c, 20 + 50 * size);
    } else {
      const auto blob = ellipse_points(c, 40 + 70 * size, 20 + 40 * size, turn, 64);
      fill_polygon(mask, std::span<const Vec2>(blob));
    }
  }
  for (int i = 0; i < 6; ++i) {  // hatched areas
    const double angle = radians(i % 2 == 0 ? 45 : rng.uniform(0, 180));
    const double spacing = rng.uniform(12, 22);
    if (i % 2 == 0) {
      const Vec2 corner = random_point(rng, 300);
      const Box box{corner.x, corner.y, corner.x + rng.uniform(120, 260),
                    corner.y + rng.uniform(100, 220)};
      hatch_box(mask, box, angle, spacing, 2.5);
    } else {
      const Vec2 c = random_point(rng, 200);
      hatch_circle(mask, c, rng.uniform(60, 150), angle, spacing, 2.5);
    }
  }

  PngImage img;
  img.width = kLineartSize;
  img.height = kLineartSize;
  img.pixels.resize(static_cast<std::size_t>(kLineartSize) * kLineartSize);
  constexpr int kFull = CoverageMask::kScale * CoverageMask::kScale;
  for (int y = 0; y < kLineartSize; ++y) {
    for (int x = 0; x < kLineartSize; ++x) {
      const int cover = mask.coverage(x, y);
      img.pixels[static_cast<std::size_t>(y) * kLineartSize + x] =
          static_cast<std::uint8_t>((255 * (kFull - cover) + kFull / 2) / kFull);
    }
  }
  return img;
}

// ---------------------------------------------------------------------------------------
// Flat-colour images: labels painted with hard edges, then mapped to colours.

using Rgb = std::array<std::uint8_t, 3>;

// RGBA with label 0 fully transparent (RGB 0).
PngImage rgba_from_labels(const LabelCanvas& canvas, std::span<const Rgb> colours) {
  PngImage img;
  img.width = static_cast<std::uint32_t>(canvas.width());
  img.height = static_cast<std::uint32_t>(canvas.height());
  img.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const std::uint8_t label = canvas.at(x, y);
      if (label == 0) {
        img.pixels.insert(img.pixels.end(), {0, 0, 0, 0});
      } else {
        const Rgb& c = colours[label - 1];
        img.pixels.insert(img.pixels.end(), {c[0], c[1], c[2], 0xff});
      }
    }
  }
  return img;
}

int labels_in_use(const LabelCanvas& canvas) {
  std::array<bool, 256> seen{};
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      seen[canvas.at(x, y)] = true;
    }
  }
  return static_cast<int>(std::count(seen.begin(), seen.end(), true));
}

// The logo drawn `size` pixels wide; its shapes are laid out on 1024 units.
PngImage make_logo(int size = 1024) {
  constexpr int kSize = 1024;
  enum Label : std::uint8_t { kNavy = 1, kRed, kGold, kTeal, kCream, kCharcoal, kGreen };
  constexpr std::array<Rgb, 7> kColours{
      Rgb{22, 42, 110},   Rgb{214, 48, 49}, Rgb{244, 178, 24}, Rgb{0, 138, 140},
      Rgb{250, 244, 228}, Rgb{48, 48, 52},  Rgb{88, 168, 60},
  };
  LabelCanvas canvas(size, size, static_cast<double>(size) / kSize);
  const Vec2 c{512, 500};

  // Corner tiles behind everything.
  canvas.set_ink(kTeal);
  fill_rounded_rect(canvas, {40, 40, 230, 230}, 40);
  fill_rounded_rect(canvas, {794, 794, 984, 984}, 40);
  canvas.set_ink(kGreen);
  fill_rounded_rect(canvas, {794, 40, 984, 230}, 60);
  fill_rounded_rect(canvas, {40, 794, 230, 984}, 60);

  // Toothed badge: a star of many points behind a ring.
  canvas.set_ink(kRed);
  fill_polygon(canvas, std::span<const Vec2>(star_points(c, 470, 420, 24, 0)));
  canvas.set_ink(kNavy);
  fill_disc(canvas, c, 425);
  canvas.set_ink(kCream);
  fill_disc(canvas, c, 370);
  canvas.set_ink(kNavy);
  fill_ring(canvas, c, 340, 352);

  // A gold star with overlapping discs at its heart.
  canvas.set_ink(kGold);
  fill_polygon(canvas, std::span<const Vec2>(star_points(c, 300, 130, 5, -kPi / 2)));
  const std::array<std::uint8_t, 3> disc_labels{kRed, kTeal, kGreen};
  for (int i = 0; i < 3; ++i) {
    canvas.set_ink(disc_labels[static_cast<std::size_t>(i)]);
    fill_disc(canvas, c + unit_vector(-kPi / 2 + 2 * kPi * i / 3) * 55, 70);
  }
  canvas.set_ink(kCream);
  fill_ring(canvas, c, 20, 30);

  // Name band across the lower part, with letters cut in cream.
  canvas.set_ink(kCharcoal);
  const Box band{130, 650, 894, 800};
  fill_rounded_rect(canvas, band, 50);
  const std::string_view name = "BAOBAB 8";
  const double unit = std::min(12.0, (band.x1 - band.x0 - 100) / text_units(name));
  const TextStyle letters{unit, unit * 1.1};
  const double text_x = (band.x0 + band.x1 - text_units(name) * unit) / 2;
  const double text_baseline = (band.y0 + band.y1 + 7 * unit) / 2;
  canvas.set_ink(kCream);
  draw_text(canvas, name, {text_x, text_baseline}, letters);

  // Crescents between the upper arms of the star: gold discs with a cream bite.
  for (int side = -1; side <= 1; side += 2) {
    const Vec2 at = c + Vec2{side * 150.0, -200};
    canvas.set_ink(kGold);
    fill_disc(canvas, at, 42);
    canvas.set_ink(kCream);
    fill_disc(canvas, at + Vec2{side * 18.0, -12}, 36);
  }

  if (labels_in_use(canvas) != 8) {
    throw std::logic_error("logo: expected 7 colours and transparency");
  }
  return rgba_from_labels(canvas, kColours);
}

// ---------------------------------------------------------------------------------------
// Icons

constexpr int kIconSize = 64;
constexpr int kIconCount = 200;

constexpr std::array<Rgb, 10> kIconInks{
    Rgb{200, 30, 40}, Rgb{30, 90, 200}, Rgb{20, 150, 70}, Rgb{240, 170, 0}, Rgb{120, 40, 160},
    Rgb{20, 20, 20},  Rgb{0, 160, 170}, Rgb{230, 90, 20}, Rgb{90, 60, 30},  Rgb{220, 60, 150},
};
constexpr std::array<Rgb, 4> kIconBackgrounds{Rgb{255, 255, 255}, Rgb{236, 240, 244},
                                              Rgb{252, 246, 220}, Rgb{226, 244, 232}};

// A large plate that most icons stand on.
void icon_plate(LabelCanvas& canvas, Rng& rng) {
  const Vec2 c{32, 32};
  switch (rng.between(0, 3)) {
    case 0:
      fill_disc(canvas, c, rng.uniform(24, 30));
      break;
    case 1: {
      const double margin = rng.uniform(3, 9);
      fill_rounded_rect(canvas, {margin, margin, kIconSize - margin, kIconSize - margin},
                        rng.uniform(2, 14));
      break;
    }
    case 2: {
      const double r = rng.uniform(22, 30);
      fill_ring(canvas, c, r - rng.uniform(5, 9), r);
      break;
    }
    default: {
      const auto corners = star_points(c + Vec2{0, 4}, 30, 15, 3, -kPi / 2);
      const std::array<Vec2, 3> triangle{corners[0], corners[2], corners[4]};
      fill_polygon(canvas, std::span<const Vec2>(triangle));
      break;
    }
  }
}

// A smaller sign near the middle: a letter or digit, bars or a simple shape.
void icon_emblem(LabelCanvas& canvas, Rng& rng) {
  const Vec2 c{32 + rng.uniform(-4, 4), 32 + rng.uniform(-4, 4)};
  const double r = rng.uniform(8, 14);
  switch (rng.between(0, 5)) {
    case 0:
    case 1: {
      constexpr std::string_view kChars = "ABDEHKMNPRSTXZ2345689aeg";
      const std::string_view ch = kChars.substr(
          static_cast<std::size_t>(rng.between(0, static_cast<int>(kChars.size()) - 1)), 1);
      const TextStyle style{rng.uniform(4, 5), rng.uniform(3.5, 5.5)};
      const double x = (kIconSize - text_units(ch) * style.unit) / 2;
      draw_text(canvas, ch, {x, kIconSize / 2.0 + 3.5 * style.unit}, style);
      break;
    }
    case 2: {
      const int bars = rng.between(2, 4);
      const double pitch = 28.0 / bars;
      for (int i = 0; i < bars; ++i) {
        const double x = 18 + pitch * i;
        fill_rounded_rect(canvas, {x, rng.uniform(18, 36), x + pitch * 0.6, 46}, 1.5);
      }
      break;
    }
    case 3:
      fill_disc(canvas, c, r);
      break;
    case 4:
      fill_rounded_rect(canvas, {c.x - r, c.y - r, c.x + r, c.y + r}, rng.uniform(1, r / 2));
      break;
    default: {
      const auto corners = star_points(c, r * 1.2, r / 2, 3, rng.uniform(0, 2 * kPi));
      const std::array<Vec2, 3> triangle{corners[0], corners[2], corners[4]};
      fill_polygon(canvas, std::span<const Vec2>(triangle));
      break;
    }
  }
}

PngImage make_icon(int index) {
  Rng rng(0x1c0115000000000ull + static_cast<std::uint64_t>(index) * 0x9e3779b97f4a7c15ull);
  const int inks = rng.between(1, 3);
  std::array<Rgb, 10> pool = kIconInks;
  for (int i = 0; i < inks; ++i) {  // partial shuffle: distinct inks
    std::swap(pool[static_cast<std::size_t>(i)],
              pool[static_cast<std::size_t>(rng.between(i, static_cast<int>(pool.size()) - 1))]);
  }
  LabelCanvas canvas(kIconSize, kIconSize);
  // A plate (usually) under one emblem per remaining ink; each ink is used exactly once.
  const bool plate = inks > 1 || rng.chance(50);
  for (int s = 0; s < inks; ++s) {
    canvas.set_ink(static_cast<std::uint8_t>(1 + s));
    if (s == 0 && plate) {
      icon_plate(canvas, rng);
    } else {
      icon_emblem(canvas, rng);
    }
  }
  const int in_use = labels_in_use(canvas);
  if (in_use < 2 || in_use > 4) {
    throw std::logic_error(std::string("icon ").append(std::to_string(index)) +
                           ": wrong number of colours");
  }
  const std::span<const Rgb> colours(pool.data(), static_cast<std::size_t>(inks));
  const Rgb background = kIconBackgrounds[static_cast<std::size_t>(rng.between(0, 3))];

  switch (index % 5) {
    case 3: {  // opaque RGB on a background colour
      PngImage img;
      img.width = img.height = kIconSize;
      img.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
      for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
          const std::uint8_t label = canvas.at(x, y);
          const Rgb& c = label == 0 ? background : colours[label - 1];
          img.pixels.insert(img.pixels.end(), c.begin(), c.end());
        }
      }
      return img;
    }
    case 4: {  // palette: every other one 2-bit, every other one with a transparent background
      PngImage img;
      img.width = img.height = kIconSize;
      img.color_type = SPNG_COLOR_TYPE_INDEXED;
      const bool transparent = (index / 5) % 2 == 0;
      img.bit_depth = (index / 10) % 2 == 0 ? 2 : 8;
      img.palette.push_back(transparent ? Rgb{0, 0, 0} : background);
      img.palette.insert(img.palette.end(), colours.begin(), colours.end());
      if (transparent) {
        img.palette_alpha = {0};
      }
      const int per_byte = 8 / img.bit_depth;
      const std::size_t row_bytes = (kIconSize + per_byte - 1) / per_byte;
      img.pixels.assign(row_bytes * kIconSize, 0);
      for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
          const int shift = 8 - img.bit_depth * (x % per_byte + 1);
          img.pixels[row_bytes * y + static_cast<std::size_t>(x / per_byte)] |=
              static_cast<std::uint8_t>(canvas.at(x, y) << shift);
        }
      }
      return img;
    }
    default:
      return rgba_from_labels(canvas, colours);
  }
}

// ---------------------------------------------------------------------------------------
// Hostile pictures: small files that are costly to trace

// A 1-bit greyscale image whose pixel (x, y) is black where `black` says so.
template <typename Black>
PngImage make_bilevel(std::uint32_t width, std::uint32_t height, Black black) {
  PngImage img;
  img.width = width;
  img.height = height;
  img.bit_depth = 1;
  const std::size_t stride = (width + 7) / 8;
  img.pixels.assign(stride * height, 0xff);  // white
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (black(x, y)) {
        img.pixels[y * stride + x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
      }
    }
  }
  return img;
}

PngImage make_checker(std::uint32_t width, std::uint32_t height) {
  return make_bilevel(width, height,
                      [](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 == 0; });
}

PngImage make_noise(std::uint32_t size) {
  Rng rng(0x9015e0000000002full);
  std::uint64_t bits = 0;
  int left = 0;
  return make_bilevel(size, size, [&](std::uint32_t, std::uint32_t) {
    if (left == 0) {
      bits = rng.next();
      left = 64;
    }
    --left;
    bool black = (bits & 1) != 0;
    bits >>= 1;
    return black;
  });
}

// Square rings of black, two pixels apart, each open at its top-left corner and joined
// there to the next ring in: ring d (d even, its distance from the picture's edge) lacks
// the pixel (d, d + 1), and the pixel (d + 1, d + 2) of the white ring between joins it
// to ring d + 2.
PngImage make_spiral(std::uint32_t size) {
  return make_bilevel(size, size, [size](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t d = std::min({x, y, size - 1 - x, size - 1 - y});
    return (d % 2 == 0) != (x == d && y == d + 1);
  });
}

// The page repeated `across` times in each direction.
PngImage tile(const PngImage& page, std::uint32_t across) {
  PngImage sheet = page;
  sheet.width = page.width * across;
  sheet.height = page.height * across;
  sheet.pixels.resize(static_cast<std::size_t>(sheet.width) * sheet.height);
  for (std::uint32_t y = 0; y < sheet.height; ++y) {
    const std::uint8_t* from =
        page.pixels.data() + static_cast<std::size_t>(y % page.height) * page.width;
    std::uint8_t* to = sheet.pixels.data() + static_cast<std::size_t>(y) * sheet.width;
    for (std::uint32_t i = 0; i < across; ++i) {
      std::copy_n(from, page.width, to + static_cast<std::size_t>(i) * page.width);
    }
  }
  return sheet;
}

void make_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    throw std::runtime_error(dir.string() + ": " + ec.message());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--one") {
    const std::string_view kind = argv[2];
    const long size = std::strtol(argv[3], nullptr, 10);
    if ((kind != "noise" && kind != "spiral") || size < 1 || size > 65535) {
      std::fprintf(stderr, "usage: make_bench_images --one noise|spiral SIZE FILE\n");
      return 2;
    }
    try {
      const auto side = static_cast<std::uint32_t>(size);
      write_png(argv[4], kind == "noise" ? make_noise(side) : make_spiral(side));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "make_bench_images: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  const bool large = argc == 3 && std::string_view(argv[1]) == "--large";
  if (argc != 2 && !large) {
    std::fprintf(stderr, "usage: make_bench_images [--large] OUTDIR\n");
    return 2;
  }
  try {
    const fs::path out = argv[argc - 1];
    make_directories(out / "icons");
    const PngImage page = make_page();
    write_png(out / "page.png", page);
    if (large) {
      write_png(out / "sheet.png", tile(page, 4));
      for (const std::uint32_t side : {1000u, 4000u, 8000u}) {
        write_png(out / ("noise" + std::to_string(side) + ".png"), make_noise(side));
      }
      write_png(out / "spiral8001.png", make_spiral(8001));
    }
    write_png(out / "lineart.png", make_lineart());
    write_png(out / "logo.png", make_logo());
    write_png(out / "poster.png", make_logo(3000));
    write_png(out / "noise.png", make_noise(2000));
    write_png(out / "strip.png", make_checker(100000, 10));
    write_png(out / "checker.png", make_checker(4000, 4000));
    for (int i = 0; i < kIconCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "icon_%03d.png", i);
      write_png(out / "icons" / name, make_icon(i));
    }
    std::printf(
        "wrote page.png, lineart.png, logo.png, poster.png, noise.png, strip.png, checker.png%s "
        "and %d "
        "icons to %s\n",
        large ? ", sheet.png, noise1000/4000/8000.png, spiral8001.png" : "", kIconCount,
        out.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_images: %s\n", e.what());
    return 1;
  }
  return 0;
}
