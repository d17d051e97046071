// The PNG decoder: every layout, the chunks it reads and skips, the files it refuses.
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
#include "support/image_fixtures.h"

namespace {

using namespace image_fixtures;

TEST(DecodePng, EveryColourTypeAndDepth) {
  for (const PngCase& c : png_cases()) {
    SCOPED_TRACE(c.name);
    const DecodeResult r = decode(make_png(c.layout));
    ASSERT_TRUE(r.ok()) << r.error.Message();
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
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(r.image.At(0, 0), Color16{});
  EXPECT_EQ(r.image.At(1, 0), (Color16{8 * 257, 8 * 257, 8 * 257, 0xffff}));

  r = decode(make_png({6, 16, 1, 1, {40000, 65535, 0, 30000}}));
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(r.image.At(0, 0), (Color16{18310, 30000, 0, 30000}));

  r = decode(make_png({3, 8, 2, 1, {0, 1}, false, Bytes{255, 0, 0, 0, 0, 255}, Bytes{0x80}}));
  ASSERT_TRUE(r.ok()) << r.error.Message();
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
      ASSERT_TRUE(plain.ok()) << plain.error.Message();
      ASSERT_TRUE(laced.ok()) << laced.error.Message();
      EXPECT_EQ(laced.image.kind, plain.image.kind);
      EXPECT_EQ(laced.image.Pix, plain.image.Pix);
      EXPECT_EQ(laced.image.Palette, plain.image.Palette);
    }
  }
}

// A file written by an ordinary encoder (compressed, every filter type in use).
TEST(DecodePng, CompressedFixture) {
  const DecodeResult r = decode(fixture("filters_rgb8.png"));
  ASSERT_TRUE(r.ok()) << r.error.Message();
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

// A file the decoder must refuse, and the text it must give (null: any "png: " text).
struct Refused {
  const char* name;
  Bytes file;
  const char* error;
};

void expectRefused(std::span<const Refused> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeResult r = decode(c.file);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.Message().rfind("png: ", 0), 0u) << r.error.Message();
    EXPECT_EQ(r.error.Code(), arvelin::ErrorCode::Decode) << r.error.Message();
    if (c.error != nullptr) {
      EXPECT_EQ(r.error.Message(), c.error);
    }
  }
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

  const Refused cases[] = {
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
  expectRefused(cases);
}

// Chunks that inflate past what the PNG library keeps for them are never inflated.
TEST(DecodePng, InflatingAncillaryChunksAreNotRead) {
  const DecodeResult want = decode(make_png({2, 8, 3, 2, counting(18)}));
  const DecodeResult r = decode(fixture("inflating_chunks.png"));
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(r.image.kind, want.image.kind);
  EXPECT_EQ(r.image.Pix, want.image.Pix);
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
    ASSERT_TRUE(want.ok()) << want.error.Message();
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "colour type " << twin.color_type << ": " << c.name);
      const DecodeResult r = decode(inserted(clean, c.where, c.chunks));
      ASSERT_TRUE(r.ok()) << r.error.Message();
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

  const Refused cases[] = {
      {"unknown critical chunk", inserted(clean, At::BeforeImageData, chunk_bytes("CrIT", {})),
       nullptr},
      {"ancillary chunk before the header", before_header, nullptr},
      {"ancillary chunk inside the image data", split_image_data, nullptr},
      {"bad PLTE checksum", with_bad_crc("PLTE"), nullptr},
      {"bad IDAT checksum", with_bad_crc("IDAT"), nullptr},
      {"more than 64 MiB of chunks", std::move(padded), "png: reached chunk/cache limits"},
  };
  expectRefused(cases);

  // The transparency chunk is used and read as before: of two, the first counts.
  const DecodeResult want = decode(clean);
  const DecodeResult twice = decode(inserted(clean, At::BeforeImageData, chunk_bytes("tRNS", {1})));
  ASSERT_TRUE(twice.ok()) << twice.error.Message();
  EXPECT_EQ(twice.image.Palette, want.image.Palette);
}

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
    EXPECT_EQ(arvelin::image::DecodeRows(c.file, sink).Message(), "png: not enough image data");
    EXPECT_FALSE(sink.started);
    EXPECT_EQ(decode(c.file).error.Message(), "png: not enough image data");
  }
}

// The bound on how far compressed data can inflate is not too tight: 4096 x 4096 zero bits
// compressed as hard as zlib can, about 1020 to 1, in three image data chunks.
TEST(DecodePng, HighlyCompressedImageData) {
  const Bytes file = fixture("zeros_4096_1bit.png");
  ASSERT_LT(file.size(), 2200u);
  const DecodeResult r = decode(file);
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(r.image.kind, Kind::Gray);
  EXPECT_EQ(r.image.Width, 4096);
  EXPECT_EQ(r.image.Height, 4096);
  EXPECT_EQ(std::count(r.image.Pix.begin(), r.image.Pix.end(), 0), 4096 * 4096);
}

}  // namespace
