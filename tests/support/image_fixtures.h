#pragma once

// Image files made to order for the decoder tests: small PNG and BMP writers of their own,
// sources and row sinks that watch the decoders, and the checks that the tests share.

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

#include "arvelin/error.h"
#include "arvelin/image.h"

// Printing for the test expectations, found by argument lookup.
namespace arvelin::image {
inline std::ostream& operator<<(std::ostream& os, const Color16& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
inline std::ostream& operator<<(std::ostream& os, const PaletteEntry& e) {
  return os << "{" << int{e.R} << ", " << int{e.G} << ", " << int{e.B} << ", " << int{e.A} << "}";
}

}  // namespace arvelin::image

namespace image_fixtures {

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
inline DecodeResult decode(const Bytes& b) {
  DecodeResult r = Decode(std::span<const std::uint8_t>(b));
  TestSource source(b);
  const DecodeResult from_source = Decode(source);
  EXPECT_EQ(from_source.error.Message(), r.error.Message());
  EXPECT_EQ(from_source.error.Code(), r.error.Code());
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

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) {
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

inline void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) {
    out.push_back(static_cast<std::uint8_t>(v >> s));
  }
}

inline void put_chunk(Bytes& out, const char* type, const Bytes& body) {
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put_be32(out, crc32(typed.data(), typed.size()));
}

inline Bytes zlib_stored(const Bytes& raw) {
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

inline int channels(int color_type) {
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
inline void pack_rows(const PngLayout& s, std::uint32_t x0, std::uint32_t y0, std::uint32_t dx,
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

inline Bytes png_signature() {
  return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
}

inline Bytes ihdr_body(std::uint32_t w, std::uint32_t h, int depth, int color_type,
                       bool interlaced) {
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

inline Bytes make_png(const PngLayout& s) {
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

inline Bytes be16s(std::initializer_list<std::uint16_t> values) {
  Bytes b;
  for (std::uint16_t v : values) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  return b;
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

inline std::vector<PngCase> png_cases() {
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
inline void expect_rows_of_decoded_image(const Bytes& file) {
  const DecodeResult whole = decode(file);
  ASSERT_TRUE(whole.ok()) << whole.error.Message();
  for (const bool from_source : {false, true}) {
    SCOPED_TRACE(from_source ? "from a source" : "from memory");
    RowCopies sink;
    TestSource source(file);
    ASSERT_EQ((from_source ? arvelin::image::DecodeRows(source, sink)
                           : arvelin::image::DecodeRows(file, sink))
                  .Message(),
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

// A file of tests/data/images, written by make_images.py.
inline Bytes fixture(const char* name) {
  std::ifstream in(std::string(ARVELIN_TEST_DATA) + "/images/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name << " missing";
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes header_only_png(std::uint32_t w, std::uint32_t h, int depth, int color_type) {
  Bytes out = png_signature();
  put_chunk(out, "IHDR", ihdr_body(w, h, depth, color_type, false));
  put_chunk(out, "IDAT", zlib_stored(Bytes(64, 0)));
  put_chunk(out, "IEND", {});
  return out;
}

// ---------------------------------------------------------------------------------------------
// PNG chunks that the decoder does not use

inline Bytes chunk_bytes(const char* type, const Bytes& body) {
  Bytes out;
  put_chunk(out, type, body);
  return out;
}

inline Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

inline Bytes times(const Bytes& b, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

inline Bytes be32s(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (std::uint32_t v : values) {
    put_be32(b, v);
  }
  return b;
}

enum class At { AfterHeader, BeforeImageData, AfterImageData };

// Offset of the first chunk of `type` in a well-formed file.
inline std::size_t chunk_offset(const Bytes& file, const char* type) {
  std::size_t pos = 8;
  while (std::memcmp(file.data() + pos + 4, type, 4) != 0) {
    pos += 12 + ((std::size_t{file[pos]} << 24) | (std::size_t{file[pos + 1]} << 16) |
                 (std::size_t{file[pos + 2]} << 8) | file[pos + 3]);
  }
  return pos;
}

inline Bytes inserted(Bytes file, At where, const Bytes& chunks) {
  const std::size_t pos = where == At::AfterHeader       ? 8 + 25
                          : where == At::BeforeImageData ? chunk_offset(file, "IDAT")
                                                         : chunk_offset(file, "IEND");
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(pos), chunks.begin(), chunks.end());
  return file;
}

// Samples 1, 2, ..., n.
inline std::vector<std::uint16_t> counting(std::size_t n) {
  std::vector<std::uint16_t> samples(n);
  std::iota(samples.begin(), samples.end(), std::uint16_t{1});
  return samples;
}

// Pictures that use what the decoder reads besides the pixels: a palette with alpha, a
// grey key, and Adam7 interlacing.
inline std::vector<PngLayout> ancillary_twins() {
  const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  return {
      {3, 4, 5, 3, {0, 1, 2, 3, 1, 2, 0, 1, 2, 3, 3, 3, 0, 0, 1}, false, plte, Bytes{0x40, 0x80}},
      {0, 8, 4, 2, counting(8), false, {}, be16s({3})},
      {2, 8, 3, 3, counting(27), true},
  };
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

// ---------------------------------------------------------------------------------------------
// BMP

inline void put_le(Bytes& out, std::uint64_t v, int bytes) {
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
inline Bytes make_bmp(const BmpLayout& s) {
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

// ---------------------------------------------------------------------------------------------
// BMP variants that other programs write

using Palette3 = std::vector<std::array<std::uint8_t, 3>>;

inline Palette3 test_palette(int n) {
  Palette3 p;
  for (int i = 0; i < n; ++i) {
    p.push_back({static_cast<std::uint8_t>(i * 30), static_cast<std::uint8_t>(255 - i),
                 static_cast<std::uint8_t>(i * 7)});
  }
  return p;
}

// The 7 x 3 picture of palette indices that the run-length streams below encode, in file
// order (bottom row first), one index a byte...
inline const std::vector<Bytes> kIndexRows = {
    {7, 6, 5, 4, 3, 4, 3}, {5, 5, 0, 0, 0, 0, 6}, {1, 1, 1, 1, 2, 3, 4}};

// ...and two a byte.
inline std::vector<Bytes> nibble_rows() {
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
inline const Bytes kRle8 = {0, 4, 7, 6, 5, 4, 0, 3, 3, 4, 3, 0, 0, 0,  // 7 6 5 4 | 3 4 3
                            2, 5, 4, 0, 1, 6, 0, 0,                    // 5 5 | 0 0 0 0 | 6
                            4, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 1};       // 1 1 1 1 | 2 3 4
// RLE4: encoded runs alternate their two nibbles; the last row ends at the end of the bitmap.
inline const Bytes kRle4 = {0, 4,    0x76, 0x54, 3,    0x34, 0, 0,            // 7 6 5 4 | 3 4 3
                            2, 0x55, 4,    0x00, 1,    0x60, 0, 0,            // 5 5 | 0 0 0 0 | 6
                            0, 5,    0x11, 0x11, 0x20, 0,    2, 0x34, 0, 1};  // 1 1 1 1 2 | 3 4

// A 5 x 2 picture whose RLE8 rows are coded at 8 pixels, as some writers pad them: runs end
// inside the padding, the absolute run with a padding pixel of an index past the palette.
inline const std::vector<Bytes> kNarrowRows = {{1, 1, 2, 2, 2}, {3, 3, 3, 3, 0}};
inline const Bytes kPaddedRle8 = {2, 1, 3, 2, 3, 0, 0, 0,              // 1 1 | 2 2 2 | (0 0 0)
                                  0, 6, 3, 3, 3, 3, 0, 9, 2, 0, 0, 0,  // 3 3 3 3 0 (9) | (0 0)
                                  0, 1};
// A 3 x 2 picture whose RLE4 rows are coded at 8 pixels.
inline const std::vector<Bytes> kNarrowNibbleRows = {{0x12, 0x10}, {0x33, 0x00}};
inline const Bytes kPaddedRle4 = {8, 0x12, 0,    0,              // 1 2 1 | (2 1 2 1 2)
                                  0, 5,    0x33, 0x0f, 0xf0, 0,  // 3 3 0 (15 15)
                                  3, 0x00, 0,    1};             // (0 0 0)

// The bytes of rows padded to whole 32-bit words, in file order.
inline Bytes padded_rows(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& row : rows) {
    out.insert(out.end(), row.begin(), row.end());
    out.resize((out.size() + 3) / 4 * 4, 0);
  }
  return out;
}

inline void expect_same_image(const DecodeResult& r, const DecodeResult& want) {
  ASSERT_TRUE(want.ok()) << want.error.Message();
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(r.image.kind, want.image.kind);
  EXPECT_EQ(r.image.Width, want.image.Width);
  EXPECT_EQ(r.image.Height, want.image.Height);
  EXPECT_EQ(r.image.Pix, want.image.Pix);
  EXPECT_EQ(r.image.Palette, want.image.Palette);
}

}  // namespace image_fixtures
