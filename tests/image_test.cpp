// The image layer and what both decoders share: the signature sniffer, decoding from a file,
// from a source and row by row, errors and their kinds, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

  // Sizes no image can have give an empty image and the reason, never an exception.
  const struct {
    Kind kind;
    std::int64_t w, h;
    arvelin::ErrorCode code;
    const char* text;
  } refused[] = {
      {Kind::Gray, -1, 1, arvelin::ErrorCode::InvalidArgument, "image: negative size"},
      {Kind::Gray, 1, -1, arvelin::ErrorCode::InvalidArgument, "image: negative size"},
      {Kind::RGBA64, INT64_MAX / 4, 1, arvelin::ErrorCode::OutOfMemory, "out of memory"},
      {Kind::Gray, INT64_MAX, 2, arvelin::ErrorCode::OutOfMemory, "out of memory"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    arvelin::Error error;
    const Image none = arvelin::image::MakeImage(c.kind, c.w, c.h, &error);
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_EQ(error.Message(), c.text);
    EXPECT_EQ(none.Width, 0);
    EXPECT_EQ(none.Height, 0);
    EXPECT_TRUE(none.Pix.empty());
    EXPECT_EQ(arvelin::image::MakeImage(c.kind, c.w, c.h).Width, 0) << "without the reason";
  }
}

TEST(Decode, ChoosesByTheSignature) {
  EXPECT_EQ(decode({}).error.Message(), "image: unknown format");
  EXPECT_EQ(decode({'G', 'I', 'F', '8', '9', 'a', 0, 0}).error.Message(), "image: unknown format");
  EXPECT_EQ(decode({0x89, 'P', 'N', 'G'}).error.Message(), "image: unknown format");
  EXPECT_EQ(decode({'B'}).error.Message(), "image: unknown format");
  // The right signature with nothing behind it is the decoder's business.
  EXPECT_EQ(decode({'B', 'M'}).error.Message().rfind("bmp: ", 0), 0u);
  EXPECT_EQ(decode(png_signature()).error.Message().rfind("png: ", 0), 0u);

  // StartsLikeImage tells the same from the first bytes alone.
  std::vector<std::uint8_t> pngAndMore = png_signature();
  pngAndMore.insert(pngAndMore.end(), {0, 0, 0, 13});
  const std::vector<std::vector<std::uint8_t>> heads{
      {},
      {'G', 'I', 'F', '8', '9', 'a', 0, 0},
      {0x89, 'P', 'N', 'G'},
      {'B'},
      {'M', 'B'},
      {'B', 'M'},
      png_signature(),
      pngAndMore,
  };
  for (const auto& head : heads) {
    const bool known = decode(head).error.Message() != "image: unknown format";
    EXPECT_EQ(arvelin::image::StartsLikeImage(head), known) << head.size();
  }
}

// The first bytes of a stream give the verdict of its whole decode as soon as they hold
// it, with the decoder's own code and text, and never another one; a sound header, whole
// or cut short, gives none.
TEST(HeaderError, FirstBytesGiveTheVerdictOfTheWholeDecode) {
  const Bytes png = make_png({2, 8, 4, 4, std::vector<std::uint16_t>(48, 9)});
  Bytes bad_crc = png;
  bad_crc[8 + 8 + 13] ^= 1;  // IHDR's checksum
  Bytes data_first = png_signature();
  put_chunk(data_first, "IDAT", zlib_stored(Bytes(20, 0)));
  put_chunk(data_first, "IEND", {});
  Bytes short_data = png_signature();
  put_chunk(short_data, "IHDR", ihdr_body(4, 4, 8, 2, false));
  put_chunk(short_data, "IDAT", zlib_stored(Bytes(20, 0)));
  put_chunk(short_data, "IEND", {});
  const Bytes zeros = cat({png_signature(), Bytes(64, 0)});

  const BmpLayout bmp{40, 2, 2, 24, 0, {}, {}, 0, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}};
  const auto bmp_with = [&](auto change) {
    BmpLayout s = bmp;
    change(s);
    return make_bmp(s);
  };
  const BmpLayout paletted{40, 7, 3, 8, 0, {}, test_palette(8), 8, kIndexRows};
  const auto paletted_with = [&](auto change) {
    BmpLayout s = paletted;
    change(s);
    return make_bmp(s);
  };
  const auto holding = [](const Bytes& stream) {
    BmpLayout s{40, 1, 1, 0, 5, {}, {}, 0, {}};
    s.stream = stream;
    return make_bmp(s);
  };
  const Bytes bmp_file = make_bmp(bmp);
  const std::size_t headers = 14 + 40;

  const struct {
    const char* name;
    Bytes file;
    std::optional<std::size_t> decided;  // by this many bytes; never when absent
  } cases[] = {
      // Sound files: no verdict from any of their first bytes.
      {"PNG", png, {}},
      {"interlaced PNG", make_png({0, 1, 9, 5, std::vector<std::uint16_t>(45, 1), true}), {}},
      {"PNG longer than the bytes looked at", fixture("zeros_4096_1bit.png"), {}},
      {"BMP", bmp_file, {}},
      {"paletted BMP", make_bmp(paletted), {}},
      {"OS/2 1.x BMP", make_bmp({12, 1, 1, 24, 0, {}, {}, 0, {Bytes(3, 0)}}), {}},
      {"BMP holding a PNG", holding(png), {}},
      // Refused by their headers.
      {"no image's signature", text("GIF89a, then anything"), 8},
      {"PNG signature, then zeros", zeros, 33},
      {"bit depth 3", header_only_png(1, 1, 3, 0), 33},
      {"colour type 5", header_only_png(1, 1, 8, 5), 33},
      {"zero width", header_only_png(0, 1, 8, 0), 33},
      {"wider than the limit", header_only_png((1u << 30) + 1, 1, 1, 0), 33},
      {"image data before the header", data_first, 33},
      {"BMP header of 65 bytes", bmp_with([](BmpLayout& s) { s.header_size = 65; }), 18},
      {"two planes", bmp_with([](BmpLayout& s) { s.planes = 2; }), headers},
      {"JPEG", bmp_with([](BmpLayout& s) { s.compression = 4; }), headers},
      {"zero width BMP", bmp_with([](BmpLayout& s) { s.width = 0; }), headers},
      {"most negative height", bmp_with([](BmpLayout& s) { s.height = INT32_MIN; }), headers},
      {"run-length coded at 24 bits", bmp_with([](BmpLayout& s) { s.compression = 1; }), headers},
      {"huge BMP", bmp_with([](BmpLayout& s) { s.width = s.height = 100000; }), headers},
      {"offset into the header", bmp_with([](BmpLayout& s) { s.data_offset = 20; }), headers},
      {"overlapping masks",
       make_bmp({40, 1, 1, 32, 3, {0xff0000, 0xff00, 0x1ff}, {}, 0, {Bytes(4, 0)}}), headers + 12},
      {"offset into the palette", paletted_with([](BmpLayout& s) { s.data_offset = 70; }),
       headers + 8 * 4},
      {"OS/2 1.x palette without room for an entry",
       [] {
         BmpLayout s{12, 1, 1, 8, 0, {}, {}, 0, {{0, 0, 0, 0, 0}}};
         s.data_offset = 14 + 12 + 2;
         return make_bmp(s);
       }(),
       14 + 12},
      {"BMP holding a broken PNG", holding(zeros), headers + 33},
      // Sound headers: only what follows them, or their end, can fail the decode.
      // The library reads the header's checksum with the next chunk's header.
      {"IHDR checksum", bad_crc, {}},
      {"PNG cut in the image data", Bytes(png.begin(), png.begin() + 50), {}},
      {"PNG cut in its header", Bytes(png.begin(), png.begin() + 20), {}},
      {"too little image data", short_data, {}},
      {"PNG too large for its kind", header_only_png(100000, 100000, 8, 6), {}},
      {"BMP cut in its pixels", Bytes(bmp_file.begin(), bmp_file.end() - 1), {}},
      {"BMP cut in its header", Bytes(bmp_file.begin(), bmp_file.begin() + 30), {}},
      {"palette past the end", paletted_with([](BmpLayout& s) { s.colors_used = 300; }), {}},
      {"run-length stream without its end",
       make_bmp({40, 1, 1, 8, 1, {}, test_palette(2), 2, {Bytes{1, 1}}}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const arvelin::Error whole = decode(c.file).error;
    StartWatch sink;
    EXPECT_EQ(arvelin::image::DecodeRows(c.file, sink).Message(), whole.Message());
    const std::size_t longest = std::min(c.file.size(), arvelin::image::HeaderBytes + 64);
    for (std::size_t n = 0; n <= longest; ++n) {
      const arvelin::Error early =
          arvelin::image::HeaderError(std::span<const std::uint8_t>(c.file).first(n));
      if (c.decided && n >= *c.decided) {
        ASSERT_TRUE(early) << n;
      } else if (!c.decided) {
        ASSERT_FALSE(early) << n << ": " << early.Message();
      }
      if (early) {
        ASSERT_EQ(early.Message(), whole.Message()) << n;
        ASSERT_EQ(early.Code(), whole.Code()) << n;
      }
    }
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

// A file decodes as its bytes do; a file that cannot be read reports why, naming it.
TEST(DecodeFile, ReadsTheWholeFileOrSaysWhyNot) {
  for (const char* name : {"filters_rgb8.png", "zeros_4096_1bit.png"}) {
    SCOPED_TRACE(name);
    const DecodeResult bytes = decode(fixture(name));
    const DecodeResult file =
        arvelin::image::DecodeFile(std::string(ARVELIN_TEST_DATA) + "/images/" + name);
    ASSERT_TRUE(file.ok()) << file.error.Message();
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
    EXPECT_EQ(arvelin::image::DecodeFile(f.path).error.Message(), f.error);
  }

  // Longer than any image the decoders accept: refused before it is read (the file is
  // sparse, so it costs no disk).
  const std::filesystem::path huge = std::filesystem::temp_directory_path() /
                                     ("arvelin_huge_" + std::to_string(std::random_device{}()));
  std::ofstream(huge).put('B');
  std::filesystem::resize_file(huge, arvelin::image::MaxFileBytes + 1);
  EXPECT_EQ(arvelin::image::DecodeFile(huge.string()).error.Message(),
            "input exceeds 8 GiB, more than any image this program can decode");
  std::filesystem::remove(huge);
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
    ASSERT_TRUE(decode(file).ok()) << decode(file).error.Message();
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
  ASSERT_TRUE(want.ok()) << want.error.Message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSource source(c.file);
    const DecodeResult r = Decode(source);
    ASSERT_TRUE(r.ok()) << r.error.Message();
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
      EXPECT_EQ(Decode(source).error.Message(), TestSource::kFailure);
      TestSource again(*file, fail_from);
      StartWatch sink;
      EXPECT_EQ(arvelin::image::DecodeRows(again, sink).Message(), TestSource::kFailure);
    }
  }
}

// A sink with no memory for the rows: the decoder that hands them on runs out of it.
class NoMemorySink final : public arvelin::image::RowSink {
 public:
  void Start(const Image&) override { throw std::bad_alloc(); }
  std::uint8_t* RowBuffer(std::int64_t) override { return nullptr; }
  void RowDone(std::int64_t) override {}
};

// A BMP source longer than any buffer can be, so that its bytes cannot be held.
class EndlessBmpSource final : public arvelin::image::Source {
 public:
  std::uint64_t Size() const override { return std::numeric_limits<std::uint64_t>::max(); }
  std::string ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::fill(into.begin(), into.end(), std::uint8_t{0});
    const std::array<std::uint8_t, 2> signature = {'B', 'M'};
    for (std::size_t i = 0; i < into.size() && offset + i < signature.size(); ++i) {
      into[i] = signature[offset + i];
    }
    return {};
  }
};

// Every kind of failure carries its code, so that callers tell them apart without reading
// the text; the texts are the ones the tool prints.
TEST(DecodeErrors, EveryFailureCarriesItsCode) {
  using arvelin::ErrorCode;
  using arvelin::image::DecodeRows;
  const Bytes png = make_png({0, 8, 2, 2, {1, 2, 3, 4}});
  const Bytes bmp = make_bmp({40, 3, 2, 24, 0, {}, {}, 0, {Bytes(12, 7), Bytes(12, 9)}});
  const Bytes cut_bmp(bmp.begin(), bmp.end() - 1);
  const std::string missing = std::string(ARVELIN_TEST_DATA) + "/images/none.png";
  const std::string dir = std::string(ARVELIN_TEST_DATA) + "/images";
  const struct {
    const char* name;
    std::function<arvelin::Error()> fail;
    ErrorCode code;
    std::string text;
  } cases[] = {
      {"unknown format",
       [] {
         return Decode(Bytes{'G', 'I', 'F', '8'}).error;
       },
       ErrorCode::Decode, "image: unknown format"},
      {"unknown format from a source",
       [] {
         const Bytes gif = {'G', 'I', 'F', '8'};
         TestSource source(gif);
         return Decode(source).error;
       },
       ErrorCode::Decode, "image: unknown format"},
      {"broken PNG", [] { return Decode(header_only_png(100000, 100000, 8, 6)).error; },
       ErrorCode::Decode, "png: image too large"},
      {"broken BMP", [&] { return Decode(cut_bmp).error; }, ErrorCode::Decode,
       "bmp: truncated pixel data"},
      {"broken PNG row by row",
       [] {
         StartWatch sink;
         return DecodeRows(header_only_png(30000, 30000, 8, 0), sink);
       },
       ErrorCode::Decode, "png: not enough image data"},
      {"PNG rows without memory",
       [&] {
         NoMemorySink sink;
         return DecodeRows(png, sink);
       },
       ErrorCode::OutOfMemory, "png: out of memory"},
      {"BMP rows without memory",
       [&] {
         NoMemorySink sink;
         return DecodeRows(bmp, sink);
       },
       ErrorCode::OutOfMemory, "bmp: out of memory"},
      {"a BMP source too long to hold",
       [] {
         EndlessBmpSource source;
         return Decode(source).error;
       },
       ErrorCode::OutOfMemory, "out of memory"},
      {"a BMP source too long to hold, row by row",
       [] {
         EndlessBmpSource source;
         StartWatch sink;
         return DecodeRows(source, sink);
       },
       ErrorCode::OutOfMemory, "out of memory"},
      {"a failed read of a PNG",
       [&] {
         TestSource source(png, 1);
         return Decode(source).error;
       },
       ErrorCode::Io, TestSource::kFailure},
      {"a failed read of a BMP, row by row",
       [&] {
         TestSource source(bmp, 1);
         StartWatch sink;
         return DecodeRows(source, sink);
       },
       ErrorCode::Io, TestSource::kFailure},
      {"a failed first read",
       [&] {
         TestSource source(png, 0);
         return Decode(source).error;
       },
       ErrorCode::Io, TestSource::kFailure},
      {"a missing file", [&] { return arvelin::image::DecodeFile(missing).error; }, ErrorCode::Io,
       "open " + missing + ": No such file or directory"},
      {"a directory", [&] { return arvelin::image::DecodeFile(dir).error; }, ErrorCode::Io,
       "read " + dir + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const arvelin::Error error = c.fail();
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_EQ(error.Message(), c.text);
  }
}

// The whole encoded image that cannot be held is one shared error, told apart from a
// decoder's own lack of memory without comparing texts.
TEST(DecodeErrors, AnEncodedImageNotHeldIsRecognisedByIdentity) {
  EndlessBmpSource source;
  EXPECT_TRUE(Decode(source).error.Is(arvelin::image::EncodedImageNotHeld()));
  NoMemorySink sink;
  const Bytes png = make_png({0, 8, 2, 2, {1, 2, 3, 4}});
  const arvelin::Error decoder = arvelin::image::DecodeRows(png, sink);
  EXPECT_EQ(decoder.Code(), arvelin::ErrorCode::OutOfMemory);
  EXPECT_FALSE(decoder.Is(arvelin::image::EncodedImageNotHeld()));
}

}  // namespace
