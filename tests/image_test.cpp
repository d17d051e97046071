#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "arvelin/image.h"

// Printing for the test expectations, found by argument lookup.
namespace arvelin::image {
std::ostream& operator<<(std::ostream& os, const Color16& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
std::ostream& operator<<(std::ostream& os, const PaletteEntry& e) {
  return os << "{" << int{e.R} << ", " << int{e.G} << ", " << int{e.B} << ", " << int{e.A} << "}";
}

}  // namespace arvelin::image

namespace {

using arvelin::image::Color16;
using arvelin::image::Decode;
using arvelin::image::DecodeResult;
using arvelin::image::Image;
using arvelin::image::Kind;
using arvelin::image::PaletteEntry;
using Bytes = std::vector<std::uint8_t>;

// A file's bytes served by position, as a file source would serve them, with a log of the
// reads; the read numbered `fail_from` (counting from 0) and every one after it fail.
class TestSource final : public arvelin::image::Source {
 public:
  static constexpr const char* kFailure = "read test.png: Input/output error";

  explicit TestSource(const Bytes& bytes,
                      std::size_t fail_from = std::numeric_limits<std::size_t>::max())
      : bytes_(bytes), fail_from_(fail_from) {}

  std::uint64_t Size() const override { return bytes_.size(); }
  std::string ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    EXPECT_LE(offset + into.size(), bytes_.size());
    reads.push_back(into.size());
    if (reads.size() > fail_from_) {
      return kFailure;
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return {};
  }

  std::vector<std::size_t> reads;  // the length of each read, in order

  std::uint64_t total() const {
    return std::accumulate(reads.begin(), reads.end(), std::uint64_t{});
  }
  std::size_t largest() const {
    return reads.empty() ? 0 : *std::max_element(reads.begin(), reads.end());
  }

 private:
  const Bytes& bytes_;
  std::size_t fail_from_;
};

// Decodes the bytes as held in memory and checks that through a source they give the same
// image or the same error.
DecodeResult decode(const Bytes& b) {
  DecodeResult r = Decode(std::span<const std::uint8_t>(b));
  TestSource source(b);
  const DecodeResult from_source = Decode(source);
  EXPECT_EQ(from_source.error, r.error);
  EXPECT_EQ(from_source.image.kind, r.image.kind);
  EXPECT_EQ(from_source.image.Width, r.image.Width);
  EXPECT_EQ(from_source.image.Height, r.image.Height);
  EXPECT_EQ(from_source.image.Stride, r.image.Stride);
  EXPECT_TRUE(from_source.image.Pix == r.image.Pix);
  EXPECT_TRUE(from_source.image.Palette == r.image.Palette);
  return r;
}

// ---------------------------------------------------------------------------------------------
// A small PNG writer of its own (stored deflate blocks, filter 0), so that the decoder is
// checked against files that do not come from the library it is built on, and so that
// broken files can be made on purpose.

std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) {
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) {
    out.push_back(static_cast<std::uint8_t>(v >> s));
  }
}

void put_chunk(Bytes& out, const char* type, const Bytes& body) {
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put_be32(out, crc32(typed.data(), typed.size()));
}

Bytes zlib_stored(const Bytes& raw) {
  Bytes z = {0x78, 0x01};
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(z, (b << 16) | a);
  return z;
}

int channels(int color_type) {
  switch (color_type) {
    case 0:
    case 3:
      return 1;
    case 4:
      return 2;
    case 2:
      return 3;
    default:
      return 4;
  }
}

struct PngLayout {
  PngLayout(int color_type, int depth, std::uint32_t width, std::uint32_t height,
            std::vector<std::uint16_t> samples, bool interlaced = false, Bytes plte = {},
            Bytes trns = {})
      : color_type(color_type),
        depth(depth),
        width(width),
        height(height),
        samples(std::move(samples)),
        interlaced(interlaced),
        plte(std::move(plte)),
        trns(std::move(trns)) {}

  int color_type;
  int depth;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint16_t> samples;  // row after row, channel after channel
  bool interlaced;
  Bytes plte;  // chunks left out when empty
  Bytes trns;
};

// Packs the scanlines of the pixels whose columns are x0, x0 + dx, ... and rows y0, y0 + dy, ...
void pack_rows(const PngLayout& s, std::uint32_t x0, std::uint32_t y0, std::uint32_t dx,
               std::uint32_t dy, Bytes& raw) {
  const int c = channels(s.color_type);
  for (std::uint32_t y = y0; y < s.height; y += dy) {
    if (x0 >= s.width) {
      return;  // an empty pass has no scanlines at all
    }
    raw.push_back(0);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint32_t x = x0; x < s.width; x += dx) {
      for (int k = 0; k < c; ++k) {
        const std::uint16_t v = s.samples[(std::size_t{y} * s.width + x) * c + k];
        if (s.depth == 16) {
          raw.push_back(static_cast<std::uint8_t>(v >> 8));
          raw.push_back(static_cast<std::uint8_t>(v));
        } else {
          acc = (acc << s.depth) | v;
          bits += s.depth;
          if (bits == 8) {
            raw.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            bits = 0;
          }
        }
      }
    }
    if (bits != 0) {
      raw.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    }
  }
}

Bytes png_signature() {
  return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
}

Bytes ihdr_body(std::uint32_t w, std::uint32_t h, int depth, int color_type, bool interlaced) {
  Bytes b;
  put_be32(b, w);
  put_be32(b, h);
  b.push_back(static_cast<std::uint8_t>(depth));
  b.push_back(static_cast<std::uint8_t>(color_type));
  b.push_back(0);
  b.push_back(0);
  b.push_back(interlaced ? 1 : 0);
  return b;
}

Bytes make_png(const PngLayout& s) {
  Bytes raw;
  if (s.interlaced) {
    constexpr std::array<std::uint32_t, 7> x0 = {0, 4, 0, 2, 0, 1, 0};
    constexpr std::array<std::uint32_t, 7> y0 = {0, 0, 4, 0, 2, 0, 1};
    constexpr std::array<std::uint32_t, 7> dx = {8, 8, 4, 4, 2, 2, 1};
    constexpr std::array<std::uint32_t, 7> dy = {8, 8, 8, 4, 4, 2, 2};
    for (std::size_t p = 0; p < 7; ++p) {
      pack_rows(s, x0[p], y0[p], dx[p], dy[p], raw);
    }
  } else {
    pack_rows(s, 0, 0, 1, 1, raw);
  }
  Bytes out = png_signature();
  put_chunk(out, "IHDR", ihdr_body(s.width, s.height, s.depth, s.color_type, s.interlaced));
  if (!s.plte.empty()) {
    put_chunk(out, "PLTE", s.plte);
  }
  if (!s.trns.empty()) {
    put_chunk(out, "tRNS", s.trns);
  }
  put_chunk(out, "IDAT", zlib_stored(raw));
  put_chunk(out, "IEND", {});
  return out;
}

Bytes be16s(std::initializer_list<std::uint16_t> values) {
  Bytes b;
  for (std::uint16_t v : values) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  return b;
}

// ---------------------------------------------------------------------------------------------
// The image layer on its own.

TEST(ImageView, ColourViewOfEveryKind) {
  struct Case {
    Kind kind;
    Bytes stored;
    Color16 want;
  };
  const Case cases[] = {
      {Kind::Gray, {0x80}, {0x8080, 0x8080, 0x8080, 0xffff}},
      {Kind::Gray16, {0x12, 0x34}, {0x1234, 0x1234, 0x1234, 0xffff}},
      {Kind::RGBA, {10, 20, 30, 40}, {10 * 257, 20 * 257, 30 * 257, 40 * 257}},
      // (200 * 257) * 128 / 255 = 25800.78..., truncated.
      {Kind::NRGBA, {200, 100, 255, 128}, {25800, 12900, 32896, 128 * 257}},
      {Kind::NRGBA, {200, 100, 255, 0}, {0, 0, 0, 0}},
      {Kind::RGBA64,
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
       {0x0102, 0x0304, 0x0506, 0x0708}},
      // 40000 * 30000 / 65535 = 18310.82...
      {Kind::NRGBA64, {0x9c, 0x40, 0xff, 0xff, 0x00, 0x01, 0x75, 0x30}, {18310, 30000, 0, 30000}},
  };
  for (const Case& c : cases) {
    Image img = arvelin::image::MakeImage(c.kind, 2, 1);
    std::copy(c.stored.begin(), c.stored.end(),
              img.Pix.begin() + static_cast<std::ptrdiff_t>(img.Offset(1, 0)));
    EXPECT_EQ(img.At(1, 0), c.want) << "kind " << static_cast<int>(c.kind);
  }
}

TEST(ImageView, PaletteEntriesAndOutsidePositions) {
  EXPECT_EQ(arvelin::image::PaletteColor({1, 2, 3, 255}), (Color16{257, 514, 771, 0xffff}));
  EXPECT_EQ(arvelin::image::PaletteColor({255, 128, 0, 128}),
            (Color16{0xffff * 128 / 255, (128 * 257) * 128 / 255, 0, 128 * 257}));

  Image img = arvelin::image::MakeImage(Kind::Paletted, 2, 2);
  img.MinX = 10;
  img.MinY = 20;
  img.Palette = {{0, 0, 0, 255}, {9, 8, 7, 255}};
  img.Pix[img.Offset(11, 21)] = 1;
  EXPECT_EQ(img.Offset(11, 21), 3u);
  EXPECT_EQ(img.At(11, 21), (Color16{9 * 257, 8 * 257, 7 * 257, 0xffff}));
  for (auto [x, y] : {std::pair{9, 20}, {10, 19}, {12, 20}, {10, 22}}) {
    EXPECT_EQ(img.At(x, y), Color16{}) << x << "," << y;
  }
}

TEST(ImageView, MakeImage) {
  Image img = arvelin::image::MakeImage(Kind::NRGBA64, 3, 2);
  EXPECT_EQ(img.Stride, 24);
  EXPECT_EQ(img.Pix.size(), 48u);
  EXPECT_EQ(img.MaxX(), 3);
  EXPECT_EQ(arvelin::image::MakeImage(Kind::Gray, 0, 7).Pix.size(), 0u);
  EXPECT_THROW(arvelin::image::MakeImage(Kind::Gray, -1, 1), std::invalid_argument);
  EXPECT_THROW(arvelin::image::MakeImage(Kind::RGBA64, INT64_MAX / 4, 1), std::bad_alloc);
}

TEST(Decode, ChoosesByTheSignature) {
  EXPECT_EQ(decode({}).error, "image: unknown format");
  EXPECT_EQ(decode({'G', 'I', 'F', '8', '9', 'a', 0, 0}).error, "image: unknown format");
  EXPECT_EQ(decode({0x89, 'P', 'N', 'G'}).error, "image: unknown format");
  EXPECT_EQ(decode({'B'}).error, "image: unknown format");
  // The right signature with nothing behind it is the decoder's business.
  EXPECT_EQ(decode({'B', 'M'}).error.rfind("bmp: ", 0), 0u);
  EXPECT_EQ(decode(png_signature()).error.rfind("png: ", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// PNG

struct PngCase {
  const char* name;
  PngLayout layout;
  Kind kind;
  Bytes pix;
  std::vector<PaletteEntry> palette;
};

std::vector<PngCase> png_cases() {
  const Bytes rgb_key = be16s({10, 20, 30});
  return {
      {"grey1",
       {0, 1, 10, 1, {0, 1, 1, 0, 1, 0, 0, 1, 1, 0}},
       Kind::Gray,
       {0, 255, 255, 0, 255, 0, 0, 255, 255, 0},
       {}},
      {"grey2", {0, 2, 5, 1, {0, 1, 2, 3, 1}}, Kind::Gray, {0, 0x55, 0xaa, 0xff, 0x55}, {}},
      {"grey4", {0, 4, 3, 1, {0, 7, 15}}, Kind::Gray, {0, 0x77, 0xff}, {}},
      {"grey8", {0, 8, 2, 2, {0, 127, 128, 255}}, Kind::Gray, {0, 127, 128, 255}, {}},
      {"grey16", {0, 16, 2, 1, {0x1234, 0xfedc}}, Kind::Gray16, {0x12, 0x34, 0xfe, 0xdc}, {}},
      // The key 2 is matched on the 2-bit sample, not on the widened 0xaa.
      {"grey2 trns",
       {0, 2, 3, 1, {2, 3, 0}, false, {}, be16s({2})},
       Kind::NRGBA,
       {0xaa, 0xaa, 0xaa, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0xff},
       {}},
      {"grey4 trns key compared with the stored sample",
       {0, 4, 2, 1, {10, 0xa}, false, {}, be16s({0xaa})},
       Kind::NRGBA,
       {0xaa, 0xaa, 0xaa, 0xff, 0xaa, 0xaa, 0xaa, 0xff},
       {}},
      {"grey8 trns",
       {0, 8, 2, 1, {7, 8}, false, {}, be16s({7})},
       Kind::NRGBA,
       {7, 7, 7, 0, 8, 8, 8, 0xff},
       {}},
      {"grey16 trns",
       {0, 16, 2, 1, {0x0102, 0x0304}, false, {}, be16s({0x0304})},
       Kind::NRGBA64,
       {1, 2, 1, 2, 1, 2, 0xff, 0xff, 3, 4, 3, 4, 3, 4, 0, 0},
       {}},
      {"rgb8", {2, 8, 2, 1, {1, 2, 3, 4, 5, 6}}, Kind::RGBA, {1, 2, 3, 255, 4, 5, 6, 255}, {}},
      {"rgb8 trns",
       {2, 8, 3, 1, {10, 20, 30, 10, 20, 31, 30, 20, 10}, false, {}, rgb_key},
       Kind::NRGBA,
       {10, 20, 30, 0, 10, 20, 31, 255, 30, 20, 10, 255},
       {}},
      {"rgb16",
       {2, 16, 1, 1, {0x0102, 0x0304, 0x0506}},
       Kind::RGBA64,
       {1, 2, 3, 4, 5, 6, 0xff, 0xff},
       {}},
      {"rgb16 trns",
       {2, 16, 2, 1, {10, 20, 30, 10, 20, 29}, false, {}, rgb_key},
       Kind::NRGBA64,
       {0, 10, 0, 20, 0, 30, 0, 0, 0, 10, 0, 20, 0, 29, 0xff, 0xff},
       {}},
      {"palette1",
       {3, 1, 9, 1, {1, 0, 0, 0, 0, 0, 0, 0, 1}, false, Bytes{1, 2, 3, 4, 5, 6}},
       Kind::Paletted,
       {1, 0, 0, 0, 0, 0, 0, 0, 1},
       {{1, 2, 3, 255}, {4, 5, 6, 255}}},
      {"palette2",
       {3, 2, 4, 1, {3, 2, 1, 0}, false, Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
       Kind::Paletted,
       {3, 2, 1, 0},
       {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}}},
      // tRNS covers only the first entry; index 2 lies past the palette.
      {"palette4 trns",
       {3, 4, 3, 1, {0, 1, 2}, false, Bytes{9, 9, 9, 8, 8, 8}, Bytes{100}},
       Kind::Paletted,
       {0, 1, 2},
       {{9, 9, 9, 100}, {8, 8, 8, 255}, {0, 0, 0, 255}}},
      {"palette8 past the end",
       {3, 8, 2, 1, {0, 5}, false, Bytes{7, 7, 7}},
       Kind::Paletted,
       {0, 5},
       {{7, 7, 7, 255},
        {0, 0, 0, 255},
        {0, 0, 0, 255},
        {0, 0, 0, 255},
        {0, 0, 0, 255},
        {0, 0, 0, 255}}},
      {"grey alpha8",
       {4, 8, 2, 1, {50, 60, 70, 80}},
       Kind::NRGBA,
       {50, 50, 50, 60, 70, 70, 70, 80},
       {}},
      {"grey alpha16",
       {4, 16, 1, 1, {0x0102, 0x0304}},
       Kind::NRGBA64,
       {1, 2, 1, 2, 1, 2, 3, 4},
       {}},
      {"rgba8", {6, 8, 1, 1, {1, 2, 3, 4}}, Kind::NRGBA, {1, 2, 3, 4}, {}},
      {"rgba16",
       {6, 16, 1, 1, {0x0102, 0x0304, 0x0506, 0x0708}},
       Kind::NRGBA64,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {}},
  };
}

TEST(DecodePng, EveryColourTypeAndDepth) {
  for (const PngCase& c : png_cases()) {
    SCOPED_TRACE(c.name);
    const DecodeResult r = decode(make_png(c.layout));
    ASSERT_TRUE(r.ok()) << r.error;
    const Image& img = r.image;
    EXPECT_EQ(img.kind, c.kind);
    EXPECT_EQ(img.MinX, 0);
    EXPECT_EQ(img.MinY, 0);
    EXPECT_EQ(img.Width, c.layout.width);
    EXPECT_EQ(img.Height, c.layout.height);
    EXPECT_EQ(img.Stride, img.Width * static_cast<std::int64_t>(BytesPerPixel(img.kind)));
    EXPECT_EQ(img.Pix, c.pix);
    EXPECT_EQ(img.Palette, c.palette);
  }
}

TEST(DecodePng, ColourViewsOfDecodedPixels) {
  // Grey with a tRNS key: the keyed pixel is fully transparent, the other opaque grey.
  DecodeResult r = decode(make_png({0, 8, 2, 1, {7, 8}, false, {}, be16s({7})}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.image.At(0, 0), Color16{});
  EXPECT_EQ(r.image.At(1, 0), (Color16{8 * 257, 8 * 257, 8 * 257, 0xffff}));

  r = decode(make_png({6, 16, 1, 1, {40000, 65535, 0, 30000}}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.image.At(0, 0), (Color16{18310, 30000, 0, 30000}));

  r = decode(make_png({3, 8, 2, 1, {0, 1}, false, Bytes{255, 0, 0, 0, 0, 255}, Bytes{0x80}}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.image.At(0, 0), (Color16{0xffff * 128 / 255, 0, 0, 0x8080}));
  EXPECT_EQ(r.image.At(1, 0), (Color16{0, 0, 0xffff, 0xffff}));
}

// Adam7 spreads pixels over seven passes; a decoded interlaced file must equal the same
// pixels stored plainly, for every layout and for sizes where some passes are empty.
TEST(DecodePng, InterlacedEqualsPlain) {
  std::mt19937 rng(7);
  const std::pair<int, int> layouts[] = {{0, 1}, {0, 2},  {0, 4},  {0, 8}, {0, 16},
                                         {2, 8}, {2, 16}, {3, 1},  {3, 2}, {3, 4},
                                         {3, 8}, {4, 8},  {4, 16}, {6, 8}, {6, 16}};
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {3, 2}, {11, 9}, {17, 5}};
  for (auto [color_type, depth] : layouts) {
    for (auto [w, h] : sizes) {
      SCOPED_TRACE(testing::Message()
                   << "type " << color_type << " depth " << depth << " size " << w << "x" << h);
      PngLayout s{color_type, depth, w, h, {}};
      const std::uint32_t max = depth == 16 ? 0xffff : (1u << depth) - 1;
      s.samples.resize(std::size_t{w} * h * channels(color_type));
      for (auto& v : s.samples) {
        v = static_cast<std::uint16_t>(rng() % (max + 1));
      }
      if (color_type == 3) {
        s.plte = Bytes(3 * (std::size_t{1} << depth), 0);
        for (auto& v : s.plte) {
          v = static_cast<std::uint8_t>(rng());
        }
      }
      if (color_type == 0) {
        s.trns = be16s({s.samples[0]});  // at least one keyed pixel
      }
      const DecodeResult plain = decode(make_png(s));
      s.interlaced = true;
      const DecodeResult laced = decode(make_png(s));
      ASSERT_TRUE(plain.ok()) << plain.error;
      ASSERT_TRUE(laced.ok()) << laced.error;
      EXPECT_EQ(laced.image.kind, plain.image.kind);
      EXPECT_EQ(laced.image.Pix, plain.image.Pix);
      EXPECT_EQ(laced.image.Palette, plain.image.Palette);
    }
  }
}

// A sink that keeps only one row buffer, as a streaming consumer does, and copies each
// finished row aside.
class RowCopies final : public arvelin::image::RowSink {
 public:
  Image header;
  std::vector<Bytes> rows;
  std::vector<std::int64_t> order;

  void Start(const Image& h) override {
    header = h;
    rows.assign(static_cast<std::size_t>(h.Height), {});
    buffer_.assign(static_cast<std::size_t>(h.Stride), 0xee);
  }
  std::uint8_t* RowBuffer(std::int64_t) override {
    std::fill(buffer_.begin(), buffer_.end(), 0xee);  // stale bytes must all be overwritten
    return buffer_.data();
  }
  void RowDone(std::int64_t y) override {
    rows[static_cast<std::size_t>(y)] = buffer_;
    order.push_back(y);
  }

 private:
  Bytes buffer_;
};

// Row by row, from memory and from a source, the file gives the rows of its decoded image,
// top row first, each once; the header carries the stored palette.
void expect_rows_of_decoded_image(const Bytes& file) {
  const DecodeResult whole = decode(file);
  ASSERT_TRUE(whole.ok()) << whole.error;
  for (const bool from_source : {false, true}) {
    SCOPED_TRACE(from_source ? "from a source" : "from memory");
    RowCopies sink;
    TestSource source(file);
    ASSERT_EQ(from_source ? arvelin::image::DecodeRows(source, sink)
                          : arvelin::image::DecodeRows(file, sink),
              "");
    EXPECT_EQ(sink.header.kind, whole.image.kind);
    EXPECT_EQ(sink.header.Stride, whole.image.Stride);
    ASSERT_EQ(sink.rows.size(), static_cast<std::size_t>(whole.image.Height));
    for (std::size_t y = 0; y < sink.rows.size(); ++y) {
      EXPECT_EQ(sink.order[y], static_cast<std::int64_t>(y));
      const auto* row = whole.image.Pix.data() + y * static_cast<std::size_t>(whole.image.Stride);
      EXPECT_EQ(sink.rows[y], Bytes(row, row + whole.image.Stride));
    }
    // The decoded image extends the palette to its largest index; the rows do not need it.
    const auto& full = whole.image.Palette;
    ASSERT_LE(sink.header.Palette.size(), full.size());
    EXPECT_TRUE(std::equal(sink.header.Palette.begin(), sink.header.Palette.end(), full.begin()));
  }
}

// Every PNG layout, plain and interlaced.
TEST(DecodeRows, RowsOfEveryLayoutInOrder) {
  std::vector<PngLayout> layouts;
  for (const PngCase& c : png_cases()) {
    layouts.push_back(c.layout);
    layouts.push_back(c.layout);
    layouts.back().interlaced = true;
  }
  for (const PngLayout& layout : layouts) {
    SCOPED_TRACE(testing::Message() << "type " << layout.color_type << " depth " << layout.depth
                                    << (layout.interlaced ? " interlaced" : ""));
    expect_rows_of_decoded_image(make_png(layout));
  }
}

// A file of tests/data/images, written by make_images.py.
Bytes fixture(const char* name) {
  std::ifstream in(std::string(ARVELIN_TEST_DATA) + "/images/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name << " missing";
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file decodes as its bytes do; a file that cannot be read reports why, naming it.
TEST(DecodeFile, ReadsTheWholeFileOrSaysWhyNot) {
  for (const char* name : {"filters_rgb8.png", "zeros_4096_1bit.png"}) {
    SCOPED_TRACE(name);
    const DecodeResult bytes = decode(fixture(name));
    const DecodeResult file =
        arvelin::image::DecodeFile(std::string(ARVELIN_TEST_DATA) + "/images/" + name);
    ASSERT_TRUE(file.ok()) << file.error;
    EXPECT_EQ(file.image.kind, bytes.image.kind);
    EXPECT_EQ(file.image.Width, bytes.image.Width);
    EXPECT_EQ(file.image.Height, bytes.image.Height);
    EXPECT_EQ(file.image.Pix, bytes.image.Pix);
  }
  const std::string dir = std::string(ARVELIN_TEST_DATA) + "/images";
  const struct {
    std::string path;
    std::string error;
  } failures[] = {
      {dir + "/none.png", "open " + dir + "/none.png: No such file or directory"},
      {dir, "read " + dir + ": Is a directory"},
      {dir + "/../make_images.py", "image: unknown format"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(arvelin::image::DecodeFile(f.path).error, f.error);
  }

  // Longer than any image the decoders accept: refused before it is read (the file is
  // sparse, so it costs no disk).
  const std::filesystem::path huge = std::filesystem::temp_directory_path() /
                                     ("arvelin_huge_" + std::to_string(std::random_device{}()));
  std::ofstream(huge).put('B');
  std::filesystem::resize_file(huge, arvelin::image::MaxFileBytes + 1);
  EXPECT_EQ(arvelin::image::DecodeFile(huge.string()).error,
            "input exceeds 8 GiB, more than any image this program can decode");
  std::filesystem::remove(huge);
}

// A file written by an ordinary encoder (compressed, every filter type in use).
TEST(DecodePng, CompressedFixture) {
  const DecodeResult r = decode(fixture("filters_rgb8.png"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.image.kind, Kind::RGBA);
  ASSERT_EQ(r.image.Width, 13);
  ASSERT_EQ(r.image.Height, 10);
  // The generator's pixel formula: R = x * 19 + y, G = y * 23 + x * x, B = x ^ (y * 7).
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 13; ++x) {
      const std::uint8_t* p = r.image.Pix.data() + r.image.Offset(x, y);
      EXPECT_EQ(p[0], (x * 19 + y) & 0xff);
      EXPECT_EQ(p[1], (y * 23 + x * x) & 0xff);
      EXPECT_EQ(p[2], (x ^ (y * 7)) & 0xff);
      EXPECT_EQ(p[3], 255);
    }
  }
}

Bytes header_only_png(std::uint32_t w, std::uint32_t h, int depth, int color_type) {
  Bytes out = png_signature();
  put_chunk(out, "IHDR", ihdr_body(w, h, depth, color_type, false));
  put_chunk(out, "IDAT", zlib_stored(Bytes(64, 0)));
  put_chunk(out, "IEND", {});
  return out;
}

TEST(DecodePng, MalformedFilesAreRefused) {
  const Bytes good = make_png({2, 8, 4, 4, std::vector<std::uint16_t>(48, 9)});
  ASSERT_TRUE(decode(good).ok());

  Bytes bad_crc = good;
  bad_crc[8 + 8 + 13] ^= 1;  // IHDR's checksum

  Bytes no_iend(good.begin(), good.end() - 12);

  Bytes short_idat = png_signature();
  put_chunk(short_idat, "IHDR", ihdr_body(4, 4, 8, 2, false));
  put_chunk(short_idat, "IDAT", zlib_stored(Bytes(20, 0)));
  put_chunk(short_idat, "IEND", {});

  Bytes no_plte = make_png({3, 8, 1, 1, {0}});

  Bytes bad_depth = header_only_png(1, 1, 3, 0);

  const struct {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"truncated in the image data", Bytes(good.begin(), good.begin() + 50), nullptr},
      {"bad checksum", bad_crc, nullptr},
      {"no IEND", no_iend, nullptr},
      {"too little image data", short_idat, nullptr},
      {"palette image without PLTE", no_plte, nullptr},
      {"bit depth 3", bad_depth, nullptr},
      {"zero width", header_only_png(0, 1, 8, 0), nullptr},
      // Refused from the header alone: nothing of that size is ever allocated.
      {"100000 x 100000", header_only_png(100000, 100000, 8, 6), "png: image too large"},
      {"wider than the limit", header_only_png((1u << 30) + 1, 1, 1, 0), nullptr},
      {"far more pixels than data", header_only_png(30000, 30000, 8, 0),
       "png: not enough image data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeResult r = decode(c.file);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind("png: ", 0), 0u) << r.error;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error, c.error);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// PNG chunks that the decoder does not use

Bytes chunk_bytes(const char* type, const Bytes& body) {
  Bytes out;
  put_chunk(out, type, body);
  return out;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

Bytes times(const Bytes& b, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Bytes be32s(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (std::uint32_t v : values) {
    put_be32(b, v);
  }
  return b;
}

enum class At { AfterHeader, BeforeImageData, AfterImageData };

// Offset of the first chunk of `type` in a well-formed file.
std::size_t chunk_offset(const Bytes& file, const char* type) {
  std::size_t pos = 8;
  while (std::memcmp(file.data() + pos + 4, type, 4) != 0) {
    pos += 12 + ((std::size_t{file[pos]} << 24) | (std::size_t{file[pos + 1]} << 16) |
                 (std::size_t{file[pos + 2]} << 8) | file[pos + 3]);
  }
  return pos;
}

Bytes inserted(Bytes file, At where, const Bytes& chunks) {
  const std::size_t pos = where == At::AfterHeader       ? 8 + 25
                          : where == At::BeforeImageData ? chunk_offset(file, "IDAT")
                                                         : chunk_offset(file, "IEND");
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(pos), chunks.begin(), chunks.end());
  return file;
}

// Samples 1, 2, ..., n.
std::vector<std::uint16_t> counting(std::size_t n) {
  std::vector<std::uint16_t> samples(n);
  std::iota(samples.begin(), samples.end(), std::uint16_t{1});
  return samples;
}

// Chunks that inflate past what the PNG library keeps for them are never inflated.
TEST(DecodePng, InflatingAncillaryChunksAreNotRead) {
  const DecodeResult want = decode(make_png({2, 8, 3, 2, counting(18)}));
  const DecodeResult r = decode(fixture("inflating_chunks.png"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.image.kind, want.image.kind);
  EXPECT_EQ(r.image.Pix, want.image.Pix);
}

// Pictures that use what the decoder reads besides the pixels: a palette with alpha, a
// grey key, and Adam7 interlacing.
std::vector<PngLayout> ancillary_twins() {
  const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  return {
      {3, 4, 5, 3, {0, 1, 2, 3, 1, 2, 0, 1, 2, 3, 3, 3, 0, 0, 1}, false, plte, Bytes{0x40, 0x80}},
      {0, 8, 4, 2, counting(8), false, {}, be16s({3})},
      {2, 8, 3, 3, counting(27), true},
  };
}

// Ancillary chunks carry nothing the decoder uses (tRNS aside), so none of them, however
// broken, placed or repeated, may keep a sound picture from decoding to what its clean twin
// gives.
TEST(DecodePng, UnusedAncillaryChunksNeverFailTheDecode) {
  const Bytes icc = cat({text("icc"), Bytes{0, 0}, zlib_stored(Bytes(40, 7))});
  const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8};
  const Bytes bad_crc = [] {
    Bytes c = chunk_bytes("gAMA", be32s({45455}));
    c.back() ^= 1;
    return c;
  }();
  const struct {
    const char* name;
    At where;
    Bytes chunks;
  } cases[] = {
      {"three empty of each kind (bKGD cHRM eXIf gAMA hIST iCCP iTXt)", At::AfterHeader,
       times(cat({chunk_bytes("bKGD", {}), chunk_bytes("cHRM", {}), chunk_bytes("eXIf", {}),
                  chunk_bytes("gAMA", {}), chunk_bytes("hIST", {}), chunk_bytes("iCCP", {}),
                  chunk_bytes("iTXt", {})}),
             3)},
      {"empty text, sBIT, sPLT, pHYs, sRGB, tIME, oFFs", At::BeforeImageData,
       cat({chunk_bytes("tEXt", {}), chunk_bytes("zTXt", {}), chunk_bytes("sBIT", {}),
            chunk_bytes("sPLT", {}), chunk_bytes("pHYs", {}), chunk_bytes("sRGB", {}),
            chunk_bytes("tIME", {}), chunk_bytes("oFFs", {})})},
      {"sound ones, each twice", At::AfterHeader,
       times(
           cat({chunk_bytes("gAMA", be32s({45455})),
                chunk_bytes("cHRM", be32s({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})),
                chunk_bytes("sRGB", {0}), chunk_bytes("iCCP", icc), chunk_bytes("eXIf", exif),
                chunk_bytes("pHYs", cat({be32s({2835, 2835}), Bytes{1}})),
                chunk_bytes("tIME", {0x07, 0xe8, 1, 2, 3, 4, 5})}),
           2)},
      {"values out of range", At::AfterHeader,
       cat({chunk_bytes("gAMA", be32s({0})), chunk_bytes("sRGB", {9}),
            chunk_bytes("cHRM", be32s({0x80000000u, 1, 1, 1, 1, 1, 1, 1})),
            chunk_bytes("pHYs", cat({be32s({1, 1}), Bytes{7}})),
            chunk_bytes("tIME", {0x07, 0xe8, 13, 40, 25, 61, 61}), chunk_bytes("sBIT", {9, 9}),
            chunk_bytes("eXIf", text("XXXX"))})},
      {"sizes and indices that do not fit the image", At::BeforeImageData,
       cat({chunk_bytes("bKGD", {0xff}), chunk_bytes("hIST", {0, 1}),
            chunk_bytes("gAMA", {1, 2, 3}), chunk_bytes("cHRM", Bytes(31, 1))})},
      {"broken compressed data and keywords", At::BeforeImageData,
       cat({chunk_bytes("iCCP", cat({text("icc"), Bytes{0, 0, 1, 2, 3, 4}})),
            chunk_bytes("zTXt", cat({text("Comment"), Bytes{0, 0, 9, 9, 9}})),
            chunk_bytes("iTXt", cat({text("Key"), Bytes{0, 2, 0, 0, 0}, text("x")})),
            chunk_bytes("tEXt", Bytes(90, 'a')),
            chunk_bytes("tEXt", text(std::string(" key\0v", 6))),
            chunk_bytes("sPLT", cat({text("pal"), Bytes{0, 7}, Bytes(6, 1)}))})},
      {"more text chunks than the library keeps", At::BeforeImageData,
       times(chunk_bytes("tEXt", text(std::string("Title\0x", 7))), 1100)},
      {"unknown ones, with and without data", At::AfterHeader,
       cat({chunk_bytes("prVt", Bytes(100, 1)), chunk_bytes("prVt", {}),
            chunk_bytes("zzzz", Bytes(3, 0))})},
      {"a bad checksum", At::BeforeImageData, bad_crc},
      {"after the image data, misplaced and repeated", At::AfterImageData,
       cat({chunk_bytes("gAMA", be32s({45455})), chunk_bytes("iCCP", icc),
            chunk_bytes("tIME", {0x07, 0xe8, 1, 2, 3, 4, 5}),
            chunk_bytes("tIME", {0x07, 0xe8, 1, 2, 3, 4, 5}),
            chunk_bytes("tEXt", Bytes(90, 'a'))})},
  };
  for (const PngLayout& twin : ancillary_twins()) {
    const Bytes clean = make_png(twin);
    const DecodeResult want = decode(clean);
    ASSERT_TRUE(want.ok()) << want.error;
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "colour type " << twin.color_type << ": " << c.name);
      const DecodeResult r = decode(inserted(clean, c.where, c.chunks));
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.image.kind, want.image.kind);
      EXPECT_EQ(r.image.Width, want.image.Width);
      EXPECT_EQ(r.image.Pix, want.image.Pix);
      EXPECT_EQ(r.image.Palette, want.image.Palette);
    }
  }
}

// What the decoder uses stays as strict as it was: the header, the palette, the image data
// and its order, critical chunks; and a file of little but skipped chunks still meets the
// size limit.
TEST(DecodePng, UsedAndCriticalChunksStayStrict) {
  const PngLayout palette = ancillary_twins()[0];
  const Bytes clean = make_png(palette);
  const Bytes gama = chunk_bytes("gAMA", be32s({45455}));

  // One image data chunk cut in two, an ancillary chunk between the halves.
  const Bytes whole = make_png({0, 8, 64, 64, std::vector<std::uint16_t>(64 * 64, 5)});
  ASSERT_TRUE(decode(whole).ok());
  Bytes split_image_data;
  {
    const std::size_t at = chunk_offset(whole, "IDAT");
    const auto body_begin = whole.begin() + static_cast<std::ptrdiff_t>(at + 8);
    const auto body_end = whole.end() - 12 - 4;  // before the checksum and IEND
    const auto half = body_begin + (body_end - body_begin) / 2;
    split_image_data.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at));
    put_chunk(split_image_data, "IDAT", Bytes(body_begin, half));
    split_image_data.insert(split_image_data.end(), gama.begin(), gama.end());
    put_chunk(split_image_data, "IDAT", Bytes(half, body_end));
    put_chunk(split_image_data, "IEND", {});
  }
  Bytes before_header = clean;
  before_header.insert(before_header.begin() + 8, gama.begin(), gama.end());
  auto with_bad_crc = [&](const char* type) {
    Bytes file = clean;
    const std::size_t at = chunk_offset(file, type);
    const std::size_t length = (std::size_t{file[at + 2]} << 8) | file[at + 3];
    file[at + 8 + length] ^= 1;
    return file;
  };
  // Two chunks of 33 MiB, more than the 64 MiB that chunks may hold together. Their checksums
  // are never looked at.
  Bytes padded;
  padded.reserve(clean.size() + 2 * ((33u << 20) + 12));
  padded.assign(clean.begin(), clean.begin() + 8 + 25);
  for (int i = 0; i < 2; ++i) {
    put_be32(padded, 33u << 20);
    padded.insert(padded.end(), {'p', 'a', 'D', 'd'});
    padded.resize(padded.size() + (33u << 20) + 4, 0);
  }
  padded.insert(padded.end(), clean.begin() + 8 + 25, clean.end());

  const struct {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"unknown critical chunk", inserted(clean, At::BeforeImageData, chunk_bytes("CrIT", {})),
       nullptr},
      {"ancillary chunk before the header", before_header, nullptr},
      {"ancillary chunk inside the image data", split_image_data, nullptr},
      {"bad PLTE checksum", with_bad_crc("PLTE"), nullptr},
      {"bad IDAT checksum", with_bad_crc("IDAT"), nullptr},
      {"more than 64 MiB of chunks", std::move(padded), "png: reached chunk/cache limits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeResult r = decode(c.file);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind("png: ", 0), 0u) << r.error;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error, c.error);
    }
  }

  // The transparency chunk is used and read as before: of two, the first counts.
  const DecodeResult want = decode(clean);
  const DecodeResult twice = decode(inserted(clean, At::BeforeImageData, chunk_bytes("tRNS", {1})));
  ASSERT_TRUE(twice.ok()) << twice.error;
  EXPECT_EQ(twice.image.Palette, want.image.Palette);
}

// Notes whether decoding got as far as the pixels, where their memory would be taken.
class StartWatch final : public arvelin::image::RowSink {
 public:
  bool started = false;

  void Start(const Image& h) override {
    started = true;
    row_.assign(static_cast<std::size_t>(h.Stride), 0);
  }
  std::uint8_t* RowBuffer(std::int64_t) override { return row_.data(); }
  void RowDone(std::int64_t) override {}

 private:
  Bytes row_;
};

// Only image data chunks can hold pixels: a file that declares a huge image and pads a
// little image data with other chunks is refused before the pixels are allocated.
TEST(DecodePng, OnlyImageDataCountsTowardsThePixels) {
  // 30000 x 30000 at one bit needs 112.5 MB of raw data, so at least 109 KB of compressed
  // data; each file below is 200 KB, all but 80 bytes of it padding.
  Bytes padding_unknown;
  Bytes padding_text;
  for (int i = 0; i < 4; ++i) {
    padding_unknown = cat({padding_unknown, chunk_bytes("paDd", Bytes(50000, 0))});
    padding_text = cat({padding_text, chunk_bytes("tEXt", cat({text("Pad"), Bytes(50000, 0)}))});
  }
  auto hostile = [](bool interlaced, At where, const Bytes& padding) {
    Bytes file = png_signature();
    put_chunk(file, "IHDR", ihdr_body(30000, 30000, 1, 0, interlaced));
    put_chunk(file, "IDAT", zlib_stored(Bytes(64, 0)));
    put_chunk(file, "IEND", {});
    return inserted(file, where, padding);
  };
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"unknown chunks before the image data", hostile(false, At::AfterHeader, padding_unknown)},
      {"text chunks before the image data", hostile(false, At::BeforeImageData, padding_text)},
      {"unknown chunks after the image data", hostile(false, At::AfterImageData, padding_unknown)},
      {"interlaced", hostile(true, At::AfterHeader, padding_unknown)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.file.size(), 200000u);
    StartWatch sink;
    EXPECT_EQ(arvelin::image::DecodeRows(c.file, sink), "png: not enough image data");
    EXPECT_FALSE(sink.started);
    EXPECT_EQ(decode(c.file).error, "png: not enough image data");
  }
}

// The bound on how far compressed data can inflate is not too tight: 4096 x 4096 zero bits
// compressed as hard as zlib can, about 1020 to 1, in three image data chunks.
TEST(DecodePng, HighlyCompressedImageData) {
  const Bytes file = fixture("zeros_4096_1bit.png");
  ASSERT_LT(file.size(), 2200u);
  const DecodeResult r = decode(file);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.image.kind, Kind::Gray);
  EXPECT_EQ(r.image.Width, 4096);
  EXPECT_EQ(r.image.Height, 4096);
  EXPECT_EQ(std::count(r.image.Pix.begin(), r.image.Pix.end(), 0), 4096 * 4096);
}

// ---------------------------------------------------------------------------------------------
// BMP

void put_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

struct BmpLayout {
  BmpLayout(std::uint32_t header_size, std::int32_t width, std::int32_t height, std::uint16_t bpp,
            std::uint32_t compression, std::vector<std::uint32_t> masks,
            std::vector<std::array<std::uint8_t, 3>> palette, std::uint32_t colors_used,
            std::vector<Bytes> rows)
      : header_size(header_size),
        width(width),
        height(height),
        bpp(bpp),
        compression(compression),
        masks(std::move(masks)),
        palette(std::move(palette)),
        colors_used(colors_used),
        rows(std::move(rows)) {}

  std::uint32_t header_size;  // 12: OS/2 1.x; other sizes hold the 40-byte one's first fields
  std::int32_t width;
  std::int32_t height;  // negative: rows stored top row first
  std::uint16_t bpp;
  std::uint32_t compression;
  std::vector<std::uint32_t> masks;                  // R, G, B[, A]
  std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
  std::uint32_t colors_used;
  std::vector<Bytes> rows;  // unpadded, in file order
  std::optional<std::uint32_t> data_offset;
  std::uint16_t planes = 1;
  Bytes stream;  // pixel data as it stands (run-length coded, PNG), in place of the rows
};

// Masks follow a 40-byte header; larger headers hold up to four of them after the 40-byte
// fields, shorter or longer ones cut or pad that layout to their size.
Bytes make_bmp(const BmpLayout& s) {
  Bytes info;
  put_le(info, s.header_size, 4);
  if (s.header_size == 12) {
    put_le(info, static_cast<std::uint32_t>(s.width), 2);
    put_le(info, static_cast<std::uint32_t>(s.height), 2);
    put_le(info, s.planes, 2);
    put_le(info, s.bpp, 2);
  } else {
    put_le(info, static_cast<std::uint32_t>(s.width), 4);
    put_le(info, static_cast<std::uint32_t>(s.height), 4);
    put_le(info, s.planes, 2);
    put_le(info, s.bpp, 2);
    put_le(info, s.compression, 4);
    put_le(info, 0, 4);     // image size
    put_le(info, 2835, 4);  // resolution
    put_le(info, 2835, 4);
    put_le(info, s.colors_used, 4);
    put_le(info, 0, 4);  // important colours
    if (s.header_size == 40) {
      for (std::uint32_t m : s.masks) {
        put_le(info, m, 4);
      }
    } else {
      for (std::size_t i = 0; i < 4; ++i) {
        put_le(info, i < s.masks.size() ? s.masks[i] : 0, 4);
      }
      info.resize(s.header_size, 0);
    }
  }
  for (const auto& e : s.palette) {
    info.insert(info.end(), {e[2], e[1], e[0]});
    if (s.header_size != 12) {
      info.push_back(0);
    }
  }
  Bytes pixels = s.stream;
  for (const Bytes& row : s.rows) {
    pixels.insert(pixels.end(), row.begin(), row.end());
    pixels.resize((pixels.size() + 3) / 4 * 4, 0);
  }
  Bytes out = {'B', 'M'};
  const std::uint32_t offset = s.data_offset.value_or(static_cast<std::uint32_t>(14 + info.size()));
  put_le(out, 14 + info.size() + pixels.size(), 4);
  put_le(out, 0, 4);
  put_le(out, offset, 4);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

struct BmpCase {
  const char* name;
  BmpLayout layout;
  Kind kind;
  std::int64_t width;
  std::int64_t height;
  Bytes pix;
  std::vector<PaletteEntry> palette;
};

TEST(DecodeBmp, SupportedLayouts) {
  const std::vector<std::array<std::uint8_t, 3>> two = {{1, 2, 3}, {4, 5, 6}};
  const std::vector<PaletteEntry> two_view = {{1, 2, 3, 255}, {4, 5, 6, 255}};
  const BmpCase cases[] = {
      // Bottom-up: the file's first row is the picture's last.
      {"1 bpp, 10 wide",
       {40, 10, 2, 1, 0, {}, two, 0, {{0b10000000, 0b01000000}, {0b01010101, 0b11000000}}},
       Kind::Paletted,
       10,
       2,
       {0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       two_view},
      {"2 bpp",
       {40, 3, 1, 2, 0, {}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, 0, {{0b11100100}}},
       Kind::Paletted,
       3,
       1,
       {3, 2, 1},
       {{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}}},
      // Two colours used, index 5 stored: the palette grows with opaque black.
      {"4 bpp past the palette",
       {40, 3, 1, 4, 0, {}, two, 2, {{0x15, 0x00}}},
       Kind::Paletted,
       3,
       1,
       {1, 5, 0},
       {{1, 2, 3, 255},
        {4, 5, 6, 255},
        {0, 0, 0, 255},
        {0, 0, 0, 255},
        {0, 0, 0, 255},
        {0, 0, 0, 255}}},
      {"8 bpp top-down",
       {40, 2, -2, 8, 0, {}, two, 2, {{0, 1}, {1, 1}}},
       Kind::Paletted,
       2,
       2,
       {0, 1, 1, 1},
       two_view},
      {"24 bpp bottom-up",
       {40, 2, 2, 24, 0, {}, {}, 0, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
       Kind::RGBA,
       2,
       2,
       {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255},
       {}},
      {"24 bpp top-down",
       {40, 1, -2, 24, 0, {}, {}, 0, {{1, 2, 3}, {4, 5, 6}}},
       Kind::RGBA,
       1,
       2,
       {3, 2, 1, 255, 6, 5, 4, 255},
       {}},
      // The fourth byte means nothing under a 40-byte header...
      {"32 bpp, 40-byte header",
       {40, 1, 1, 32, 0, {}, {}, 0, {{1, 2, 3, 4}}},
       Kind::NRGBA,
       1,
       1,
       {3, 2, 1, 255},
       {}},
      {"32 bpp bit fields, 40-byte header",
       {40, 1, 1, 32, 3, {0xff0000, 0xff00, 0xff}, {}, 0, {{1, 2, 3, 4}}},
       Kind::NRGBA,
       1,
       1,
       {3, 2, 1, 255},
       {}},
      // ...and is the alpha under the later ones.
      {"32 bpp, V4 header",
       {108, 1, 1, 32, 0, {}, {}, 0, {{1, 2, 3, 4}}},
       Kind::NRGBA,
       1,
       1,
       {3, 2, 1, 4},
       {}},
      {"32 bpp bit fields, V5 header",
       {124, 2, -1, 32, 3, {0xff0000, 0xff00, 0xff, 0xff000000}, {}, 0, {{1, 2, 3, 4, 5, 6, 7, 0}}},
       Kind::NRGBA,
       2,
       1,
       {3, 2, 1, 4, 7, 6, 5, 0},
       {}},
      {"32 bpp bit fields without alpha, V5 header",
       {124, 1, 1, 32, 3, {0xff0000, 0xff00, 0xff, 0}, {}, 0, {{1, 2, 3, 4}}},
       Kind::NRGBA,
       1,
       1,
       {3, 2, 1, 255},
       {}},
  };
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeResult r = decode(make_bmp(c.layout));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.kind, c.kind);
    EXPECT_EQ(r.image.Width, c.width);
    EXPECT_EQ(r.image.Height, c.height);
    EXPECT_EQ(r.image.Stride, c.width * static_cast<std::int64_t>(BytesPerPixel(c.kind)));
    EXPECT_EQ(r.image.Pix, c.pix);
    EXPECT_EQ(r.image.Palette, c.palette);
  }
}

TEST(DecodeBmp, MalformedFilesAreRefused) {
  const BmpLayout good{40, 2, 2, 24, 0, {}, {}, 0, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}};
  const Bytes good_file = make_bmp(good);
  ASSERT_TRUE(decode(good_file).ok());

  auto with = [&](auto change) {
    BmpLayout s = good;
    change(s);
    return make_bmp(s);
  };
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"signature only", {'B', 'M'}},
      {"truncated info header", Bytes(good_file.begin(), good_file.begin() + 30)},
      {"truncated pixel data", Bytes(good_file.begin(), good_file.end() - 1)},
      {"offset past the end", with([](BmpLayout& s) { s.data_offset = 0xfffffff0u; })},
      {"offset into the header", with([](BmpLayout& s) { s.data_offset = 20; })},
      {"huge dimensions", with([](BmpLayout& s) { s.width = s.height = 100000; })},
      {"2^31 - 1 wide", with([](BmpLayout& s) { s.width = 0x7fffffff; })},
      {"negative width", with([](BmpLayout& s) { s.width = -2; })},
      {"zero width", with([](BmpLayout& s) { s.width = 0; })},
      {"zero height", with([](BmpLayout& s) { s.height = 0; })},
      {"most negative height", with([](BmpLayout& s) { s.height = INT32_MIN; })},
      {"two planes", with([](BmpLayout& s) { s.planes = 2; })},
      {"run-length coded", with([](BmpLayout& s) { s.compression = 1; })},
      {"bit fields at 24 bpp", with([](BmpLayout& s) { s.compression = 3; })},
      {"palette past the end", with([](BmpLayout& s) {
         s.bpp = 8;
         s.colors_used = 200;
         s.rows = {{0}, {0}};
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeResult r = decode(c.file);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind("bmp: ", 0), 0u) << r.error;
    EXPECT_TRUE(r.image.Pix.empty());
  }
}

// ---------------------------------------------------------------------------------------------
// BMP variants that other programs write

using Palette3 = std::vector<std::array<std::uint8_t, 3>>;

Palette3 test_palette(int n) {
  Palette3 p;
  for (int i = 0; i < n; ++i) {
    p.push_back({static_cast<std::uint8_t>(i * 30), static_cast<std::uint8_t>(255 - i),
                 static_cast<std::uint8_t>(i * 7)});
  }
  return p;
}

// The 7 x 3 picture of palette indices that the run-length streams below encode, in file
// order (bottom row first), one index a byte...
const std::vector<Bytes> kIndexRows = {
    {7, 6, 5, 4, 3, 4, 3}, {5, 5, 0, 0, 0, 0, 6}, {1, 1, 1, 1, 2, 3, 4}};

// ...and two a byte.
std::vector<Bytes> nibble_rows() {
  std::vector<Bytes> rows;
  for (const Bytes& row : kIndexRows) {
    Bytes packed((row.size() + 1) / 2, 0);
    for (std::size_t x = 0; x < row.size(); ++x) {
      packed[x / 2] |= static_cast<std::uint8_t>(row[x] << (x % 2 == 0 ? 4 : 0));
    }
    rows.push_back(packed);
  }
  return rows;
}

// Every kind of RLE8 code: absolute runs with and without their padding byte, encoded runs,
// an end of line after the last row, the end of the bitmap.
const Bytes kRle8 = {0, 4, 7, 6, 5, 4, 0, 3, 3, 4, 3, 0, 0, 0,  // 7 6 5 4 | 3 4 3
                     2, 5, 4, 0, 1, 6, 0, 0,                    // 5 5 | 0 0 0 0 | 6
                     4, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 1};       // 1 1 1 1 | 2 3 4
// RLE4: encoded runs alternate their two nibbles; the last row ends at the end of the bitmap.
const Bytes kRle4 = {0, 4,    0x76, 0x54, 3,    0x34, 0, 0,            // 7 6 5 4 | 3 4 3
                     2, 0x55, 4,    0x00, 1,    0x60, 0, 0,            // 5 5 | 0 0 0 0 | 6
                     0, 5,    0x11, 0x11, 0x20, 0,    2, 0x34, 0, 1};  // 1 1 1 1 2 | 3 4

// A 5 x 2 picture whose RLE8 rows are coded at 8 pixels, as some writers pad them: runs end
// inside the padding, the absolute run with a padding pixel of an index past the palette.
const std::vector<Bytes> kNarrowRows = {{1, 1, 2, 2, 2}, {3, 3, 3, 3, 0}};
const Bytes kPaddedRle8 = {2, 1, 3, 2, 3, 0, 0, 0,              // 1 1 | 2 2 2 | (0 0 0)
                           0, 6, 3, 3, 3, 3, 0, 9, 2, 0, 0, 0,  // 3 3 3 3 0 (9) | (0 0)
                           0, 1};
// A 3 x 2 picture whose RLE4 rows are coded at 8 pixels.
const std::vector<Bytes> kNarrowNibbleRows = {{0x12, 0x10}, {0x33, 0x00}};
const Bytes kPaddedRle4 = {8, 0x12, 0,    0,              // 1 2 1 | (2 1 2 1 2)
                           0, 5,    0x33, 0x0f, 0xf0, 0,  // 3 3 0 (15 15)
                           3, 0x00, 0,    1};             // (0 0 0)

// The bytes of rows padded to whole 32-bit words, in file order.
Bytes padded_rows(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& row : rows) {
    out.insert(out.end(), row.begin(), row.end());
    out.resize((out.size() + 3) / 4 * 4, 0);
  }
  return out;
}

void expect_same_image(const DecodeResult& r, const DecodeResult& want) {
  ASSERT_TRUE(want.ok()) << want.error;
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.image.kind, want.image.kind);
  EXPECT_EQ(r.image.Width, want.image.Width);
  EXPECT_EQ(r.image.Height, want.image.Height);
  EXPECT_EQ(r.image.Pix, want.image.Pix);
  EXPECT_EQ(r.image.Palette, want.image.Palette);
}

// Headers of other programs, long palettes and fully written run-length streams give the
// image of the plain file with a 40-byte header.
TEST(DecodeBmp, PaletteVariantsEqualTheirPlainTwin) {
  const BmpLayout plain8{40, 7, 3, 8, 0, {}, test_palette(8), 8, kIndexRows};
  const BmpLayout plain4{40, 7, 3, 4, 0, {}, test_palette(8), 8, nibble_rows()};
  const BmpLayout plain1{40, 9, 2, 1, 0, {}, test_palette(2), 2, {{0xa5, 0x80}, {0x5a, 0x00}}};
  auto like = [](BmpLayout s, auto change) {
    change(s);
    return s;
  };
  const BmpLayout full8 = like(plain8, [](BmpLayout& s) {
    s.palette = test_palette(256);
    s.colors_used = 0;
  });
  // Stored indices past these short palettes read as opaque black.
  const BmpLayout five4 = like(plain4, [](BmpLayout& s) {
    s.palette = test_palette(5);
    s.colors_used = 5;
  });
  const BmpLayout one1 = like(plain1, [](BmpLayout& s) {
    s.palette = test_palette(1);
    s.colors_used = 1;
  });
  const BmpLayout narrow8{40, 5, 2, 8, 0, {}, test_palette(8), 8, kNarrowRows};
  const BmpLayout narrow4{40, 3, 2, 4, 0, {}, test_palette(8), 8, kNarrowNibbleRows};
  const struct {
    const char* name;
    BmpLayout twin;
    BmpLayout variant;
  } cases[] = {
      // OS/2 1.x has no colours-used field: its palette has 2^bpp entries, or as many whole
      // ones as fit before the pixel data.
      {"OS/2 1.x, 8 bits", full8,
       like(plain8,
            [](BmpLayout& s) {
              s.header_size = 12;
              s.palette = test_palette(256);
            })},
      {"OS/2 1.x, 1 bit", plain1, like(plain1, [](BmpLayout& s) { s.header_size = 12; })},
      {"OS/2 1.x, 4 bits, 5 entries", five4, like(five4, [](BmpLayout& s) { s.header_size = 12; })},
      {"OS/2 1.x, 4 bits, 5 entries and 2 bytes", five4,
       like(five4,
            [](BmpLayout& s) {
              s.header_size = 12;
              s.data_offset = 14 + 12 + 5 * 3 + 2;
              s.stream = {0xaa, 0xbb};
              const Bytes rows = padded_rows(s.rows);
              s.stream.insert(s.stream.end(), rows.begin(), rows.end());
              s.rows = {};
            })},
      {"OS/2 1.x, 1 bit, 1 entry", one1, like(one1, [](BmpLayout& s) { s.header_size = 12; })},
      {"OS/2 2.x, 64 bytes", plain4, like(plain4, [](BmpLayout& s) { s.header_size = 64; })},
      {"OS/2 2.x, 16 bytes", full8,
       like(plain8,
            [](BmpLayout& s) {
              s.header_size = 16;
              s.palette = test_palette(256);
            })},
      {"OS/2 2.x, 36 bytes", plain8, like(plain8, [](BmpLayout& s) { s.header_size = 36; })},
      {"52-byte header", plain8, like(plain8, [](BmpLayout& s) { s.header_size = 52; })},
      {"56-byte header", plain8, like(plain8, [](BmpLayout& s) { s.header_size = 56; })},
      {"more entries than 1 bit reaches", plain1,
       like(plain1,
            [](BmpLayout& s) {
              s.palette = test_palette(5);
              s.colors_used = 5;
            })},
      {"more entries than 8 bits reach", full8,
       like(plain8,
            [](BmpLayout& s) {
              s.palette = test_palette(300);
              s.colors_used = 300;
            })},
      {"RLE8", plain8,
       like(plain8,
            [](BmpLayout& s) {
              s.compression = 1;
              s.rows = {};
              s.stream = kRle8;
            })},
      {"RLE4", plain4,
       like(plain4,
            [](BmpLayout& s) {
              s.compression = 2;
              s.rows = {};
              s.stream = kRle4;
            })},
      {"RLE8 rows coded at a multiple of 4 pixels", narrow8,
       like(narrow8,
            [](BmpLayout& s) {
              s.compression = 1;
              s.rows = {};
              s.stream = kPaddedRle8;
            })},
      {"RLE4 rows coded at a multiple of 8 pixels", narrow4,
       like(narrow4,
            [](BmpLayout& s) {
              s.compression = 2;
              s.rows = {};
              s.stream = kPaddedRle4;
            })},
      {"RLE8 under an OS/2 2.x header", plain8,
       like(plain8,
            [](BmpLayout& s) {
              s.header_size = 64;
              s.compression = 1;
              s.rows = {};
              s.stream = kRle8;
            })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_image(decode(make_bmp(c.variant)), decode(make_bmp(c.twin)));
  }
}

// n-bit channels become v·255/m rounded to nearest, m = 2^n - 1.
std::uint8_t scaled(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) {
    return 0;
  }
  const double m = static_cast<double>(mask >> std::countr_zero(mask));
  return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * 255.0 / m));
}

// Bit-field pixels of any masks give the samples of the plain twin that stores the rounded
// 8-bit values: 24 bits when there is no alpha, 32 bits with alpha under a V4 header.
TEST(DecodeBmp, BitFieldVariantsEqualTheirPlainTwin) {
  const struct {
    const char* name;
    std::uint32_t header_size;
    std::uint16_t bpp;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks;  // R, G, B, A as the file holds them
    std::uint32_t r, g, b, a;          // the masks that apply (a = 0: none)
  } cases[] = {
      {"16 bits 5-5-5, no compression", 40, 16, 0, {}, 0x7c00, 0x3e0, 0x1f, 0},
      {"16 bits 5-6-5", 40, 16, 3, {0xf800, 0x7e0, 0x1f}, 0xf800, 0x7e0, 0x1f, 0},
      {"16 bits 4-4-4-4, alpha bit fields",
       40,
       16,
       6,
       {0xf00, 0xf0, 0xf, 0xf000},
       0xf00,
       0xf0,
       0xf,
       0xf000},
      {"16 bits 1-5-5-5, alpha mask of a V5 header",
       124,
       16,
       3,
       {0x7c00, 0x3e0, 0x1f, 0x8000},
       0x7c00,
       0x3e0,
       0x1f,
       0x8000},
      {"32 bits x-B-G-R", 40, 32, 3, {0xff, 0xff00, 0xff0000}, 0xff, 0xff00, 0xff0000, 0},
      {"32 bits 11-11-10, 52-byte header",
       52,
       32,
       3,
       {0xffe00000, 0x1ffc00, 0x3ff},
       0xffe00000,
       0x1ffc00,
       0x3ff,
       0},
      {"32 bits 2-10-10-10, 56-byte header",
       56,
       32,
       6,
       {0x3ff00000, 0xffc00, 0x3ff, 0xc0000000},
       0x3ff00000,
       0xffc00,
       0x3ff,
       0xc0000000},
      {"32 bits R-G-B-A, alpha bit fields",
       40,
       32,
       6,
       {0xff000000, 0xff0000, 0xff00, 0xff},
       0xff000000,
       0xff0000,
       0xff00,
       0xff},
      {"32 bits, 16-bit red and blue, no green",
       40,
       32,
       3,
       {0xffff0000, 0, 0xffff},
       0xffff0000,
       0,
       0xffff,
       0},
      {"32 bits B-G-R-A, alpha bit fields",
       40,
       32,
       6,
       {0xff0000, 0xff00, 0xff, 0xff000000},
       0xff0000,
       0xff00,
       0xff,
       0xff000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each channel runs through 0, its top value and values between, a different one in
    // each of the 3 x 2 pixels.
    const std::uint32_t masks[4] = {c.r, c.g, c.b, c.a};
    std::vector<Bytes> rows(2);
    std::vector<Bytes> twin_rows(2);
    for (std::uint32_t i = 0; i < 6; ++i) {
      std::uint32_t pixel = 0;
      std::array<std::uint8_t, 4> want{0, 0, 0, 0xff};
      for (std::size_t k = 0; k < 4; ++k) {
        if (masks[k] == 0) {
          continue;
        }
        const std::uint32_t top = masks[k] >> std::countr_zero(masks[k]);
        const std::uint32_t v =
            std::array<std::uint32_t, 6>{
                0,           top,     top / 2,
                top / 2 + 1, top / 3, static_cast<std::uint32_t>((top * 5ull + k) / 7)}[(i + k) %
                                                                                        6];
        pixel |= v << std::countr_zero(masks[k]);
        want[k] = scaled(v, masks[k]);
      }
      Bytes& row = rows[i / 3];
      put_le(row, pixel, c.bpp / 8);
      Bytes& twin = twin_rows[i / 3];
      twin.insert(twin.end(), {want[2], want[1], want[0]});
      if (c.a != 0) {
        twin.push_back(want[3]);
      }
    }
    const BmpLayout variant{c.header_size, 3, 2, c.bpp, c.compression, c.masks, {}, 0, rows};
    const BmpLayout twin = c.a != 0 ? BmpLayout{108, 3, 2, 32, 0, {}, {}, 0, twin_rows}
                                    : BmpLayout{40, 3, 2, 24, 0, {}, {}, 0, twin_rows};
    const DecodeResult r = decode(make_bmp(variant));
    const DecodeResult want = decode(make_bmp(twin));
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_TRUE(want.ok()) << want.error;
    // Without alpha the kind is RGBA, as for 24 bits, except for the byte-per-channel layout
    // that 32-bit files have always been read with.
    if (c.a == 0 && c.bpp == 16) {
      EXPECT_EQ(r.image.kind, Kind::RGBA);
    }
    EXPECT_EQ(r.image.Pix, want.image.Pix);
  }
}

TEST(DecodeBmp, OtherHeadersOfDirectColour) {
  const std::vector<Bytes> bgr = {{1, 2, 3, 4, 5, 6, 7, 8, 9},
                                  {10, 11, 12, 13, 14, 15, 16, 17, 18}};
  const std::vector<Bytes> bgrx = {{1, 2, 3, 40, 4, 5, 6, 50, 7, 8, 9, 60},
                                   {10, 11, 12, 70, 13, 14, 15, 80, 16, 17, 18, 90}};
  const Bytes bgr555 = {0x21, 0x04, 0xff, 0x7f, 0x00, 0x80, 0, 0};  // 3 pixels, padded
  const struct {
    const char* name;
    BmpLayout twin;
    BmpLayout variant;
  } cases[] = {
      {"OS/2 1.x, 24 bits", {40, 3, 2, 24, 0, {}, {}, 0, bgr}, {12, 3, 2, 24, 0, {}, {}, 0, bgr}},
      {"OS/2 2.x, 24 bits", {40, 3, 2, 24, 0, {}, {}, 0, bgr}, {64, 3, 2, 24, 0, {}, {}, 0, bgr}},
      // Only headers with room for an alpha mask read the fourth byte as alpha.
      {"OS/2 2.x, 32 bits", {40, 3, 2, 32, 0, {}, {}, 0, bgrx}, {64, 3, 2, 32, 0, {}, {}, 0, bgrx}},
      {"52-byte header, 32 bits",
       {40, 3, 2, 32, 0, {}, {}, 0, bgrx},
       {52, 3, 2, 32, 0, {}, {}, 0, bgrx}},
      {"56-byte header, 32 bits",
       {108, 3, 2, 32, 0, {}, {}, 0, bgrx},
       {56, 3, 2, 32, 0, {}, {}, 0, bgrx}},
      // A palette in a file of direct colour is passed over.
      {"16 bits with a palette, top-down",
       {40,
        3,
        -2,
        24,
        0,
        {},
        {},
        0,
        {{8, 8, 8, 255, 255, 255, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}}},
       {40, 3, -2, 16, 0, {}, test_palette(4), 4, {bgr555, Bytes(6, 0)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_image(decode(make_bmp(c.variant)), decode(make_bmp(c.twin)));
  }
}

// A PNG stream inside a BMP is decoded on its own, whatever size and depth the BMP header
// gives.
TEST(DecodeBmp, EmbeddedPng) {
  const Bytes png = make_png(ancillary_twins()[0]);
  for (std::uint32_t header_size : {40u, 124u}) {
    SCOPED_TRACE(header_size);
    BmpLayout s{header_size, 1, 1, 0, 5, {}, {}, 0, {}};
    s.stream = png;
    expect_same_image(decode(make_bmp(s)), decode(png));
  }
}

// Pixels that a run-length stream leaves unwritten are transparent.
TEST(DecodeBmp, UnwrittenRlePixels) {
  // Over 7 x 3: the bottom row gets 1 1 at its start, a delta moves on by 3 and up by one,
  // the middle row gets 2 at x = 5, an end of line, and the bitmap ends.
  const Bytes rle8 = {2, 1, 0, 2, 3, 1, 1, 2, 0, 0, 0, 1};
  const std::uint8_t u = 0xee;  // stands for an unwritten pixel below
  const Bytes picture = {u, u, u, u, u, u, u, u, u, u, u, u, 2, u, 1, 1, u, u, u, u, u};
  auto with_unwritten = [&](std::uint8_t index) {
    Bytes pix = picture;
    std::replace(pix.begin(), pix.end(), u, index);
    return pix;
  };
  auto rle = [](std::uint16_t bpp, std::uint32_t compression, Palette3 palette, Bytes stream) {
    BmpLayout s{40, 7, 3, bpp, compression, {}, std::move(palette), 0, {}};
    s.colors_used = static_cast<std::uint32_t>(s.palette.size());
    s.stream = std::move(stream);
    return make_bmp(s);
  };
  auto view = [](const Palette3& p) {
    std::vector<PaletteEntry> v;
    for (const auto& e : p) {
      v.push_back({e[0], e[1], e[2], 255});
    }
    return v;
  };
  const PaletteEntry clear{0, 0, 0, 0};
  const PaletteEntry black{0, 0, 0, 255};

  {
    SCOPED_TRACE("RLE8, 8 colours: index 8 becomes the transparent entry");
    const DecodeResult r = decode(rle(8, 1, test_palette(8), rle8));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.kind, Kind::Paletted);
    EXPECT_EQ(r.image.Pix, with_unwritten(8));
    std::vector<PaletteEntry> want = view(test_palette(8));
    want.push_back(clear);
    EXPECT_EQ(r.image.Palette, want);
    EXPECT_EQ(r.image.At(0, 0), Color16{});
  }
  {
    SCOPED_TRACE("RLE8, 2 colours: a written index 2 is the transparent entry, 5 is black");
    // 5 2 at the start of the bottom row, 2 in the middle one; the rest is unwritten.
    const DecodeResult r = decode(rle(8, 1, test_palette(2), {1, 5, 1, 2, 0, 2, 1, 1, 1, 2, 0, 1}));
    ASSERT_TRUE(r.ok()) << r.error;
    Bytes pix(21, 2);
    pix[14] = 5;
    EXPECT_EQ(r.image.Pix, pix);
    std::vector<PaletteEntry> want = view(test_palette(2));
    want.insert(want.end(), {clear, black, black, black});
    EXPECT_EQ(r.image.Palette, want);
  }
  {
    SCOPED_TRACE("RLE8, 256 colours: an NRGBA image, unwritten pixels (0, 0, 0, 0)");
    const DecodeResult r = decode(rle(8, 1, test_palette(256), rle8));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.kind, Kind::NRGBA);
    EXPECT_TRUE(r.image.Palette.empty());
    const Palette3 palette = test_palette(256);
    Bytes want;
    for (std::uint8_t index : picture) {
      if (index == u) {
        want.insert(want.end(), {0, 0, 0, 0});
      } else {
        const auto& e = palette[index];
        want.insert(want.end(), {e[0], e[1], e[2], 255});
      }
    }
    EXPECT_EQ(r.image.Pix, want);
  }
  {
    SCOPED_TRACE("RLE4, 16 colours: index 16 is transparent");
    const Bytes rle4 = {2, 0x11, 0, 2, 3, 1, 1, 0x22, 0, 0, 0, 1};
    const DecodeResult r = decode(rle(4, 2, test_palette(16), rle4));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.kind, Kind::Paletted);
    EXPECT_EQ(r.image.Pix, with_unwritten(16));
    EXPECT_EQ(r.image.Palette.size(), 17u);
    EXPECT_EQ(r.image.Palette.back(), clear);
  }
  {
    // Over 5 x 2, the bottom row's run fills its padding as well; the padding is no part of
    // the picture, so the top row's three unwritten pixels stay transparent.
    auto narrow = [](Palette3 palette) {
      BmpLayout s{40, 5, 2, 8, 1, {}, std::move(palette), 0, {}};
      s.colors_used = static_cast<std::uint32_t>(s.palette.size());
      s.stream = {8, 3, 0, 0, 2, 4, 0, 1};
      return make_bmp(s);
    };
    SCOPED_TRACE("a run through the padding, pixels left unwritten");
    const DecodeResult r = decode(narrow(test_palette(8)));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.kind, Kind::Paletted);
    EXPECT_EQ(r.image.Pix, Bytes({4, 4, 8, 8, 8, 3, 3, 3, 3, 3}));
    ASSERT_EQ(r.image.Palette.size(), 9u);
    EXPECT_EQ(r.image.Palette.back(), clear);
    const DecodeResult full = decode(narrow(test_palette(256)));
    ASSERT_TRUE(full.ok()) << full.error;
    EXPECT_EQ(full.image.kind, Kind::NRGBA);
    EXPECT_EQ(full.image.At(2, 0), Color16{});
    EXPECT_EQ(full.image.At(1, 0).a, 0xffff);
    EXPECT_EQ(full.image.At(4, 1).a, 0xffff);
  }
  {
    SCOPED_TRACE("a delta to exactly the end of a row, then an end of line");
    const DecodeResult r =
        decode(rle(8, 1, test_palette(8), {0, 2, 7, 0, 0, 0, 7, 3, 0, 0, 7, 4, 0, 1}));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.Pix, Bytes({4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 8, 8, 8, 8, 8, 8, 8}));
  }
}

// Row by row, run-length coded files (rows coded at their padded width, pixels left
// unwritten, a full palette) and OS/2 1.x palettes cut short give the decoded image.
TEST(DecodeRows, BmpVariantsGiveTheDecodedRows) {
  auto rle8 = [](Palette3 palette, Bytes stream) {
    BmpLayout s{40, 5, 2, 8, 1, {}, std::move(palette), 0, {}};
    s.colors_used = static_cast<std::uint32_t>(s.palette.size());
    s.stream = std::move(stream);
    return make_bmp(s);
  };
  BmpLayout rle4{40, 3, 2, 4, 2, {}, test_palette(8), 8, {}};
  rle4.stream = kPaddedRle4;
  const Bytes unwritten = {8, 3, 0, 0, 2, 4, 0, 1};
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"RLE8 rows coded at 8 pixels", rle8(test_palette(8), kPaddedRle8)},
      {"RLE4 rows coded at 8 pixels", make_bmp(rle4)},
      {"RLE8, unwritten pixels", rle8(test_palette(8), unwritten)},
      {"RLE8, unwritten pixels, 256 colours", rle8(test_palette(256), unwritten)},
      {"OS/2 1.x, 4 bits, 3 entries",
       make_bmp(
           {12, 5, 2, 4, 0, {}, test_palette(3), 0, {{0x01, 0x23, 0x40}, {0x56, 0x78, 0x90}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_rows_of_decoded_image(c.file);
  }
}

// Broken variants are refused with nothing decoded.
TEST(DecodeBmp, MalformedVariantsAreRefused) {
  auto rle8 = [](Bytes stream, std::int32_t height = 3) {
    BmpLayout s{40, 7, height, 8, 1, {}, test_palette(8), 8, {}};
    s.stream = std::move(stream);
    return make_bmp(s);
  };
  auto fields = [](std::uint16_t bpp, std::uint32_t compression, std::vector<std::uint32_t> masks) {
    return make_bmp({40, 1, 1, bpp, compression, std::move(masks), {}, 0, {Bytes(4, 0)}});
  };
  auto os2 = [](std::uint32_t header_size, std::uint32_t compression) {
    return make_bmp({header_size, 1, 1, 24, compression, {}, {}, 0, {Bytes(3, 0)}});
  };
  const Bytes full_rows = {7, 7, 0, 0, 7, 7, 0, 0, 7, 7, 0, 0};  // three rows, then an end of line
  Bytes short_palette = make_bmp({40, 1, 1, 1, 0, {}, test_palette(5), 5, {{0}}});
  short_palette.resize(14 + 40 + 4 * 4);  // the fifth entry is missing
  BmpLayout png{40, 1, 1, 0, 5, {}, {}, 0, {}};
  png.stream = Bytes(make_png({0, 8, 1, 1, {0}}));
  png.stream.resize(png.stream.size() - 20);
  const struct {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      // Rows 7 pixels wide may be coded at 8, no further.
      {"RLE run past the end of a row", rle8({9, 1, 0, 1}), "bmp: RLE run past the end of a row"},
      {"RLE absolute run past the end of a row", rle8({4, 1, 0, 5, 1, 1, 1, 1, 1, 0, 0, 1}),
       "bmp: RLE run past the end of a row"},
      {"RLE8 run past a 3-pixel row coded at 4",
       make_bmp({40, 3, 1, 8, 1, {}, test_palette(2), 2, {Bytes{5, 1, 0, 1}}}),
       "bmp: RLE run past the end of a row"},
      {"RLE4 run past a 3-pixel row coded at 8",
       make_bmp({40, 3, 1, 4, 2, {}, test_palette(2), 2, {Bytes{9, 0x11, 0, 1}}}),
       "bmp: RLE run past the end of a row"},
      {"RLE delta from inside a row's padding", rle8({8, 1, 0, 2, 0, 1, 0, 1}),
       "bmp: RLE delta past the image"},
      {"RLE delta past the end of a row", rle8({0, 2, 8, 0, 0, 1}),
       "bmp: RLE delta past the image"},
      {"RLE delta past the last row", rle8({0, 2, 0, 3, 0, 1}), "bmp: RLE delta past the image"},
      {"RLE end of line after the last row",
       [&] {
         Bytes s = full_rows;
         s.insert(s.end(), {0, 0, 0, 1});
         return rle8(s);
       }(),
       "bmp: RLE data past the last row"},
      {"RLE pixels after the last row",
       [&] {
         Bytes s = full_rows;
         s.insert(s.end(), {1, 1, 0, 1});
         return rle8(s);
       }(),
       "bmp: RLE data past the last row"},
      {"RLE without the end of the bitmap", rle8({7, 1, 0, 0}), "bmp: truncated pixel data"},
      {"RLE absolute run cut short", rle8({0, 5, 1, 2}), "bmp: truncated pixel data"},
      {"RLE empty", rle8({}), "bmp: truncated pixel data"},
      {"RLE top-down", rle8({0, 1}, -3), "bmp: unsupported top-down RLE"},
      {"RLE8 at 4 bits", make_bmp({40, 1, 1, 4, 1, {}, test_palette(2), 2, {Bytes{0, 1}}}),
       "bmp: unsupported compression"},
      {"RLE4 at 8 bits", make_bmp({40, 1, 1, 8, 2, {}, test_palette(2), 2, {Bytes{0, 1}}}),
       "bmp: unsupported compression"},
      {"overlapping masks", fields(32, 3, {0xff0000, 0xff00, 0x1ff}), "bmp: invalid bit fields"},
      {"alpha mask over a colour", fields(32, 6, {0xff0000, 0xff00, 0xff, 0x80000000 | 0x1}),
       "bmp: invalid bit fields"},
      {"mask with a gap", fields(16, 3, {0xf800, 0x7e0, 0x1d}), "bmp: invalid bit fields"},
      {"mask beyond 16 bits", fields(16, 3, {0x1f800, 0x7e0, 0x1f}), "bmp: invalid bit fields"},
      {"bit fields at 24 bits", fields(24, 3, {0xff0000, 0xff00, 0xff}),
       "bmp: unsupported compression"},
      {"bit fields at 8 bits", fields(8, 3, {0xe0, 0x1c, 0x3}), "bmp: unsupported compression"},
      {"masks cut off",
       [] {
         Bytes f = make_bmp({40, 1, 1, 32, 6, {}, {}, 0, {}});
         f.insert(f.end(), {0, 0, 0xff, 0, 0, 0xff, 0, 0});
         return f;
       }(),
       "bmp: truncated header"},
      {"OS/2 Huffman coding", os2(64, 3), "bmp: unsupported compression"},
      {"OS/2 RLE24", os2(64, 4), "bmp: unsupported compression"},
      {"OS/2 compression 6", os2(20, 6), "bmp: unsupported compression"},
      {"JPEG", make_bmp({40, 1, 1, 0, 4, {}, {}, 0, {Bytes{0xff, 0xd8, 0xff, 0xd9}}}),
       "bmp: JPEG compression is not supported"},
      {"header of 11 bytes", os2(11, 0), "bmp: unsupported header size"},
      {"header of 65 bytes", os2(65, 0), "bmp: unsupported header size"},
      {"OS/2 1.x header cut off",
       [] {
         Bytes f = make_bmp({12, 1, 1, 24, 0, {}, {}, 0, {}});
         f.resize(14 + 10);
         return f;
       }(),
       "bmp: truncated header"},
      {"palette longer than 2^bpp, cut off", short_palette, "bmp: truncated palette"},
      {"OS/2 1.x palette without room for an entry",
       [] {
         BmpLayout s{12, 1, 1, 8, 0, {}, {}, 0, {{0, 0, 0, 0, 0}}};
         s.data_offset = 14 + 12 + 2;
         return make_bmp(s);
       }(),
       "bmp: invalid pixel data offset"},
      {"16 bits cut off",
       [] {
         Bytes f = make_bmp({40, 3, 2, 16, 0, {}, {}, 0, {Bytes(6, 1), Bytes(6, 1)}});
         f.pop_back();
         return f;
       }(),
       "bmp: truncated pixel data"},
      {"embedded PNG cut off", make_bmp(png), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeResult r = decode(c.file);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.image.Pix.empty());
    if (c.error != nullptr) {
      EXPECT_EQ(r.error, c.error);
    } else {
      EXPECT_EQ(r.error.rfind("png: ", 0), 0u) << r.error;
    }
  }
}

// Every prefix and a sweep of single-byte corruptions of valid files: each must decode or be
// refused, never read out of bounds (the sanitizer build watches) or crash.
TEST(Decode, DamagedFilesNeverCrash) {
  BmpLayout bmp{
      124, 3, 2, 32, 3, {0xff0000, 0xff00, 0xff, 0xff000000}, {}, 0, {Bytes(12, 7), Bytes(12, 9)}};
  BmpLayout paletted{
      40, 5, -2, 4, 0, {}, {{1, 2, 3}, {4, 5, 6}}, 2, {{0x01, 0x23, 0x40}, {0x56, 0x78, 0x90}}};
  PngLayout png{3,
                2,
                5,
                3,
                {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2},
                true,
                Bytes{1, 2, 3, 4, 5, 6},
                Bytes{7}};
  PngLayout rgba{6, 16, 3, 3, std::vector<std::uint16_t>(36, 0x1234)};
  // Ancillary chunks around the image data, for the chunk walk in front of the PNG library.
  const Bytes with_chunks = inserted(
      inserted(make_png(rgba), At::AfterHeader,
               cat({chunk_bytes("eXIf", {}), chunk_bytes("tEXt", text(std::string("a\0b", 3)))})),
      At::AfterImageData, chunk_bytes("tIME", {}));
  // BMP variants: run-length coded with a delta, bit fields, an OS/2 header.
  BmpLayout rle8{40, 7, 3, 8, 1, {}, test_palette(8), 8, {}};
  rle8.stream = {2, 1, 0, 2, 3, 1, 1, 2, 0, 0, 0, 1};
  BmpLayout rle4{40, 7, 3, 4, 2, {}, test_palette(16), 0, {}};
  rle4.stream = kRle4;
  const BmpLayout fields{
      56, 3, 2, 16, 6, {0xf00, 0xf0, 0xf, 0xf000}, {}, 0, {Bytes(6, 7), Bytes(6, 9)}};
  const BmpLayout os2{
      12, 5, 2, 4, 0, {}, test_palette(16), 0, {{0x01, 0x23, 0x40}, {0x56, 0x78, 0x90}}};
  const BmpLayout os2_short{12, 5, 2, 4, 0, {}, test_palette(3), 0, os2.rows};
  BmpLayout padded_rle8{40, 5, 2, 8, 1, {}, test_palette(4), 4, {}};
  padded_rle8.stream = kPaddedRle8;
  for (const Bytes& file : {make_bmp(bmp), make_bmp(paletted), make_bmp(rle8), make_bmp(rle4),
                            make_bmp(fields), make_bmp(os2), make_bmp(os2_short),
                            make_bmp(padded_rle8), make_png(png), make_png(rgba), with_chunks}) {
    ASSERT_TRUE(decode(file).ok()) << decode(file).error;
    for (std::size_t n = 0; n < file.size(); ++n) {
      (void)decode(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
      for (std::uint8_t v :
           {std::uint8_t{0}, std::uint8_t{0x7f}, std::uint8_t{0x80}, std::uint8_t{0xff}}) {
        Bytes damaged = file;
        damaged[i] = v;
        const DecodeResult r = decode(damaged);
        if (r.ok() && r.image.kind == Kind::Paletted) {
          for (std::uint8_t index : r.image.Pix) {
            ASSERT_LT(index, r.image.Palette.size());
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reading from a source

// The image data of a file made by make_png, cut into chunks of `piece` bytes.
Bytes with_image_data_in_pieces(const Bytes& file, std::size_t piece) {
  const std::size_t at = chunk_offset(file, "IDAT");
  const auto body = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
  const auto body_end = file.end() - 12 - 4;
  Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto p = body; p < body_end; p += std::min<std::ptrdiff_t>(piece, body_end - p)) {
    put_chunk(out, "IDAT", Bytes(p, p + std::min<std::ptrdiff_t>(piece, body_end - p)));
  }
  put_chunk(out, "IEND", {});
  return out;
}

// A PNG file is read a window at a time, and about once: never held whole, and a file of
// many small chunks costs a read per window, not per chunk.
TEST(DecodeSource, ReadsAWindowAtATime) {
  constexpr std::uint64_t kWindow = arvelin::image::SourceWindowBytes;
  std::vector<std::uint16_t> samples(1024 * 1024);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i * 7 + i / 1024) & 0xff;
  const Bytes one_chunk = make_png({0, 8, 1024, 1024, samples});
  const struct {
    const char* name;
    Bytes file;
    double most_read;  // times the file's size
  } cases[] = {
      {"one image data chunk", one_chunk, 1.01},
      {"image data in chunks of 8 KiB", with_image_data_in_pieces(one_chunk, 8192), 1.01},
      {"image data in chunks of 100 bytes", with_image_data_in_pieces(one_chunk, 100), 2.01},
      {"200000 empty chunks before the image data",
       inserted(one_chunk, At::BeforeImageData, times(chunk_bytes("tEXt", {}), 200000)), 2.01},
      {"a large chunk after the image data",
       inserted(one_chunk, At::AfterImageData, chunk_bytes("zzZz", Bytes(3 << 20, 1))), 1.01},
  };
  const DecodeResult want = decode(one_chunk);
  ASSERT_TRUE(want.ok()) << want.error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSource source(c.file);
    const DecodeResult r = Decode(source);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.Pix, want.image.Pix);
    EXPECT_LE(source.largest(), kWindow);
    EXPECT_LE(static_cast<double>(source.total()),
              c.most_read * static_cast<double>(c.file.size()));
    // One walk over the chunk headers and one pass of decoding, each a window at a time;
    // a long chunk costs a read of the header after it.
    const std::uint64_t long_chunks = c.file.size() / 4096;
    EXPECT_LE(source.reads.size(), 2 * (c.file.size() / kWindow + 1) + long_chunks + 8)
        << source.reads.size();
  }
}

// A read that fails anywhere (in the walk over the chunks, in the middle of the image data,
// at the last chunk) fails the decode with the source's reason, whether the bytes would
// decode or not, whole or row by row; a picture never comes of it.
TEST(DecodeSource, AFailedReadFailsTheDecode) {
  std::vector<std::uint16_t> samples(600 * 300);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 251;
  const Bytes png = with_image_data_in_pieces(make_png({0, 8, 600, 300, samples}), 5000);
  const Bytes interlaced = make_png({0, 8, 600, 300, samples, true});
  const Bytes cut(png.begin(), png.end() - 20);
  const Bytes bmp = make_bmp({40, 3, 2, 24, 0, {}, {}, 0, {Bytes(12, 7), Bytes(12, 9)}});
  for (const Bytes* file : {&png, &interlaced, &cut, &bmp}) {
    TestSource whole(*file);
    (void)Decode(whole);
    const std::size_t reads = whole.reads.size();
    ASSERT_GE(reads, file == &bmp ? 2u : 6u);
    for (const std::size_t fail_from :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, reads / 2, reads - 2, reads - 1}) {
      if (fail_from >= reads) continue;
      SCOPED_TRACE(testing::Message() << file->size() << " bytes, " << reads
                                      << " reads, failing from read " << fail_from);
      TestSource source(*file, fail_from);
      EXPECT_EQ(Decode(source).error, TestSource::kFailure);
      TestSource again(*file, fail_from);
      StartWatch sink;
      EXPECT_EQ(arvelin::image::DecodeRows(again, sink), TestSource::kFailure);
    }
  }
}

}  // namespace
