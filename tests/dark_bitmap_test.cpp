// Decoding straight into the dark-pixel bitmap must give exactly the bitmap of decoding
// the whole image and converting it, for every stored layout the decoders produce.

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/dark_pixels.h"
#include "arvelin/image.h"
#include "support/failing_allocations.h"

namespace {

using arvelin::DarkPixelBitmap;
using arvelin::DecodeDarkBitmap;
using Bytes = std::vector<std::uint8_t>;

struct PngFormat {
  std::uint8_t colorType;
  std::uint8_t depth;
  bool interlaced = false;
  bool withTrns = false;
  std::uint32_t paletteSize = 0;
};

int channels(std::uint8_t colorType) {
  switch (colorType) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// Random samples in a few clusters, so that runs of one colour (and keyed colours) occur.
Bytes encodePng(const PngFormat& format, std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  const std::size_t rowBytes = (std::size_t{w} * channels(format.colorType) * format.depth + 7) / 8;
  Bytes raw(rowBytes * h);
  const std::uint8_t shades[] = {0x00, 0x10, 0x7e, 0x7f, 0x80, 0xc0, 0xff};
  for (auto& b : raw) b = rng() % 4 == 0 ? static_cast<std::uint8_t>(rng()) : shades[rng() % 7];

  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{
      w, h, format.depth, format.colorType, 0, 0, std::uint8_t(format.interlaced ? 1 : 0)};
  EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
  if (format.paletteSize > 0) {
    spng_plte plte{};
    plte.n_entries = format.paletteSize;
    for (std::uint32_t i = 0; i < format.paletteSize; ++i) {
      plte.entries[i] = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                         static_cast<std::uint8_t>(rng()), 0};
    }
    EXPECT_EQ(spng_set_plte(ctx.get(), &plte), 0);
  }
  if (format.withTrns) {
    spng_trns trns{};  // the keyed colour is black (all samples zero)
    if (format.colorType == SPNG_COLOR_TYPE_INDEXED) {
      trns.n_type3_entries = format.paletteSize / 2;
      for (std::uint32_t i = 0; i < trns.n_type3_entries; ++i) trns.type3_alpha[i] = rng() % 256;
    }
    EXPECT_EQ(spng_set_trns(ctx.get(), &trns), 0);
  }
  EXPECT_EQ(
      spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t size = 0;
  int err = 0;
  void* png = spng_get_png_buffer(ctx.get(), &size, &err);
  EXPECT_EQ(err, 0);
  Bytes out(static_cast<std::uint8_t*>(png), static_cast<std::uint8_t*>(png) + size);
  std::free(png);
  return out;
}

// A BMP file with a 40-byte header, a palette of `colours` greys from black to white, and
// the pixel data as given: padded rows, a run-length stream or a PNG file.
Bytes bmpFile(std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t compression,
              std::uint32_t colours, const Bytes& pixels) {
  const std::uint32_t offset = 54 + 4 * colours;
  Bytes b(offset + pixels.size(), 0);
  auto le = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  le(2, static_cast<std::uint32_t>(b.size()), 4);
  le(10, offset, 4);
  le(14, 40, 4);
  le(18, static_cast<std::uint32_t>(w), 4);
  le(22, static_cast<std::uint32_t>(h), 4);
  le(26, 1, 2);
  le(28, bpp, 2);
  le(30, compression, 4);
  le(46, colours, 4);
  for (std::uint32_t i = 0; i < colours; ++i) {
    const auto grey = static_cast<std::uint8_t>(colours == 1 ? 0 : i * 255 / (colours - 1));
    le(54 + 4 * i, grey * 0x010101u, 4);
  }
  std::copy(pixels.begin(), pixels.end(), b.begin() + offset);
  return b;
}

// A bottom-up 24-bit BMP with padded rows.
Bytes encodeBmp(std::int32_t w, std::int32_t h, std::mt19937& rng) {
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
  Bytes rows(rowBytes * static_cast<std::uint32_t>(h));
  for (auto& v : rows) v = static_cast<std::uint8_t>(rng() % 3 * 127);
  return bmpFile(w, h, 24, 0, 0, rows);
}

std::unique_ptr<arvelin::Bitmap> wholeImageBitmap(const Bytes& file, double blacklevel) {
  const arvelin::image::DecodeResult decoded = arvelin::image::Decode(file);
  EXPECT_TRUE(decoded.ok()) << decoded.error.Message();
  return arvelin::BitmapFromImage(decoded.image, [blacklevel](const arvelin::image::Color16& c) {
    return arvelin::isDark(c, blacklevel);
  });
}

void expectSameBitmap(const Bytes& file, const std::string& what) {
  for (double blacklevel : {0.0, 0.2, 0.5, 0.9}) {
    SCOPED_TRACE(what + " blacklevel " + std::to_string(blacklevel));
    const auto expected = wholeImageBitmap(file, blacklevel);
    const auto got = DecodeDarkBitmap(file, blacklevel);
    ASSERT_FALSE(got.error) << got.error.Message();
    ASSERT_FALSE(got.outOfMemory);
    ASSERT_TRUE(got.bitmap && expected);
    EXPECT_EQ(got.bitmap->W, expected->W);
    EXPECT_EQ(got.bitmap->H, expected->H);
    EXPECT_EQ(got.bitmap->Map, expected->Map);
    // The same from an image already decoded.
    const auto fromImage = DarkPixelBitmap(arvelin::image::Decode(file).image, blacklevel);
    ASSERT_TRUE(fromImage);
    EXPECT_EQ(fromImage->W, expected->W);
    EXPECT_EQ(fromImage->Map, expected->Map);
  }
}

TEST(DarkBitmap, EveryPngLayoutMatchesTheWholeImagePath) {
  const PngFormat formats[] = {
      {SPNG_COLOR_TYPE_GRAYSCALE, 1},
      {SPNG_COLOR_TYPE_GRAYSCALE, 4, true},
      {SPNG_COLOR_TYPE_GRAYSCALE, 8},
      {SPNG_COLOR_TYPE_GRAYSCALE, 8, false, true},
      {SPNG_COLOR_TYPE_GRAYSCALE, 16},
      {SPNG_COLOR_TYPE_GRAYSCALE, 16, true, true},
      {SPNG_COLOR_TYPE_TRUECOLOR, 8},
      {SPNG_COLOR_TYPE_TRUECOLOR, 8, true, true},
      {SPNG_COLOR_TYPE_TRUECOLOR, 16},
      {SPNG_COLOR_TYPE_INDEXED, 2, false, false, 3},  // index 3 lies past the palette
      {SPNG_COLOR_TYPE_INDEXED, 8, false, true, 200},
      {SPNG_COLOR_TYPE_INDEXED, 8, true, false, 256},
      {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8},
      {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, true},
      {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8},
      {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, true},
      {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16},
  };
  std::mt19937 rng(11);
  for (const PngFormat& s : formats) {
    // 67 columns: one full word and a partial one; 1 column: a lone partial word;
    // 130 columns: two full words.
    for (std::uint32_t w : {67u, 1u, 130u}) {
      const std::string what = "type " + std::to_string(s.colorType) + " depth " +
                               std::to_string(s.depth) + (s.interlaced ? " interlaced" : "") +
                               (s.withTrns ? " trns" : "") + " width " + std::to_string(w);
      expectSameBitmap(encodePng(s, w, 9, rng), what);
    }
  }
}

TEST(DarkBitmap, BmpMatchesTheWholeImagePath) {
  std::mt19937 rng(5);
  expectSameBitmap(encodeBmp(70, 6, rng), "bmp 24-bit");
}

// BMP files whose decoded image is much larger than their bitmap: run-length streams that
// leave most of the picture unwritten (read as transparent), an embedded PNG, plain rows.
std::vector<std::pair<std::string, Bytes>> largeBmpFiles() {
  std::mt19937 rng(11);
  const Bytes png = encodePng({SPNG_COLOR_TYPE_GRAYSCALE, 1}, 2048, 2048, rng);
  // Bottom row: 255 pixels alternating black and white; a delta up 100 rows, four pixels
  // black, white, white, black; an end of line; 200 black pixels on the row above.
  const Bytes rle4 = {255, 0x0f, 0, 2, 10, 100, 0, 4, 0x0f, 0xf0, 0, 0, 200, 0x00, 0, 1};
  // 255 black pixels, a delta up 5 rows, 100 pixels of grey 7.
  const Bytes rle8 = {255, 0, 0, 2, 0, 5, 100, 7, 0, 1};
  return {
      {"RLE8, only the end of the bitmap", bmpFile(2048, 2048, 8, 1, 2, {0, 1})},
      {"RLE4 with a delta", bmpFile(2048, 2048, 4, 2, 16, rle4)},
      {"RLE8 of 256 colours with a delta", bmpFile(2048, 2048, 8, 1, 256, rle8)},
      {"embedded PNG", bmpFile(1, 1, 0, 5, 0, png)},
      {"24-bit rows", encodeBmp(1024, 1024, rng)},
  };
}

TEST(DarkBitmap, BmpVariantsMatchTheWholeImagePath) {
  for (const auto& [what, file] : largeBmpFiles()) expectSameBitmap(file, what);
}

// Decoding a BMP file into its bitmap takes no piece of memory larger than the bitmap: the
// rows are thresholded one by one, never held as a whole decoded image.
TEST(DarkBitmap, BmpFilesCostNoMoreThanTheBitmap) {
  for (const auto& [what, file] : largeBmpFiles()) {
    SCOPED_TRACE(what);
    arvelin::testing::WatchLargestAllocation();
    const auto got = DecodeDarkBitmap(file);
    const std::size_t largest = arvelin::testing::LargestAllocation();
    ASSERT_FALSE(got.error) << got.error.Message();
    ASSERT_TRUE(got.bitmap);
    EXPECT_LE(largest, got.bitmap->Map.size() * sizeof(arvelin::Word));
  }
}

TEST(DarkBitmap, DecodeErrorsAreTheDecodersOwn) {
  std::mt19937 rng(3);
  Bytes png = encodePng({SPNG_COLOR_TYPE_GRAYSCALE, 8}, 40, 40, rng);
  const Bytes cases[] = {
      Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)),  // cut short
      Bytes{'B', 'M', 0, 0},
      Bytes{'x', 'y', 'z'},
  };
  for (const Bytes& file : cases) {
    const arvelin::image::DecodeResult whole = arvelin::image::Decode(file);
    ASSERT_FALSE(whole.ok());
    const auto got = DecodeDarkBitmap(file);
    EXPECT_EQ(got.error.Message(), whole.error.Message());
    EXPECT_EQ(got.error.Code(), arvelin::ErrorCode::Decode);
    EXPECT_FALSE(got.outOfMemory);
    EXPECT_FALSE(got.bitmap);
  }
}

// A source of `size` bytes: the start of `bytes`, zeros after it; every read fails when
// `failure` is not empty.
class FakeSource final : public arvelin::image::Source {
 public:
  FakeSource(Bytes bytes, std::uint64_t size, std::string failure = {})
      : bytes_(std::move(bytes)), size_(size), failure_(std::move(failure)) {}
  std::uint64_t Size() const override { return size_; }
  std::string ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (!failure_.empty()) return failure_;
    for (std::size_t i = 0; i < into.size(); ++i) {
      into[i] = offset + i < bytes_.size() ? bytes_[static_cast<std::size_t>(offset + i)] : 0;
    }
    return {};
  }

 private:
  Bytes bytes_;
  std::uint64_t size_;
  std::string failure_;
};

// The kind of a failure comes from the decoder, not from its text: a failed read is I/O,
// and a file too large to hold counts as the bitmap that could not be had.
TEST(DarkBitmap, SourceFailuresKeepTheirCode) {
  std::mt19937 rng(3);
  const Bytes png = encodePng({SPNG_COLOR_TYPE_GRAYSCALE, 8}, 40, 40, rng);
  FakeSource unreadable(png, png.size(), "read in.png: Input/output error");
  const auto failed = DecodeDarkBitmap(unreadable);
  EXPECT_EQ(failed.error.Code(), arvelin::ErrorCode::Io);
  EXPECT_EQ(failed.error.Message(), "read in.png: Input/output error");
  EXPECT_FALSE(failed.outOfMemory);
  EXPECT_FALSE(failed.bitmap);

  FakeSource endless(Bytes{'B', 'M'}, std::numeric_limits<std::uint64_t>::max());
  const auto unheld = DecodeDarkBitmap(endless);
  EXPECT_EQ(unheld.error.Code(), arvelin::ErrorCode::OutOfMemory);
  EXPECT_EQ(unheld.error.Message(), "out of memory");
  EXPECT_TRUE(unheld.outOfMemory);
  EXPECT_FALSE(unheld.bitmap);
}

}  // namespace
