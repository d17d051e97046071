/*
 * Runs the library's entry points on golden PNGs, hand-made pixel buffers and bad input, and
 * compares what they return with each other and with the document the command-line tool prints.
 * The helpers turn one list of flags into a tool command line and into an Options value, so both
 * sides trace with the same settings. Larger tests then go through the steps of a trace: decode,
 * trace, render, write. Others provoke failures (bad bytes, bad buffers, a raised stop flag,
 * refused allocations) and check the code or wording of the error. The allocation tests must let
 * allocations succeed again before they assert, because assertions allocate too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arvelin/arvelin.h"
#include "render/document_size.h"
#include "support/failing_allocations.h"
#include "support/run_arvelin.h"

namespace arvelin {
namespace {

namespace fs = std::filesystem;
using arvelin::testing::readFile;
using arvelin::testing::RunOptions;
using arvelin::testing::RunResult;
using arvelin::testing::TempDir;

// ARVELIN_GOLDEN_DIR has to be defined by the build as a string. Each case is a PNG here, with an
// optional .args file of the same stem holding its flags.
const fs::path kGolden = fs::path(ARVELIN_GOLDEN_DIR) / "mono";

// The iterator pair converts each char to an unsigned byte and keeps its bits: the 0x89 that
// starts a PNG arrives as 137, even where char is signed.
std::vector<std::uint8_t> bytesOf(const fs::path& file) {
  const std::string text = readFile(file);
  return {text.begin(), text.end()};
}

// The blank added to the text flushes the last word, which would otherwise be lost. Runs of blanks
// give no empty words, so "-t  10" and a newline yield "-t" and "10". Quotes have no special
// meaning.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// The options the tool's flags ask for (only the flags these tests use).
Options optionsOf(const std::vector<std::string>& args) {
  // Starts from the library's defaults, so a flag that is absent leaves its option at the value a
  // caller would get.
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the flag's value and moves i onto it, so the loop does not read the value as a flag. A
    // flag that ends the list without its value makes at() throw.
    const auto next = [&] { return args.at(++i); };
    // Flags apply from left to right and a later value replaces an earlier one. The exception is
    // -C, which leaves Faithful in place, so -F with -C means Faithful in either order.
    if (a == "-t")
      o.TurdSize = std::stoll(next());
    else if (a == "-z")
      o.TurnPolicy = static_cast<TurnPolicy>(std::stoll(next()));
    else if (a == "-a")
      o.AlphaMax = std::stod(next());
    else if (a == "-O")
      o.OptTolerance = std::stod(next());
    else if (a == "-k")
      o.BlackLevel = std::stod(next());
    else if (a == "-b")
      o.BgDilation = std::stoll(next());
    else if (a == "-n")
      o.OptiCurve = false;
    else if (a == "-K")
      o.ForceBlack = true;
    else if (a == "-C")
      o.Mode = o.Mode == Mode::Faithful ? Mode::Faithful : Mode::ColourLayers;
    else if (a == "-F")
      o.Mode = Mode::Faithful;
    else if (a == "-L")
      o.Mode = Mode::Centreline;
    else
      ADD_FAILURE() << "flag the test does not know: " << a;
  }
  return o;
}

// Sends the document to standard output with "-o -" and returns what was captured. EXPECT is used
// because ASSERT needs a function returning void; after a failed run the caller still gets the
// output and its comparison goes on.
std::string toolDocument(const std::vector<std::string>& flags, const fs::path& input) {
  RunOptions run;
  run.args = flags;
  run.args.insert(run.args.end(), {"-o", "-", input.string()});
  const RunResult r = arvelin::testing::runArvelin(run);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A directory is listed in no particular order, so the names are sorted to make the tests visit
// the cases in the same order on every machine. Files such as .args are passed over.
std::vector<std::string> goldenCases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kGolden)) {
    if (entry.path().extension() == ".png") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first three sets select mono, colour layers and faithful. The test of images and buffers
// picks them by index, so new sets belong at the end.
const std::vector<std::string> kFlagSets[] = {
    {}, {"-C"}, {"-F"}, {"-C", "-K", "-b", "2"}, {"-n"}, {"-t", "10", "-a", "0"},
};

// The case's own flags come first and the set's after them, so the set wins in optionsOf: "-t 2"
// in the .args file followed by "-t 10" gives a TurdSize of 10.
std::vector<std::string> caseFlags(const std::string& name, const std::vector<std::string>& set) {
  std::vector<std::string> flags;
  const fs::path args = kGolden / (name + ".args");
  if (fs::exists(args)) flags = words(readFile(args));
  flags.insert(flags.end(), set.begin(), set.end());
  return flags;
}

// Every flag gets a blank in front, so the result can be appended straight to a case name in a
// trace message, as in "glyphs -C -K".
std::string joined(const std::vector<std::string>& flags) {
  std::string s;
  for (const std::string& f : flags) s += " " + f;
  return s;
}

TEST(FrontDoor, TracesBytesToTheToolsDocument) {
  for (const std::string& name : goldenCases()) {
    const fs::path input = kGolden / (name + ".png");
    const std::vector<std::uint8_t> bytes = bytesOf(input);
    for (const auto& set : kFlagSets) {
      const std::vector<std::string> flags = caseFlags(name, set);
      SCOPED_TRACE(name + joined(flags));
      const Result<std::string> svg = TraceToSvg(bytes, optionsOf(flags));
      ASSERT_TRUE(svg) << svg.error().Message();
      // Compared inside EXPECT_TRUE, so a mismatch does not print two whole documents; the scoped
      // trace names the case and flags instead.
      EXPECT_TRUE(svg.value() == toolDocument(flags, input));

      // The same by steps: the drawing, then its document, then its file.
      Result<Drawing> drawing = TraceImage(bytes, optionsOf(flags));
      ASSERT_TRUE(drawing);
      EXPECT_TRUE(ToSvg(drawing.value()) == svg.value());
      TempDir dir;
      const fs::path file = dir / "out.svg";
      ASSERT_FALSE(WriteSvgFile(drawing.value(), file.string()));
      EXPECT_TRUE(readFile(file) == svg.value());
    }
  }
}

// Documents collected in memory are reserved at their estimated size up front: the
// estimate must cover every document of the writer's default form, and not by much.
TEST(FrontDoor, DocumentsFitTheRoomReservedForThem) {
  // Counts the layers compared. Without the check at the end, a run that found no golden images or
  // produced no layers would pass without testing anything.
  std::size_t layers = 0;
  for (const std::string& name : goldenCases()) {
    const std::vector<std::uint8_t> bytes = bytesOf(kGolden / (name + ".png"));
    for (const auto& set : kFlagSets) {
      const std::vector<std::string> flags = caseFlags(name, set);
      SCOPED_TRACE(name + joined(flags));
      Result<Drawing> drawing = TraceImage(bytes, optionsOf(flags));
      ASSERT_TRUE(drawing);
      for (const Layer& layer : drawing.value().Layers) {
        RenderConf conf = NewRenderConf();
        conf.Color = layer.Colour.Hex();
        StringSink sink;
        ASSERT_FALSE(Render("svg", conf, sink, layer.Paths.head(), drawing.value().Width,
                            drawing.value().Height));
        const std::size_t estimate = detail::estimated_svg_bytes(conf, layer.Paths.head());
        EXPECT_GE(estimate, sink.text.size());
        // Allows a quarter of the document plus a fixed 2048 bytes: for 4000 bytes the estimate
        // may reach 7048. The fixed part keeps tiny documents, where a quarter is next to nothing,
        // from failing.
        EXPECT_LE(estimate, sink.text.size() + sink.text.size() / 4 + 2048);
        ++layers;
      }
    }
  }
  EXPECT_GT(layers, 0u);
}

// The golden image as a caller's buffer, rows padded past their end, when its decoded
// kind is one a buffer maps onto; false otherwise.
bool bufferOf(const image::Image& img, std::vector<std::uint8_t>& store, PixelBuffer& buffer) {
  // Clears whatever the caller's buffer held. On success the buffer views the bytes in store, so
  // store must outlive it and must not be resized while it is in use.
  buffer = {};
  std::int64_t samples = 0;  // per pixel
  bool wide = false;
  switch (img.kind) {
    case image::Kind::Gray:
      buffer.Format = PixelFormat::Grey8;
      samples = 1;
      break;
    case image::Kind::Gray16:
      buffer.Format = PixelFormat::Grey16;
      samples = 1;
      wide = true;
      break;
    case image::Kind::RGBA:
    case image::Kind::NRGBA:
      // Both kinds store the same four bytes per pixel; whether the colours are already multiplied
      // by alpha is carried by the Premultiplied flag alone.
      buffer.Format = PixelFormat::RGBA8;
      buffer.Premultiplied = img.kind == image::Kind::RGBA;
      samples = 4;
      break;
    case image::Kind::RGBA64:
    case image::Kind::NRGBA64:
      buffer.Format = PixelFormat::RGBA16;
      buffer.Premultiplied = img.kind == image::Kind::RGBA64;
      samples = 4;
      wide = true;
      break;
    case image::Kind::Paletted:
      return false;
  }
  const std::int64_t rowBytes = img.Width * samples * (wide ? 2 : 1);
  buffer.Width = img.Width;
  buffer.Height = img.Height;
  // Five spare bytes make the stride differ from the row length. For 16-bit samples the row length
  // is even, so the stride is odd: three grey pixels take 6 bytes and the next row starts at 11,
  // where a sample need not be aligned.
  buffer.Stride = rowBytes + 5;
  // The padding gets a value other than zero, so code that took it for pixels, or ignored the
  // stride, would be likely to change the traced document.
  store.assign(static_cast<std::size_t>(buffer.Stride * img.Height), 0xAB);
  for (std::int64_t y = 0; y < img.Height; ++y) {
    const std::uint8_t* src = img.Pix.data() + img.Offset(0, y);
    std::uint8_t* dst = store.data() + y * buffer.Stride;
    for (std::int64_t i = 0; i < rowBytes; i += wide ? 2 : 1) {
      if (!wide) {
        dst[i] = src[i];
      } else {
        // The decoded image keeps the high byte first, so 0x12 followed by 0x34 becomes 0x1234,
        // while the buffer wants the number as the machine stores it. memcpy does the write
        // because the target may lie at an odd address.
        const auto v = static_cast<std::uint16_t>(src[i] << 8 | src[i + 1]);
        std::memcpy(dst + i, &v, 2);  // the machine's order
      }
    }
  }
  buffer.Pixels = store;
  return true;
}

TEST(FrontDoor, DecodedImagesAndPixelBuffersGiveTheToolsDocument) {
  int buffers = 0;
  for (const std::string& name : goldenCases()) {
    const fs::path input = kGolden / (name + ".png");
    const image::DecodeResult decoded = image::Decode(bytesOf(input));
    ASSERT_TRUE(decoded.ok()) << decoded.error.Message();
    std::vector<std::uint8_t> store;
    PixelBuffer buffer;
    const bool mapped = bufferOf(decoded.image, store, buffer);
    buffers += mapped;
    for (const auto& set : {kFlagSets[0], kFlagSets[1], kFlagSets[2]}) {
      const std::vector<std::string> flags = caseFlags(name, set);
      SCOPED_TRACE(name + joined(flags));
      const std::string expected = toolDocument(flags, input);
      const Result<std::string> fromImage = TraceToSvg(decoded.image, optionsOf(flags));
      ASSERT_TRUE(fromImage) << fromImage.error().Message();
      EXPECT_TRUE(fromImage.value() == expected);
      // Paletted images end here: they have been checked as decoded images, and no buffer format
      // holds palette indices.
      if (!mapped) continue;
      const Result<std::string> fromBuffer = TraceToSvg(buffer, optionsOf(flags));
      ASSERT_TRUE(fromBuffer) << fromBuffer.error().Message();
      EXPECT_TRUE(fromBuffer.value() == expected);
    }
  }
  EXPECT_GE(buffers, 3);  // grey, 16-bit grey and RGBA are among the golden images
}

// Formats without alpha, or grey with it, read as the decoders read PNGs of them: RGB as
// opaque RGBA, grey + alpha as RGBA with the grey in every colour channel.
TEST(FrontDoor, PixelFormatsReadAsTheDecodersReadTheirPngs) {
  constexpr std::int64_t w = 20;
  constexpr std::int64_t h = 14;
  std::vector<std::uint8_t> rgb, rgba, greyAlpha, greyAlphaAsRgba, opaque;
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      const auto r = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
      const auto g = static_cast<std::uint8_t>((x * 5 + y * 53) % 256);
      // Gives blocks of 4 by 3 pixels that alternate between 0 and 200: (5, 1) has 1 + 0, so 200,
      // and (5, 4) has 1 + 1, so 0. The same value serves as the grey level below, which gives the
      // grey picture clear edges to trace.
      const auto b = static_cast<std::uint8_t>(((x / 4 + y / 3) % 2) * 200);
      const auto a = static_cast<std::uint8_t>((x + y) % 3 == 0 ? 40 : 255);
      rgb.insert(rgb.end(), {r, g, b});
      opaque.insert(opaque.end(), {r, g, b, 255});
      greyAlpha.insert(greyAlpha.end(), {b, a});
      greyAlphaAsRgba.insert(greyAlphaAsRgba.end(), {b, b, b, a});
      rgba.insert(rgba.end(), {r, g, b, a});
    }
  }
  // Traces tightly packed rows: w * bytes is the stride, 60 for RGB8. A failure returns an empty
  // string, and two of those would compare equal, so the EXPECT inside is what reports it.
  const auto traced = [](std::span<const std::uint8_t> pixels, PixelFormat format,
                         std::int64_t bytes, bool premultiplied, Mode mode) {
    Options options;
    options.Mode = mode;
    const Result<std::string> svg =
        TraceToSvg(PixelBuffer{w, h, w * bytes, format, premultiplied, pixels}, options);
    EXPECT_TRUE(svg) << svg.error().Message();
    return svg ? svg.value() : std::string();
  };
  for (Mode mode : {Mode::Mono, Mode::ColourLayers, Mode::Faithful}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // Premultiplied is set on one side without harm: at alpha 255 straight and premultiplied
    // colours are the same bytes.
    EXPECT_EQ(traced(rgb, PixelFormat::RGB8, 3, false, mode),
              traced(opaque, PixelFormat::RGBA8, 4, true, mode));
    EXPECT_EQ(traced(greyAlpha, PixelFormat::GreyAlpha8, 2, false, mode),
              traced(greyAlphaAsRgba, PixelFormat::RGBA8, 4, false, mode));
  }
  // Straight and premultiplied alpha are different pictures.
  EXPECT_NE(traced(rgba, PixelFormat::RGBA8, 4, false, Mode::Faithful),
            traced(rgba, PixelFormat::RGBA8, 4, true, Mode::Faithful));
}

TEST(FrontDoor, FailuresCarryTheirCodes) {
  const std::string text = "just some words, no picture\n";
  const std::vector<std::uint8_t> notAnImage(text.begin(), text.end());
  for (Mode mode : {Mode::Mono, Mode::ColourLayers, Mode::Faithful}) {
    Options options;
    options.Mode = mode;
    const Result<std::string> svg = TraceToSvg(notAnImage, options);
    ASSERT_FALSE(svg);
    EXPECT_EQ(svg.error().Code(), ErrorCode::Decode);
    EXPECT_EQ(svg.error().Message(), "image: unknown format");

    // The flag is raised before the call, so the test needs no second thread and does not depend
    // on timing. The atomic must live until the call returns, since the options hold just a
    // pointer to it.
    const std::atomic<bool> stop{true};
    options.Stop = &stop;
    const Result<Drawing> stopped = TraceImage(bytesOf(kGolden / "glyphs.png"), options);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().Code(), ErrorCode::Stopped);
  }

  // A drawing without layers is enough here, because the write already fails when the file is
  // opened in a folder that does not exist.
  Drawing drawing;
  drawing.Width = drawing.Height = 4;
  TempDir dir;
  const Error unwritable = WriteSvgFile(drawing, (dir / "no such folder" / "out.svg").string());
  EXPECT_EQ(unwritable.Code(), ErrorCode::Io);
  // rfind with position 0 can match at the very start alone, so this asks whether the message
  // begins with "open ". The rest of the text is left unchecked.
  EXPECT_EQ(unwritable.Message().rfind("open ", 0), 0u) << unwritable.Message();

  EXPECT_EQ(TracingIncomplete().Code(), ErrorCode::Incomplete);
  EXPECT_EQ(Error("some failure").Code(), ErrorCode::Other);
  EXPECT_EQ(Error().Code(), ErrorCode::None);
}

TEST(FrontDoor, RefusesPixelBuffersThatDoNotHoldTheirPixels) {
  // These 64 bytes back nearly all the cases. The buffer accepted after the loop views 52 of them:
  // three full strides of 16 and a last row of 4 pixels without padding.
  const std::vector<std::uint8_t> pixels(64, 0);
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  // The fields are width, height, stride, format, premultiplied and pixels. Four RGB8 pixels need
  // 12 bytes, so a stride of 11 is one short. With kHuge / 2 as stride, the third row starts at
  // 2^63 - 2 and its 4 bytes run past the largest 64-bit value, so a size check has to catch the
  // overflow before it compares.
  const struct {
    const char* what;
    PixelBuffer buffer;
  } cases[] = {
      {"zero width", {0, 4, 4, PixelFormat::Grey8, false, pixels}},
      {"zero height", {4, 0, 4, PixelFormat::Grey8, false, pixels}},
      {"negative size", {-4, 4, 4, PixelFormat::Grey8, false, pixels}},
      {"stride shorter than a row", {4, 4, 11, PixelFormat::RGB8, false, pixels}},
      {"negative stride", {4, 4, -4, PixelFormat::Grey8, false, pixels}},
      {"rows past the end", {8, 8, 8, PixelFormat::Grey16, false, pixels}},
      {"no pixels at all", {1, 1, 1, PixelFormat::Grey8, false, {}}},
      {"stride that overflows", {4, 3, kHuge / 2, PixelFormat::Grey8, false, pixels}},
      {"size that overflows", {kHuge, kHuge, kHuge, PixelFormat::RGBA16, false, pixels}},
      {"larger than any decoded image",
       {1 << 20, 1 << 20, 1 << 20, PixelFormat::Grey8, false, pixels}},
      {"unknown format", {4, 4, 16, static_cast<PixelFormat>(99), false, pixels}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<Drawing> traced = TraceImage(c.buffer);
    ASSERT_FALSE(traced);
    EXPECT_EQ(traced.error().Code(), ErrorCode::InvalidArgument) << traced.error().Message();
  }
  // The smallest buffer that holds its rows, the last one unpadded, is taken.
  EXPECT_TRUE(TraceImage(
      PixelBuffer{4, 4, 16, PixelFormat::Grey8, false, std::span(pixels).first(3 * 16 + 4)}));

  // The image still claims 8 by 8 RGBA pixels, which take 256 bytes, but holds 10. Tracing has to
  // notice this before it reads a pixel.
  image::Image short_image = image::MakeImage(image::Kind::RGBA, 8, 8);
  short_image.Pix.resize(10);
  const Result<Drawing> traced = TraceImage(short_image);
  ASSERT_FALSE(traced);
  EXPECT_EQ(traced.error().Code(), ErrorCode::InvalidArgument);
}

// Wherever memory runs out, the entry returns an error (no exception, no abort) that says
// so by its code.
TEST(FrontDoor, RunningOutOfMemoryIsReportedByCode) {
  const std::vector<std::uint8_t> bytes = bytesOf(kGolden / "ring.png");
  for (Mode mode : {Mode::Mono, Mode::ColourLayers, Mode::Faithful}) {
    Options options;
    options.Mode = mode;
    bool outOfMemorySeen = false;
    // Each round moves the failure one allocation further. The loop ends with the first round in
    // which the trace finished before any allocation was refused, and that round must succeed.
    for (std::int64_t k = 0;; ++k) {
      testing::FailAllocationAfter(k, testing::AfterFailure::StayOut);
      const Result<std::string> svg = TraceToSvg(bytes, options);
      // Allocations have to work again before the trace message and the checks below, which
      // allocate themselves. The return value tells whether a failure was hit in this round.
      const bool exhausted = testing::AllowAllocations();
      SCOPED_TRACE(::testing::Message()
                   << "mode " << static_cast<int>(mode) << ", allocation " << k);
      if (!exhausted) {
        EXPECT_TRUE(svg);
        break;
      }
      if (svg) continue;  // a failure the entry could work around
      const ErrorCode code = svg.error().Code();
      EXPECT_TRUE(code == ErrorCode::OutOfMemory || code == ErrorCode::Incomplete)
          << svg.error().Message();
      outOfMemorySeen = outOfMemorySeen || code == ErrorCode::OutOfMemory;
    }
    // Incomplete is accepted round by round, so this makes sure that each mode also reports
    // OutOfMemory itself at least once.
    EXPECT_TRUE(outOfMemorySeen);
  }
}

// Decoding first and tracing after, from bytes or a source, gives the one call's
// document; so does writing it into a sink.
TEST(FrontDoor, TracingInTwoStepsGivesTheSameDocument) {
  for (const char* name : {"glyphs.png", "alpha.png"}) {
    const std::vector<std::uint8_t> bytes = bytesOf(kGolden / name);
    for (Mode mode : {Mode::Mono, Mode::ColourLayers, Mode::Faithful}) {
      SCOPED_TRACE(::testing::Message() << name << ", mode " << static_cast<int>(mode));
      Options options;
      options.Mode = mode;
      const Result<std::string> whole = TraceToSvg(bytes, options);
      ASSERT_TRUE(whole) << whole.error().Message();

      image::SpanSource source(bytes);
      Result<DecodedPicture> fromBytes = DecodeForTrace(bytes, options);
      Result<DecodedPicture> fromSource = DecodeForTrace(source, options);
      ASSERT_TRUE(fromBytes && fromSource);
      EXPECT_EQ(fromBytes.value().DarkPixels != nullptr, mode == Mode::Mono);
      // The list holds pointers because the elements of an initializer list are const and could
      // not be moved from. Tracing consumes the picture, so each result is used once.
      for (Result<DecodedPicture>* picture : {&fromBytes, &fromSource}) {
        const Result<Drawing> drawing = TraceImage(std::move(*picture).value(), options);
        ASSERT_TRUE(drawing) << drawing.error().Message();
        EXPECT_EQ(ToSvg(drawing.value()), whole.value());
        StringSink sink;
        ASSERT_FALSE(WriteSvg(drawing.value(), sink));
        EXPECT_EQ(sink.text, whole.value());
      }
    }
  }

  // The bitmap of dark pixels holds too little for the colour modes.
  Result<DecodedPicture> mono = DecodeForTrace(bytesOf(kGolden / "glyphs.png"));
  // Decoded with default options, the picture carries the dark-pixel bitmap. Asking for colour
  // layers from it afterwards must be refused as a bad argument, so the mode has to be settled
  // before decoding.
  ASSERT_TRUE(mono);
  Options colour;
  colour.Mode = Mode::ColourLayers;
  const Result<Drawing> refused = TraceImage(std::move(mono).value(), colour);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code(), ErrorCode::InvalidArgument);

  // The text stays in a named string because the span below merely views its characters.
  const std::string text = "no picture";
  const Result<DecodedPicture> none = DecodeForTrace(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Code(), ErrorCode::Decode);
  // Bytes that are no picture must stay distinguishable from a picture that memory could not hold,
  // so a caller can tell bad input from a shortage.
  EXPECT_FALSE(none.error().Is(PictureOutOfMemory()));
}

// Centre lines: strokes drawn over the outlines of the ink too wide to be a stroke, in one
// call or two, as the tool writes them; every other mode has no strokes.
TEST(FrontDoor, CentrelineDrawsStrokesOverTheWideInk) {
  constexpr std::int64_t w = 48;
  constexpr std::int64_t h = 32;
  std::vector<std::uint8_t> pixels(w * h, 255);
  // The offset is row times width because the rows have no padding: the line starts at 4 * 48 + 3
  // = 195. The three shapes do not touch, with rows 5 to 7 clear between the two lines, so each
  // line should give a stroke of its own.
  for (std::int64_t x = 3; x < 44; ++x) pixels[4 * w + x] = 0;  // a line
  for (std::int64_t y = 8; y < 30; ++y) pixels[y * w + 5] = 0;  // another
  for (std::int64_t y = 12; y < 28; ++y) {
    for (std::int64_t x = 20; x < 40; ++x) pixels[y * w + x] = 0;  // a blob
  }
  const PixelBuffer buffer{w, h, w, PixelFormat::Grey8, false, pixels};

  Options options;
  options.Mode = Mode::Centreline;
  const Result<Drawing> traced = TraceImage(buffer, options);
  ASSERT_TRUE(traced) << traced.error().Message();
  const Drawing& drawing = traced.value();
  EXPECT_EQ(drawing.TracedAs, Mode::Centreline);
  EXPECT_EQ(drawing.Width, w);
  EXPECT_EQ(drawing.Height, h);
  ASSERT_EQ(drawing.Layers.size(), 1u);
  EXPECT_EQ(drawing.Layers[0].Colour, kBlack);
  EXPECT_FALSE(drawing.Layers[0].Paths.empty());  // the blob
  ASSERT_GE(drawing.Strokes.size(), 2u);
  for (const StrokePath& stroke : drawing.Strokes) {
    EXPECT_GT(stroke.Width, 0);
    EXPECT_EQ(stroke.Tag.size(), stroke.C.size());
  }

  const std::string document = ToSvg(drawing);
  std::size_t elements = 0;
  // The first search asks for the full prefix with black and a width, later ones for the shorter
  // prefix every stroke element shares. Searching from at + 1 steps past the current match, so
  // each element counts once.
  for (std::size_t at = document.find("<path fill=\"none\" stroke=\"#000000\" stroke-width=\"");
       at != std::string::npos; at = document.find("<path fill=\"none\"", at + 1)) {
    ++elements;
  }
  EXPECT_EQ(elements, drawing.Strokes.size());
  // SVG paints in document order, so the outlines have to come first for the strokes to lie over
  // them. A missing outline gives npos, the largest value, and fails here too.
  EXPECT_LT(document.find("<path d="), document.find("<path fill=\"none\""));

  // The same document from the bytes of a PNG, in two steps, and from the tool.
  {
    Options mono;
    const Result<Drawing> plain = TraceImage(buffer, mono);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain.value().Strokes.empty());
    EXPECT_EQ(ToSvg(plain.value()).find("fill=\"none\""), std::string::npos);
  }
  const Result<std::string> whole = TraceToSvg(bytesOf(kGolden / "glyphs.png"), options);
  ASSERT_TRUE(whole) << whole.error().Message();
  Result<DecodedPicture> picture = DecodeForTrace(bytesOf(kGolden / "glyphs.png"), options);
  ASSERT_TRUE(picture);
  EXPECT_NE(picture.value().DarkPixels, nullptr);
  const Result<Drawing> twoSteps = TraceImage(std::move(picture).value(), options);
  ASSERT_TRUE(twoSteps) << twoSteps.error().Message();
  EXPECT_EQ(ToSvg(twoSteps.value()), whole.value());
  EXPECT_EQ(toolDocument({"-L"}, kGolden / "glyphs.png"), whole.value());

  // A stop asked for before the trace stops it, as in the other modes.
  const std::atomic<bool> stop{true};
  Options stopped = options;
  stopped.Stop = &stop;
  const Result<Drawing> none = TraceImage(buffer, stopped);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Code(), ErrorCode::Stopped);
}

// One progress request covers the whole run: the decode reports its share (in Mono row by
// row), the trace the rest, in order, ending at the request's end; the document is the
// one traced without reports.
TEST(FrontDoor, ProgressCoversTheDecodeAndTheTrace) {
  // The callback is a plain function with a data pointer, so record is static and gets its object
  // back from Data. The object must outlive the trace.
  struct Reports {
    std::vector<double> values;
    static void record(double value, void* data) {
      static_cast<Reports*>(data)->values.push_back(value);
    }
  };
  const std::vector<std::uint8_t> bytes = bytesOf(kGolden / "glyphs.png");
  for (Mode mode : {Mode::Mono, Mode::ColourLayers, Mode::Faithful}) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
    Options quiet;
    quiet.Mode = mode;
    Reports reports;
    Options options = quiet;
    options.Progress.Callback = &Reports::record;
    options.Progress.Data = &reports;
    const Result<std::string> reported = TraceToSvg(bytes, options);
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported.value(), TraceToSvg(bytes, quiet).value());

    const std::vector<double>& v = reports.values;
    ASSERT_FALSE(v.empty());
    // Equal neighbours are allowed: one stage may end on the value with which the next begins.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_EQ(v.back(), 1.0);
    const double split = DecodeShare(mode);
    ASSERT_GT(split, 0.0);
    ASSERT_LT(split, 1.0);
    // The decode's own last report ends its share.
    EXPECT_NE(std::find(v.begin(), v.end(), split), v.end());
    if (mode == Mode::Mono) {
      const auto decoding = std::count_if(v.begin(), v.end(), [&](double x) { return x < split; });
      EXPECT_GT(decoding, 10) << "a report a row of the picture";
    } else {
      // Separating the picture into layers takes half of what follows the decode (four
      // fifths when faithful).
      const double share = mode == Mode::Faithful ? 0.8 : 0.5;
      // Separation covers the given share of what is left after the decode. If the split were
      // 0.25, a share of 0.8 would end at 0.05 + 0.8 = 0.85. The value is searched for by exact
      // equality, so another form of the same formula could miss it through rounding.
      const double separated = split * (1 - share) + 1.0 * share;
      EXPECT_NE(std::find(v.begin(), v.end(), separated), v.end()) << "the separation's end";
    }

    // Decoding alone reports into the range it is given.
    Reports alone;
    // Copies the callback but points Data at a fresh list, so these reports do not mix with those
    // of the full run.
    Options part = options;
    part.Progress.Data = &alone;
    part.Progress.Min = 0.25;
    part.Progress.Max = 0.5;
    ASSERT_TRUE(DecodeForTrace(bytes, part));
    ASSERT_FALSE(alone.values.empty());
    EXPECT_GE(*std::min_element(alone.values.begin(), alone.values.end()), 0.25);
    EXPECT_EQ(alone.values.back(), 0.5);
  }
}

// The caller's texts replace the library's, part by part, in every mode: a trace that ran
// out of memory says so after its own words, in mono as in colour.
TEST(FrontDoor, FailuresAreWordedByTheCallersMessages) {
  // The brackets show where each translated text begins and ends, so "[a]: [b]" proves that two
  // parts were passed through separately and joined afterwards.
  const auto bracketed = [](std::string_view text) { return "[" + std::string(text) + "]"; };

  // 18 x 18 pixels, each of a colour far from every other.
  const auto level = [](int i, int step) {
    // The cap matters for the last level: 8 * 32 is 256, which would wrap to 0 as a byte and
    // repeat the first level. Capped it is 255, and all levels stay distinct.
    return static_cast<std::uint8_t>(std::min(255, i * step));
  };
  // Nine reds, nine greens and four blues make 324 different colours, one for each of the 18 * 18
  // pixels and more than the 256 named in the expected message.
  std::vector<std::uint8_t> rgb;
  for (int r = 0; r < 9; ++r) {
    for (int g = 0; g < 9; ++g) {
      for (int b = 0; b < 4; ++b) rgb.insert(rgb.end(), {level(r, 32), level(g, 32), level(b, 85)});
    }
  }
  PixelBuffer many;
  many.Width = many.Height = 18;
  many.Stride = 18 * 3;
  many.Format = PixelFormat::RGB8;
  many.Pixels = rgb;
  Options colour;
  colour.Mode = Mode::ColourLayers;
  colour.Messages = bracketed;
  const Result<Drawing> tooMany = TraceImage(many, colour);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().Message(),
            "[image contains more than 256 unique colors, which exceeds the limit for color "
            "splitting]");

  const std::vector<std::uint8_t> bytes = bytesOf(kGolden / "ring.png");
  Options mono;
  mono.Messages = bracketed;
  bool traceFailureSeen = false;
  for (std::int64_t k = 0;; ++k) {
    testing::FailAllocationAfter(k, testing::AfterFailure::Recover);
    const Result<Drawing> drawing = TraceImage(bytes, mono);
    const bool failedOne = testing::AllowAllocations();
    if (!failedOne) break;
    if (drawing) continue;
    const std::string& text = drawing.error().Message();
    // Failures with other wording, such as those that strike before tracing begins, are passed
    // over. Of the tracing failures, both the leading words and the cause must carry their own
    // brackets.
    if (text.starts_with("[tracing")) {
      EXPECT_TRUE(text == "[tracing failed]: [out of memory]" ||
                  text == "[tracing incomplete]: [out of memory]")
          << text;
      traceFailureSeen = true;
    }
  }
  EXPECT_TRUE(traceFailureSeen);
}

TEST(FrontDoor, RenderOptionsReachEveryLayer) {
  const std::vector<std::uint8_t> bytes = bytesOf(kGolden / "alpha.png");
  for (Mode mode : {Mode::Mono, Mode::ColourLayers}) {
    Options options;
    options.Mode = mode;
    Result<Drawing> drawing = TraceImage(bytes, options);
    ASSERT_TRUE(drawing);
    RenderOptions render;
    // The rendered text must differ from that of the default options, otherwise the comparison
    // below could not show that the setting reached the layers.
    render.Conf.Unit = 1;
    const std::string coarse = ToSvg(drawing.value(), render);
    ASSERT_FALSE(coarse.empty());
    EXPECT_NE(coarse, ToSvg(drawing.value()));
    // Only path data changes: the stacked document keeps its layers' colours.
    for (const Layer& layer : drawing.value().Layers) {
      RenderConf conf = NewRenderConf();
      conf.Unit = 1;
      conf.Color = layer.Colour.Hex();
      StringSink sink;
      ASSERT_FALSE(Render("svg", conf, sink, layer.Paths.head(), drawing.value().Width,
                          drawing.value().Height));
      const std::size_t group = sink.text.find("<g transform=");
      ASSERT_NE(group, std::string::npos);
      // Looks for the layer's group from its opening tag up to, but without, the closing one. What
      // a single-layer document has around the group is left out, since the stacked document need
      // not repeat it.
      EXPECT_NE(coarse.find(sink.text.substr(group, sink.text.rfind("</g>") - group)),
                std::string::npos);
    }
  }
}

TEST(FrontDoor, VersionMacrosAgree) {
  const std::string version = std::to_string(ARVELIN_VERSION_MAJOR) + "." +
                              std::to_string(ARVELIN_VERSION_MINOR) + "." +
                              std::to_string(ARVELIN_VERSION_PATCH);
  EXPECT_EQ(version, ARVELIN_VERSION);
  // The tool's version line names the same version.
  RunOptions run;
  run.args = {"--version"};
  // The tool prints the number behind a "v", and the search accepts any text around it.
  const RunResult r = arvelin::testing::runArvelin(run);
  EXPECT_NE(r.out.find("v" + version), std::string::npos) << r.out;
}

}  // namespace
}  // namespace arvelin
