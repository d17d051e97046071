/*
 * Checks the packed bitmap from allocation to conversion: size limits, pixel addressing, copying
 * and clearing, then the turning of images of several pixel kinds into bitmaps. Tests share no
 * state, as each builds its own bitmaps and images. The low-level ones compare the words of Map
 * directly, while most conversion tests read the result back through set_pixels. paint and
 * image_of belong together, because the palette indices the first writes rely on the palette the
 * second sets. Bitmap rows count upwards and image rows downwards, so expected positions are
 * flipped vertically.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/image.h"
#include "bitmap/copy_and_clear.h"
#include "threshold/by_pixel_format.h"

namespace {

using arvelin::Bitmap;
using arvelin::Error;
using arvelin::ErrorCode;
using arvelin::NewBitmap;
using arvelin::Word;
using arvelin::image::Color16;
using arvelin::image::Image;
using arvelin::image::Kind;
using arvelin::image::MakeImage;
using arvelin::image::PaletteEntry;

// Column 0 of a row sits in the highest bit of its first word, so column x within a word is kTop
// >> x.
constexpr Word kTop = Word{1} << 63;

// The set pixels of a bitmap, as (x, y) pairs in scan order.
std::vector<std::pair<std::int64_t, std::int64_t>> set_pixels(const Bitmap& bm) {
  // Scan order here starts at y = 0, the bottom row, so expected lists must name lower rows first.
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::int64_t y = 0; y < bm.H; ++y) {
    for (std::int64_t x = 0; x < bm.W; ++x) {
      if (bm.Get(x, y)) {
        out.emplace_back(x, y);
      }
    }
  }
  return out;
}

// Dy is the width divided by 64, rounded up: 65 columns need 2 words, and 3 such rows need 6. The
// map keeps one word even when a side is zero, so its size is not simply Dy * H.
TEST(NewBitmap, RowWordsAndMapSize) {
  const struct {
    std::int64_t w, h, dy;
    std::size_t words;
  } cases[] = {
      {0, 5, 0, 1},  {5, 0, 1, 1},  {0, 0, 0, 1},   {1, 1, 1, 1},   {64, 1, 1, 1},
      {65, 1, 2, 2}, {65, 3, 2, 6}, {128, 2, 2, 4}, {129, 2, 3, 6},
  };
  for (const auto& c : cases) {
    auto bm = NewBitmap(c.w, c.h);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->W, c.w);
    EXPECT_EQ(bm->H, c.h);
    EXPECT_EQ(bm->Dy, c.dy) << c.w << "x" << c.h;
    EXPECT_EQ(bm->Map.size(), c.words) << c.w << "x" << c.h;
    for (Word word : bm->Map) {
      EXPECT_EQ(word, 0u);
    }
  }
}

// Sizes no bitmap can have are refused with an error, before any memory is asked for.
TEST(NewBitmap, AnUnrepresentableSizeIsAnError) {
  // The second case shows the limit on bytes: 64 * 1024 columns are 2^10 words a row, times 2^50
  // rows and 8 bytes gives 2^63, one more than a signed 64-bit count can hold. A negative width is
  // refused even beside a height of zero, which on its own is a valid size.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t w, h;
    ErrorCode code;
    const char* text;
  } cases[] = {
      {max, 64, ErrorCode::OutOfMemory, "out of memory"},
      {64 * 1024, std::int64_t{1} << 50, ErrorCode::OutOfMemory, "out of memory"},
      {max, max, ErrorCode::OutOfMemory, "out of memory"},
      {1, -1, ErrorCode::InvalidArgument, "bitmap: negative size"},
      {-1, 1, ErrorCode::InvalidArgument, "bitmap: negative size"},
      {-64, 0, ErrorCode::InvalidArgument, "bitmap: negative size"},
  };
  for (const auto& c : cases) {
    Error error;
    EXPECT_EQ(NewBitmap(c.w, c.h, &error), nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(error.Code(), c.code) << c.w << "x" << c.h;
    EXPECT_EQ(error.Message(), c.text) << c.w << "x" << c.h;
    // The error argument is optional, and the refusal must not depend on it.
    EXPECT_EQ(NewBitmap(c.w, c.h), nullptr) << "without asking for the reason";
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The sanitizers' allocators abort on impossible requests instead of failing them.
TEST(NewBitmap, UnobtainableMemoryGivesNull) {
  // One word a row makes 2^57 words, or 2^60 bytes. That still fits a signed 64-bit count, so this
  // request gets past a pure overflow check and has to fail in the allocation itself.
  EXPECT_EQ(NewBitmap(64, std::int64_t{1} << 57), nullptr);
  Error error;
  EXPECT_EQ(NewBitmap(64, std::int64_t{1} << 57, &error), nullptr);
  EXPECT_EQ(error.Code(), ErrorCode::OutOfMemory);
  EXPECT_EQ(error.Message(), "out of memory");
}
#endif

TEST(Bitmap, PixelBitPositions) {
  // The word index is y * Dy + x / 64 and the bit is x % 64 counted from the top. For (70, 1) that
  // is word 1 * 3 + 1 = 4 and bit 6, hence kTop >> 6.
  const struct {
    std::int64_t x, y;
    std::size_t word;
    Word bit;
  } cases[] = {
      {0, 0, 0, kTop},        {63, 0, 0, 1},   {64, 0, 1, kTop},      {1, 0, 0, kTop >> 1},
      {129, 0, 2, kTop >> 1}, {0, 1, 3, kTop}, {70, 1, 4, kTop >> 6},
  };
  for (const auto& c : cases) {
    auto bm = NewBitmap(130, 2);  // Dy = 3
    bm->Put(c.x, c.y, true);
    // Every word is compared, not just the target, so a Put that also disturbs a neighbour fails.
    for (std::size_t i = 0; i < bm->Map.size(); ++i) {
      EXPECT_EQ(bm->Map[i], i == c.word ? c.bit : 0) << "(" << c.x << ", " << c.y << ") word " << i;
    }
    EXPECT_TRUE(bm->Get(c.x, c.y));
    bm->Put(c.x, c.y, false);
    EXPECT_EQ(bm->Map[c.word], 0u);
    EXPECT_FALSE(bm->Get(c.x, c.y));
  }
}

// Columns 65 to 127 have real bits in the second word of each row but are no part of the picture.
// Get and Put must therefore test against W and H, not against the memory that exists. The extreme
// 64-bit values would overflow an index computed before that test.
TEST(Bitmap, OutsidePositions) {
  auto bm = NewBitmap(65, 2);
  // Every bit set, padding included: outside reads must still be clear.
  for (Word& word : bm->Map) {
    // With the bits set, a stray Put of false would clear one and show up in the comparison with
    // `before`.
    word = ~Word{0};
  }
  bm->Put(0, 0, false);
  const std::vector<Word> before = bm->Map;
  const std::pair<std::int64_t, std::int64_t> outside[] = {
      {65, 0},
      {66, 1},
      {127, 0},
      {0, -1},
      {-1, 0},
      {0, 2},
      {-1, -1},
      {std::numeric_limits<std::int64_t>::min(), 0},
      {0, std::numeric_limits<std::int64_t>::max()}};
  for (auto [x, y] : outside) {
    bm->Put(x, y, false);
    EXPECT_FALSE(bm->Get(x, y)) << x << "," << y;
  }
  EXPECT_EQ(bm->Map, before);
}

// The copy must be word for word, padding bits included, and must own its words: flipping a pixel
// of the copy may not reach the source.
TEST(BitmapFnc, DupKeepsPaddingAndIsIndependent) {
  auto bm = NewBitmap(65, 3);
  for (std::size_t i = 0; i < bm->Map.size(); ++i) {
    // A different multiple for each word makes a skipped or misplaced word visible.
    bm->Map[i] = 0x0123456789abcdefULL * (i + 1);
  }
  auto dup = arvelin::detail::bm_dup(*bm);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->W, 65);
  EXPECT_EQ(dup->H, 3);
  EXPECT_EQ(dup->Dy, 2);
  EXPECT_EQ(dup->Map, bm->Map);
  dup->Put(0, 0, !dup->Get(0, 0));
  EXPECT_NE(dup->Map, bm->Map);

  // The source is a temporary that dies at the end of this statement, so the copy is read after
  // its source is gone.
  auto empty = arvelin::detail::bm_dup(*NewBitmap(0, 4));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Map.size(), 1u);
}

TEST(BitmapFnc, ClearAndClearExcess) {
  auto wide = NewBitmap(65, 3);
  for (Word& word : wide->Map) {
    word = ~Word{0};
  }
  arvelin::detail::bm_clearexcess(*wide);
  // A width of 65 gives two words a row. The first is full and keeps all its bits; of the second
  // only column 64, the top bit, belongs to the picture.
  for (std::int64_t y = 0; y < 3; ++y) {
    EXPECT_EQ(wide->Map[static_cast<std::size_t>(y * 2)], ~Word{0});
    EXPECT_EQ(wide->Map[static_cast<std::size_t>(y * 2 + 1)], kTop);
  }

  auto odd = NewBitmap(70, 1);
  odd->Map = {~Word{0}, ~Word{0}};
  arvelin::detail::bm_clearexcess(*odd);
  EXPECT_EQ(odd->Map[1], Word{0xfc} << 56);  // columns 64..69 kept

  auto exact = NewBitmap(64, 2);
  // A width that is a multiple of 64 has no excess. A mask built from 64 % 64 = 0 columns would
  // wipe the last word, which this case rules out.
  exact->Map = {~Word{0}, 0x5555};
  arvelin::detail::bm_clearexcess(*exact);
  EXPECT_EQ(exact->Map, (std::vector<Word>{~Word{0}, 0x5555}));

  arvelin::detail::bm_clear(*wide);
  for (Word word : wide->Map) {
    EXPECT_EQ(word, 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Conversion from images

// Writes a black (or fully transparent) sample for `black`, else opaque white.
void paint(Image& img, std::int64_t x, std::int64_t y, bool black) {
  // x and y are image coordinates, counted from MinX and MinY, not from zero.
  std::uint8_t* p = img.Pix.data() + img.Offset(x, y);
  const std::uint8_t v = black ? 0 : 0xff;
  switch (img.kind) {
    case Kind::Paletted:
      // Indices 0 and 1 mean black and white only under the palette that image_of sets.
      p[0] = black ? 0 : 1;
      break;
    case Kind::Gray:
      p[0] = v;
      break;
    case Kind::Gray16:
      // Both bytes of a 16-bit sample get the same value, so byte order plays no part.
      p[0] = p[1] = v;
      break;
    case Kind::RGBA:
    case Kind::NRGBA:
      p[0] = p[1] = p[2] = v;
      p[3] = 0xff;
      break;
    case Kind::RGBA64:
    case Kind::NRGBA64:
      for (int i = 0; i < 6; ++i) p[i] = v;
      p[6] = p[7] = 0xff;
      break;
  }
}

Image image_of(Kind kind, std::int64_t w, std::int64_t h) {
  Image img = MakeImage(kind, w, h);
  img.Palette = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  return img;
}

constexpr Kind kAllKinds[] = {Kind::Paletted, Kind::Gray,   Kind::Gray16, Kind::RGBA,
                              Kind::NRGBA,    Kind::RGBA64, Kind::NRGBA64};

// Image row 0 is the top, which is row H - 1 in the bitmap. With H = 2 the one black pixel at (0,
// 0) must come back as (0, 1).
TEST(BitmapFromImage, TopLeftLandsInTheTopRow) {
  for (Kind kind : kAllKinds) {
    Image img = image_of(kind, 3, 2);
    for (std::int64_t y = 0; y < 2; ++y) {
      for (std::int64_t x = 0; x < 3; ++x) {
        // White has to be written too: a fresh image can be transparent, which counts as black
        // under the default threshold.
        paint(img, x, y, x == 0 && y == 0);
      }
    }
    auto bm = arvelin::BitmapFromImage(img);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->W, 3);
    EXPECT_EQ(bm->H, 2);
    EXPECT_EQ(set_pixels(*bm), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}}))
        << "kind " << static_cast<int>(kind);
  }
}

TEST(BitmapFromImage, BoundsNotAtTheOrigin) {
  for (Kind kind : kAllKinds) {
    Image img = image_of(kind, 4, 3);
    // Moving the origin leaves the samples where they are and only renames the coordinates. Image
    // pixel (13, 22) is column 3 of the last row, so it lands at (3, 0) in the bitmap.
    img.MinX = 10;
    img.MinY = 20;
    for (std::int64_t y = 20; y < 23; ++y) {
      for (std::int64_t x = 10; x < 14; ++x) {
        paint(img, x, y, (x == 10 && y == 20) || (x == 13 && y == 22));
      }
    }
    auto bm = arvelin::BitmapFromImage(img);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->W, 4);
    EXPECT_EQ(bm->H, 3);
    EXPECT_EQ(set_pixels(*bm), (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 0}, {0, 2}}))
        << "kind " << static_cast<int>(kind);
  }
}

TEST(BitmapFromImage, RowsWithPaddingBytes) {
  Image img = MakeImage(Kind::Gray, 2, 2);
  // Two samples and three filler bytes make up each row. The filler value 99 is dark enough to
  // count as black, so a converter that stepped by Width instead of Stride would set wrong pixels.
  img.Stride = 5;
  img.Pix = {255, 0, 99, 99, 99, 0, 255, 99, 99, 99};
  auto bm = arvelin::BitmapFromImage(img);
  EXPECT_EQ(set_pixels(*bm), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}}));
}

TEST(BitmapFromImage, DefaultThresholds) {
  struct Case {
    Kind kind;
    std::vector<std::uint8_t> stored;
    std::vector<PaletteEntry> palette;
    bool black;
  };
  // For the colour kinds a pixel is black when its alpha is below 128 or its three colour samples
  // add up to less than 128: 40 + 40 + 47 = 127 is black, 40 + 40 + 48 = 128 is not. Gray kinds
  // split at half range instead, between 126 and 127, or 0x7ffe and 0x7fff.
  const Case cases[] = {
      {Kind::Gray, {126}, {}, true},
      {Kind::Gray, {127}, {}, false},
      {Kind::Gray16, {0x7f, 0xfe}, {}, true},
      {Kind::Gray16, {0x7f, 0xff}, {}, false},
      {Kind::RGBA, {127, 127, 127, 127}, {}, true},
      {Kind::RGBA, {40, 40, 47, 128}, {}, true},
      {Kind::RGBA, {40, 40, 48, 128}, {}, false},
      {Kind::RGBA, {255, 255, 255, 255}, {}, false},
      // The non-premultiplied test reads the stored samples, not the premultiplied view.
      {Kind::NRGBA, {255, 255, 255, 127}, {}, true},
      {Kind::NRGBA, {40, 40, 47, 128}, {}, true},
      {Kind::NRGBA, {40, 40, 48, 128}, {}, false},
      {Kind::NRGBA, {200, 200, 200, 128}, {}, false},
      // The generic test compares 16-bit values: 8-bit (40, 40, 48) is far above 128 there.
      {Kind::RGBA64, {0, 40, 0, 40, 0, 47, 0xff, 0xff}, {}, true},
      {Kind::RGBA64, {0, 40, 0, 40, 0, 48, 0xff, 0xff}, {}, false},
      {Kind::RGBA64, {0, 100, 0, 100, 0, 100, 0, 127}, {}, true},
      {Kind::RGBA64, {0, 100, 0, 100, 0, 100, 0, 128}, {}, false},
      {Kind::NRGBA64, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 127}, {}, true},
      {Kind::Paletted, {0}, {{40, 40, 48, 255}}, false},
      {Kind::Paletted, {0}, {{255, 255, 255, 0}}, true},
      {Kind::Paletted, {0}, {{0, 0, 0, 255}}, true},
  };
  for (const Case& c : cases) {
    Image img = MakeImage(c.kind, 1, 1);
    // The sample bytes are replaced whole, so `stored` must hold exactly one pixel of the kind,
    // from 1 byte for Gray to 8 for RGBA64.
    img.Pix = c.stored;
    img.Palette = c.palette;
    auto bm = arvelin::BitmapFromImage(img);
    ASSERT_NE(bm, nullptr);
    std::string stored;
    for (auto v : c.stored) stored += std::to_string(v) + " ";
    EXPECT_EQ(bm->Get(0, 0), c.black) << "kind " << static_cast<int>(c.kind) << ": " << stored;
  }
}

// A given threshold must see exactly the colour the generic lookup gives, whichever
// converter handles the kind.
TEST(BitmapFromImage, ThresholdSeesTheGenericColour) {
  // A fixed seed keeps the samples the same from run to run.
  std::mt19937 rng(11);
  for (Kind kind : kAllKinds) {
    Image img = MakeImage(kind, 7, 5);
    img.MinX = -3;
    img.MinY = 4;
    for (auto& v : img.Pix) {
      v = static_cast<std::uint8_t>(rng());
    }
    if (kind == Kind::Paletted) {
      // Random samples can be any byte, so the palette needs all 256 entries.
      for (int i = 0; i < 256; ++i) {
        img.Palette.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                               static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())});
      }
    }
    std::vector<Color16> seen;
    // Besides noting each colour, this returns a parity bit, so the bitmaps compared at the end
    // hold a mixed pattern that depends on every channel.
    auto record = [&seen](const Color16& c) {
      seen.push_back(c);
      return (c.r ^ c.g ^ c.b ^ c.a) & 1;
    };
    auto bm = arvelin::BitmapFromImage(img, record);
    const std::vector<Color16> fast = seen;
    seen.clear();
    auto generic = arvelin::detail::bitmap_from_generic(img, record);
    ASSERT_EQ(fast.size(), seen.size());
    // The threshold is asked exactly once for each of the 7 * 5 pixels, from the top row down and
    // left to right; the index `i` below relies on that order.
    ASSERT_EQ(fast.size(), 35u);
    std::size_t i = 0;
    for (std::int64_t y = img.MinY; y < img.MaxY(); ++y) {
      for (std::int64_t x = img.MinX; x < img.MaxX(); ++x, ++i) {
        const Color16 want = img.At(x, y);
        EXPECT_TRUE(fast[i].r == want.r && fast[i].g == want.g && fast[i].b == want.b &&
                    fast[i].a == want.a)
            << "kind " << static_cast<int>(kind) << " at " << x << "," << y;
      }
    }
    EXPECT_EQ(bm->Map, generic->Map) << "kind " << static_cast<int>(kind);
  }
}

TEST(BitmapFromImage, ConverterGivenAnotherKindFallsBackToTheGenericPath) {
  Image img = MakeImage(Kind::RGBA64, 2, 1);  // all transparent: black by default
  for (auto* convert : {&arvelin::detail::BitmapFromRGBA, &arvelin::detail::BitmapFromGray,
                        &arvelin::detail::BitmapFromGray16, &arvelin::detail::BitmapFromNRGBA}) {
    // An empty threshold selects the default test. Both pixels must be read as 8-byte samples
    // although the converter is made for a smaller or different kind.
    auto bm = convert(img, {});
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(set_pixels(*bm).size(), 2u);
  }
}

}  // namespace
