// The BMP decoder: every layout and header, the variants other programs write, the files it
// refuses.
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

// A file layout with the image it must decode to. `pix` lists the samples top row first without
// row padding, and `palette` is the decoded one, with alpha. The leading values of a layout are
// header size, width, height, bits per pixel, compression, masks, palette, colours used and rows.
struct BmpCase {
  const char* name;
  BmpLayout layout;
  Kind kind;
  std::int64_t width;
  std::int64_t height;
  Bytes pix;
  std::vector<PaletteEntry> palette;
};

// Rows of the 1-bit case show the order: 01010101 11 comes second in the file and so is the top
// row, 0 1 0 1 0 1 0 1 1 1. Direct colours are stored blue first, so bytes 7, 8, 9 become 9, 8, 7,
// 255.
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
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.image.kind, c.kind);
    EXPECT_EQ(r.image.Width, c.width);
    EXPECT_EQ(r.image.Height, c.height);
    // Decoded rows are tightly packed, whatever padding the file rows carried.
    EXPECT_EQ(r.image.Stride, c.width * static_cast<std::int64_t>(BytesPerPixel(c.kind)));
    EXPECT_EQ(r.image.Pix, c.pix);
    EXPECT_EQ(r.image.Palette, c.palette);
  }
}

// Starts from a file known to decode and damages it in one respect at a time, so that each refusal
// can be put down to that change.
TEST(DecodeBmp, MalformedFilesAreRefused) {
  const BmpLayout good{40, 2, 2, 24, 0, {}, {}, 0, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}};
  const Bytes good_file = make_bmp(good);
  // Without this check, a mistake in the base file would make every case below pass for the wrong
  // reason.
  ASSERT_TRUE(decode(good_file).ok());

  auto with = [&](auto change) {
    BmpLayout s = good;
    change(s);
    return make_bmp(s);
  };
  // Several cases aim at arithmetic: 100000 x 100000 pixels of 3 bytes are 3 * 10^10 bytes, beyond
  // 32 bits, and INT32_MIN has no positive counterpart in 32 bits, so a top-down height cannot
  // simply be negated there.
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
         // 200 entries of 4 bytes would take 800 bytes, far more than this small file has.
         s.bpp = 8;
         s.colors_used = 200;
         s.rows = {{0}, {0}};
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeResult r = decode(c.file);
    EXPECT_FALSE(r.ok());
    // rfind with position 0 matches at the start alone, so this is a test for the prefix.
    EXPECT_EQ(r.error.Message().rfind("bmp: ", 0), 0u) << r.error.Message();
    EXPECT_EQ(r.error.Code(), arvelin::ErrorCode::Decode) << r.error.Message();
    EXPECT_TRUE(r.image.Pix.empty());
    // The row-by-row decoder must refuse with the same words, and before the sink is told to
    // start.
    StartWatch sink;
    EXPECT_EQ(arvelin::image::DecodeRows(c.file, sink).Message(), r.error.Message());
    EXPECT_FALSE(sink.started);
  }
}

// Headers of other programs, long palettes and fully written run-length streams give the
// image of the plain file with a 40-byte header.
TEST(DecodeBmp, PaletteVariantsEqualTheirPlainTwin) {
  // The plain twins use uncompressed rows and a palette of exactly the colours declared. Variants
  // are derived from them, so a changed twin changes its variants as well.
  const BmpLayout plain8{40, 7, 3, 8, 0, {}, test_palette(8), 8, kIndexRows};
  const BmpLayout plain4{40, 7, 3, 4, 0, {}, test_palette(8), 8, nibble_rows()};
  const BmpLayout plain1{40, 9, 2, 1, 0, {}, test_palette(2), 2, {{0xa5, 0x80}, {0x5a, 0x00}}};
  // Takes the layout by value, so the change is made to a copy and the twin stays as it was.
  auto like = [](BmpLayout s, auto change) {
    change(s);
    return s;
  };
  // Zero colours used stands for the full 2^8 entries. Variants whose header cannot state a count
  // are compared with this twin rather than with plain8.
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
  // Widths of 5 and 3 are not multiples of 4 and 8 pixels, which the two cases of padded
  // run-length rows need.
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
              // The offset is 14 + 12 + 5 * 3 + 2 = 43, leaving 17 bytes for the palette: five
              // whole entries of 3 bytes and 2 bytes over. The decoder must round down to five and
              // skip the rest.
              s.header_size = 12;
              s.data_offset = 14 + 12 + 5 * 3 + 2;
              // The two spare bytes go in front of the pixel data in the stream.
              s.stream = {0xaa, 0xbb};
              // The rows have to be padded and copied before `rows` is emptied below, as the
              // stream now carries them.
              const Bytes rows = padded_rows(s.rows);
              s.stream.insert(s.stream.end(), rows.begin(), rows.end());
              s.rows = {};
            })},
      {"OS/2 1.x, 1 bit, 1 entry", one1, like(one1, [](BmpLayout& s) { s.header_size = 12; })},
      {"OS/2 2.x, 64 bytes", plain4, like(plain4, [](BmpLayout& s) { s.header_size = 64; })},
      {"OS/2 2.x, 16 bytes", full8,
       like(plain8,
            [](BmpLayout& s) {
              // A 16-byte header ends after the bits per pixel, so compression and colours used
              // are absent and the palette counts as full.
              s.header_size = 16;
              s.palette = test_palette(256);
            })},
      {"OS/2 2.x, 36 bytes", plain8, like(plain8, [](BmpLayout& s) { s.header_size = 36; })},
      {"52-byte header", plain8, like(plain8, [](BmpLayout& s) { s.header_size = 52; })},
      {"56-byte header", plain8, like(plain8, [](BmpLayout& s) { s.header_size = 56; })},
      {"more entries than 1 bit reaches", plain1,
       like(plain1,
            [](BmpLayout& s) {
              // One bit reaches two entries. The other three are still in the file and must be
              // stepped over on the way to the pixels without showing in the decoded image.
              s.palette = test_palette(5);
              s.colors_used = 5;
            })},
      {"more entries than 8 bits reach", full8,
       like(plain8,
            [](BmpLayout& s) {
              // An index byte reaches 256 entries, so the last 44 of the 300 are passed over.
              s.palette = test_palette(300);
              s.colors_used = 300;
            })},
      {"RLE8", plain8,
       like(plain8,
            [](BmpLayout& s) {
              // Compression 1 is the 8-bit run-length code and 2 the 4-bit one. `rows` is emptied
              // so that the coded stream alone forms the pixel data.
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
              // The stream codes 8 pixels for a row of 5. The three extra ones fall in the padding
              // and must not appear in the image or spill into the next row.
              s.compression = 1;
              s.rows = {};
              s.stream = kPaddedRle8;
            })},
      {"RLE4 rows coded at a multiple of 8 pixels", narrow4,
       like(narrow4,
            [](BmpLayout& s) {
              // At 4 bits a row is padded to 4 bytes, which is 8 pixels, so 3 visible pixels are
              // followed by 5 of padding.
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
  // An empty mask must be caught first: countr_zero gives 32 for it, and shifting a 32-bit value
  // by 32 is undefined.
  if (mask == 0) {
    return 0;
  }
  // Moving the mask down to bit 0 gives the channel's largest value. For a 5-bit mask m is 31, so
  // v = 16 gives 16 * 255 / 31 = 131.6, stored as 132.
  const double m = static_cast<double>(mask >> std::countr_zero(mask));
  return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * 255.0 / m));
}

// Bit-field pixels of any masks give the samples of the plain twin that stores the rounded
// 8-bit values: 24 bits when there is no alpha, 32 bits with alpha under a V4 header.
TEST(DecodeBmp, BitFieldVariantsEqualTheirPlainTwin) {
  // Each case keeps the masks twice: as the file stores them, which may be not at all, and as the
  // decoder has to apply them. The 5-5-5 case without compression has an empty list, yet its
  // channels are fixed.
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
      // A channel with no mask keeps these starting values, 0 for a colour and 255 for alpha,
      // which is what the decoder must produce for it.
      std::array<std::uint8_t, 4> want{0, 0, 0, 0xff};
      for (std::size_t k = 0; k < 4; ++k) {
        if (masks[k] == 0) {
          continue;
        }
        const std::uint32_t top = masks[k] >> std::countr_zero(masks[k]);
        // The offset `i + k` shifts the six values for each channel, so mixed-up channels cannot
        // go unnoticed. For a 5-bit red they are 0, 31, 15, 16, 10 and 22; 15 and 16 lie on either
        // side of the middle, where rounding errors tend to show.
        const std::uint32_t v =
            std::array<std::uint32_t, 6>{
                0,           top,     top / 2,
                top / 2 + 1, top / 3, static_cast<std::uint32_t>((top * 5ull + k) / 7)}[(i + k) %
                                                                                        6];
        // Puts the value back at its mask's position; the masks of a case do not overlap, so OR is
        // enough.
        pixel |= v << std::countr_zero(masks[k]);
        want[k] = scaled(v, masks[k]);
      }
      // Six pixels fill two rows of three. Both files list rows in the same order, so neither
      // needs flipping.
      Bytes& row = rows[i / 3];
      put_le(row, pixel, c.bpp / 8);
      Bytes& twin = twin_rows[i / 3];
      // The twin stores whole bytes as blue, green, red, with alpha fourth when there is one.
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
    // Both results must be valid before their samples are compared, since two refused files would
    // have equal, empty samples.
    ASSERT_TRUE(r.ok()) << r.error.Message();
    ASSERT_TRUE(want.ok()) << want.error.Message();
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
  // The same colours as in `bgr`, each with a distinct fourth byte, so that reading it as alpha
  // and ignoring it give different images.
  const std::vector<Bytes> bgrx = {{1, 2, 3, 40, 4, 5, 6, 50, 7, 8, 9, 60},
                                   {10, 11, 12, 70, 13, 14, 15, 80, 16, 17, 18, 90}};
  // Pixels are little-endian 5-5-5 values. 0x0421 has 1 in each channel, and 1 * 255 / 31 rounds
  // to 8; 0x7fff is white; 0x8000 sets only the unused top bit and is black. The last two bytes
  // fill the row to a multiple of 4.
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
    // Compression 5 marks an embedded PNG. The 1 x 1 size and 0 bits given here must have no
    // effect on the result.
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
  // The top row first: nothing written, then a 2 at column 5 of the middle row, where the delta
  // led from column 2 by 3 along and 1 up, then 1 1 at the start of the bottom row.
  const Bytes picture = {u, u, u, u, u, u, u, u, u, u, u, u, 2, u, 1, 1, u, u, u, u, u};
  // Swaps the marker for the index the decoder should use for unwritten pixels, which is the first
  // one past the palette. The marker 0xee is not an index the stream writes.
  auto with_unwritten = [&](std::uint8_t index) {
    Bytes pix = picture;
    std::replace(pix.begin(), pix.end(), u, index);
    return pix;
  };
  auto rle = [](std::uint16_t bpp, std::uint32_t compression, Palette3 palette, Bytes stream) {
    BmpLayout s{40, 7, 3, bpp, compression, {}, std::move(palette), 0, {}};
    // Counts the entries in the layout, because the parameter has already been moved from.
    s.colors_used = static_cast<std::uint32_t>(s.palette.size());
    s.stream = std::move(stream);
    return make_bmp(s);
  };
  // Turns file colours into decoded entries, which are opaque.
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
    // With 8 colours, indices 0 to 7 are taken, so 8 is the first free one and the palette grows
    // to 9 entries.
    const DecodeResult r = decode(rle(8, 1, test_palette(8), rle8));
    ASSERT_TRUE(r.ok()) << r.error.Message();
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
    ASSERT_TRUE(r.ok()) << r.error.Message();
    // Index 2 is the first past a palette of two, so the written 2s and the unwritten pixels look
    // the same and fill the picture. Only the 5 at the start of the bottom row, position 2 * 7 =
    // 14, differs. It makes the palette grow to six entries, with opaque black for 3, 4 and 5.
    Bytes pix(21, 2);
    pix[14] = 5;
    EXPECT_EQ(r.image.Pix, pix);
    std::vector<PaletteEntry> want = view(test_palette(2));
    want.insert(want.end(), {clear, black, black, black});
    EXPECT_EQ(r.image.Palette, want);
  }
  {
    SCOPED_TRACE("RLE8, 256 colours: an NRGBA image, unwritten pixels (0, 0, 0, 0)");
    // A full palette leaves no index byte for the transparent entry, so the decoder has to change
    // to a kind that stores alpha in each pixel.
    const DecodeResult r = decode(rle(8, 1, test_palette(256), rle8));
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.image.kind, Kind::NRGBA);
    EXPECT_TRUE(r.image.Palette.empty());
    const Palette3 palette = test_palette(256);
    Bytes want;
    for (std::uint8_t index : picture) {
      if (index == u) {
        want.insert(want.end(), {0, 0, 0, 0});
      } else {
        // A written pixel takes its palette colour at full opacity.
        const auto& e = palette[index];
        want.insert(want.end(), {e[0], e[1], e[2], 255});
      }
    }
    EXPECT_EQ(r.image.Pix, want);
  }
  {
    SCOPED_TRACE("RLE4, 16 colours: index 16 is transparent");
    // Decoded indices take a byte each even for 4-bit files, so index 16 fits although no nibble
    // can hold it.
    const Bytes rle4 = {2, 0x11, 0, 2, 3, 1, 1, 0x22, 0, 0, 0, 1};
    const DecodeResult r = decode(rle(4, 2, test_palette(16), rle4));
    ASSERT_TRUE(r.ok()) << r.error.Message();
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
      // A run of eight 3s covers the 5 visible pixels and 3 of padding, an end of line follows,
      // then two 4s in the top row and the end of the bitmap.
      s.stream = {8, 3, 0, 0, 2, 4, 0, 1};
      return make_bmp(s);
    };
    SCOPED_TRACE("a run through the padding, pixels left unwritten");
    const DecodeResult r = decode(narrow(test_palette(8)));
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.image.kind, Kind::Paletted);
    // Three pixels of the top row take index 8. A decoder that counted the three padding pixels as
    // written picture would find 10 in all and miss that any are unwritten.
    EXPECT_EQ(r.image.Pix, Bytes({4, 4, 8, 8, 8, 3, 3, 3, 3, 3}));
    ASSERT_EQ(r.image.Palette.size(), 9u);
    EXPECT_EQ(r.image.Palette.back(), clear);
    const DecodeResult full = decode(narrow(test_palette(256)));
    ASSERT_TRUE(full.ok()) << full.error.Message();
    EXPECT_EQ(full.image.kind, Kind::NRGBA);
    // The same file under a full palette: column 2 of the top row is unwritten, while column 1 and
    // the last pixel of the bottom row are written and must be opaque.
    EXPECT_EQ(full.image.At(2, 0), Color16{});
    EXPECT_EQ(full.image.At(1, 0).a, 0xffff);
    EXPECT_EQ(full.image.At(4, 1).a, 0xffff);
  }
  {
    SCOPED_TRACE("a delta to exactly the end of a row, then an end of line");
    // The delta moves 7 along in a row of 7, which stops just past the last pixel and is still
    // allowed. The end of line then moves up one row, not two, so the 3s fill the middle row and
    // the 4s the top one.
    const DecodeResult r =
        decode(rle(8, 1, test_palette(8), {0, 2, 7, 0, 0, 0, 7, 3, 0, 0, 7, 4, 0, 1}));
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.image.Pix, Bytes({4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 8, 8, 8, 8, 8, 8, 8}));
  }
}

// Deltas move up rows and along a row, end-of-line codes skip whole rows, and the end of the
// bitmap leaves the rest unwritten; row by row gives the same picture, top row first.
TEST(DecodeBmp, RleDeltasAndEarlyEndsLeavePixelsUnwritten) {
  // Over 7 x 4, stored rows bottom up: 1 1, a delta of 2 along, 2 2 2 to the row's end, an
  // end of line; an empty row; an absolute 3 4 5 and a delta of 1 along and 1 up; 6 6; the end.
  const Bytes rle8 = {2, 1, 0, 2, 2, 0, 3, 2, 0, 0, 0, 0, 0, 3, 3, 4, 5, 0, 0, 2, 1, 1, 2, 6, 0, 1};
  // The same picture as `rle8` in 4-bit codes. The absolute run of three takes two bytes, 0x34 and
  // 0x50, whose last nibble is unused; as two is even, no filler byte follows, unlike the three
  // bytes of the 8-bit stream.
  const Bytes rle4 = {2, 0x11, 0,    2,    2, 0, 3, 0x22, 0, 0,    0, 0,
                      0, 3,    0x34, 0x50, 0, 2, 1, 1,    2, 0x66, 0, 1};
  const std::uint8_t u = 0xee;                  // stands for an unwritten pixel below
  const Bytes picture = {u, u, u, u, 6, 6, u,   // stored row 3, the top
                         3, 4, 5, u, u, u, u,   // row 2
                         u, u, u, u, u, u, u,   // row 1, only an end of line
                         1, 1, u, u, 2, 2, 2};  // row 0
  // The header declares exactly as many colours as the palette gets, which decides whether a free
  // index is left for unwritten pixels.
  auto rle = [](std::uint16_t bpp, std::uint32_t compression, int colours, Bytes stream) {
    BmpLayout s{40, 7, 4, bpp, compression, {}, test_palette(colours), 0, {}};
    s.colors_used = static_cast<std::uint32_t>(colours);
    s.stream = std::move(stream);
    return make_bmp(s);
  };
  for (const auto& [name, file] :
       {std::pair{"RLE8", rle(8, 1, 8, rle8)}, std::pair{"RLE4", rle(4, 2, 8, rle4)}}) {
    SCOPED_TRACE(name);
    const DecodeResult r = decode(file);
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.image.kind, Kind::Paletted);
    Bytes want = picture;
    // Eight colours are declared, so unwritten pixels take index 8.
    std::replace(want.begin(), want.end(), u, std::uint8_t{8});
    EXPECT_EQ(r.image.Pix, want);
    ASSERT_EQ(r.image.Palette.size(), 9u);
    EXPECT_EQ(r.image.Palette.back(), (PaletteEntry{0, 0, 0, 0}));
    // Reads the same file row by row and holds it against the whole image; the skipped rows must
    // be handed on as well.
    expect_rows_of_decoded_image(file);
  }
  {
    SCOPED_TRACE("RLE8, 256 colours");
    const Bytes file = rle(8, 1, 256, rle8);
    const DecodeResult r = decode(file);
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.image.kind, Kind::NRGBA);
    const Palette3 palette = test_palette(256);
    for (std::size_t i = 0; i < picture.size(); ++i) {
      // The picture is 7 wide and listed from the top, so position i splits into column i % 7 and
      // row i / 7, matching the coordinates At takes.
      const auto x = static_cast<std::int64_t>(i % 7);
      const auto y = static_cast<std::int64_t>(i / 7);
      // For an unwritten pixel entry 0 is only a placeholder and its colour goes unused in `want`.
      const auto& e = palette[picture[i] == u ? 0 : picture[i]];
      // Samples widen from 8 to 16 bits by a factor of 0x101, which takes 0xff to 0xffff exactly.
      const Color16 want = picture[i] == u
                               ? Color16{}
                               : Color16{e[0] * 0x101u, e[1] * 0x101u, e[2] * 0x101u, 0xffff};
      EXPECT_EQ(r.image.At(x, y), want) << x << ", " << y;
    }
    expect_rows_of_decoded_image(file);
  }
}

// Row by row, run-length coded files (rows coded at their padded width, pixels left
// unwritten, a full palette, an early end), embedded PNGs and OS/2 1.x palettes cut short
// give the decoded image.
TEST(DecodeRows, BmpVariantsGiveTheDecodedRows) {
  // Every file built here is 5 x 2, so a full row is coded as 8 pixels.
  auto rle8 = [](Palette3 palette, Bytes stream) {
    BmpLayout s{40, 5, 2, 8, 1, {}, std::move(palette), 0, {}};
    s.colors_used = static_cast<std::uint32_t>(s.palette.size());
    s.stream = std::move(stream);
    return make_bmp(s);
  };
  BmpLayout rle4{40, 3, 2, 4, 2, {}, test_palette(8), 8, {}};
  rle4.stream = kPaddedRle4;
  // The bottom row runs through its padding, and the top row stops after two of five pixels.
  const Bytes unwritten = {8, 3, 0, 0, 2, 4, 0, 1};
  auto embedded = [](Bytes png) {
    BmpLayout s{40, 1, 1, 0, 5, {}, {}, 0, {}};
    s.stream = std::move(png);
    return make_bmp(s);
  };
  // The case that ends after three pixels never reaches the top row, which must still be
  // delivered. In the last case the indices run from 0 to 9 although the palette has three
  // entries.
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"RLE8 rows coded at 8 pixels", rle8(test_palette(8), kPaddedRle8)},
      {"RLE4 rows coded at 8 pixels", make_bmp(rle4)},
      {"RLE8, unwritten pixels", rle8(test_palette(8), unwritten)},
      {"RLE8, unwritten pixels, 256 colours", rle8(test_palette(256), unwritten)},
      {"RLE8 ending after three pixels", rle8(test_palette(8), {3, 5, 0, 1})},
      {"RLE4 ending in the top row after a delta",
       [] {
         BmpLayout s{40, 9, 3, 4, 2, {}, test_palette(16), 16, {}};
         // The delta goes 3 along and 2 up, straight to the top of the three rows. The run of 3
         // with 0xab alternates nibbles and writes 10, 11, 10; the rest of the picture stays
         // unwritten.
         s.stream = {0, 2, 3, 2, 3, 0xab, 0, 1};
         return make_bmp(s);
       }()},
      {"embedded PNG, palette with alpha", embedded(make_png(ancillary_twins()[0]))},
      {"embedded PNG, interlaced", embedded(make_png(ancillary_twins()[2]))},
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
  // Streams apply to a picture 7 wide and 3 high with 8 colours. The height can be changed so that
  // one case can make it negative, that is, top-down.
  auto rle8 = [](Bytes stream, std::int32_t height = 3) {
    BmpLayout s{40, 7, height, 8, 1, {}, test_palette(8), 8, {}};
    s.stream = std::move(stream);
    return make_bmp(s);
  };
  // One pixel with four zero bytes of data, so the masks or the depth are the reason for refusal,
  // not missing pixels.
  auto fields = [](std::uint16_t bpp, std::uint32_t compression, std::vector<std::uint32_t> masks) {
    return make_bmp({40, 1, 1, bpp, compression, std::move(masks), {}, 0, {Bytes(4, 0)}});
  };
  auto os2 = [](std::uint32_t header_size, std::uint32_t compression) {
    return make_bmp({header_size, 1, 1, 24, compression, {}, {}, 0, {Bytes(3, 0)}});
  };
  // The two cases built on this add either another end of line or one more pixel, both beyond the
  // third row.
  const Bytes full_rows = {7, 7, 0, 0, 7, 7, 0, 0, 7, 7, 0, 0};  // three rows, then an end of line
  Bytes short_palette = make_bmp({40, 1, 1, 1, 0, {}, test_palette(5), 5, {{0}}});
  // This leaves 70 bytes: both headers and four of the five declared entries. One bit reaches only
  // the first two, but a palette that is cut off is refused all the same.
  short_palette.resize(14 + 40 + 4 * 4);  // the fifth entry is missing
  BmpLayout png{40, 1, 1, 0, 5, {}, {}, 0, {}};
  png.stream = Bytes(make_png({0, 8, 1, 1, {0}}));
  // The closing chunk of a PNG takes 12 bytes, so cutting 20 also damages the chunk before it.
  png.stream.resize(png.stream.size() - 20);
  // The run-length limits differ by code. A run may reach column 8, the padded width, so 9 pixels,
  // or 4 and then 5, go too far. A delta may not leave the 7 visible columns: after a run of 8
  // even a move of 0 along is refused, as is 8 along from the start. With three rows, 3 up from
  // the first is past the last. A null `error` marks the case whose message comes from the PNG
  // decoder.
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
         // Compression 6 calls for four masks, 16 bytes after the header, and only 8 follow.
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
         // Keeps 10 of the 12 bytes that the info header claims for itself.
         f.resize(14 + 10);
         return f;
       }(),
       "bmp: truncated header"},
      {"palette longer than 2^bpp, cut off", short_palette, "bmp: truncated palette"},
      {"OS/2 1.x palette without room for an entry",
       [] {
         BmpLayout s{12, 1, 1, 8, 0, {}, {}, 0, {{0, 0, 0, 0, 0}}};
         // Only 2 bytes lie between the header and the pixel data, less than one entry of 3, so no
         // palette can be read.
         s.data_offset = 14 + 12 + 2;
         return make_bmp(s);
       }(),
       "bmp: invalid pixel data offset"},
      {"16 bits cut off",
       [] {
         Bytes f = make_bmp({40, 3, 2, 16, 0, {}, {}, 0, {Bytes(6, 1), Bytes(6, 1)}});
         // A single missing byte at the end is enough for a refusal.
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
    EXPECT_EQ(r.error.Code(), arvelin::ErrorCode::Decode) << r.error.Message();
    // Messages of the BMP decoder are compared in full. For the embedded PNG only the prefix is
    // fixed, which shows that its own decoder reported the failure.
    if (c.error != nullptr) {
      EXPECT_EQ(r.error.Message(), c.error);
    } else {
      EXPECT_EQ(r.error.Message().rfind("png: ", 0), 0u) << r.error.Message();
    }
    // Row by row, the same refusal; a BMP's own is found before any row is handed on.
    StartWatch sink;
    EXPECT_EQ(arvelin::image::DecodeRows(c.file, sink).Message(), r.error.Message());
    // For the embedded PNG nothing is asked of `started`, since the damage lies near the end of
    // its data.
    if (c.error != nullptr) {
      EXPECT_FALSE(sink.started);
    }
  }
}

}  // namespace
