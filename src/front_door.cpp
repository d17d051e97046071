#include "arvelin/front_door.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "arvelin/sink.h"
#include "centreline/stroke_fitting.h"
#include "centreline/strokes.h"
#include "colour/combined_svg.h"
#include "fitting/fitting_context.h"
#include "render/backends.h"
#include "render/document_size.h"
#include "threshold/dark_rows.h"
#include "trace/progress.h"

namespace arvelin {
namespace {

// Made before memory can run out: reporting that it has must not need any.
const Error kOutOfMemory(ErrorCode::OutOfMemory, "out of memory");

Error outOfMemory() {
  return kOutOfMemory;
}

const Error kPictureOutOfMemory(ErrorCode::OutOfMemory, "out of memory");

Error invalidArgument(const std::string& text) {
  return Error(ErrorCode::InvalidArgument, text);
}

const Error kUnknownFailure(ErrorCode::Other, "unknown failure");

// What an entry returns for the exception being handled, so that none escapes. Memory may
// have run out, so a report that needs some falls back on the one made beforehand.
Error caughtError() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::length_error&) {
    return kOutOfMemory;
  } catch (const std::exception& e) {
    try {
      return Error(e.what());
    } catch (...) {
      return kOutOfMemory;
    }
  } catch (...) {
    return kUnknownFailure;
  }
}

template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    return caughtError();
  }
}

bool knownMode(Mode mode) {
  return mode == Mode::Mono || mode == Mode::ColourLayers || mode == Mode::Faithful ||
         mode == Mode::Centreline;
}

// The modes that trace the bitmap of the dark pixels alone.
bool tracesDarkPixels(Mode mode) {
  return mode == Mode::Mono || mode == Mode::Centreline;
}

Config traceConfig(const Options& options) {
  Config config = DefaultConfig();
  config.TurdSize = options.TurdSize;
  config.TurnPolicy = options.TurnPolicy;
  config.AlphaMax = options.AlphaMax;
  config.OptiCurve = options.OptiCurve;
  config.OptTolerance = options.OptTolerance;
  config.Progress = options.Progress;
  if (options.Stop != nullptr) config.Progress.Stop = options.Stop;
  config.Executor = options.Executor;
  return config;
}

std::string messageText(const Options& options, std::string_view english) {
  return options.Messages ? options.Messages(english) : std::string(english);
}

ColourConf colourConf(const Options& options) {
  ColourConf colour;
  colour.Messages = options.Messages;
  colour.BlackLevel = options.BlackLevel;
  colour.ForceBlack = options.ForceBlack;
  colour.BgDilation = options.BgDilation;
  colour.Faithful = options.Mode == Mode::Faithful;
  return colour;
}

Result<Drawing> monoDrawing(std::unique_ptr<Bitmap> bitmap, const Options& options) {
  if (!bitmap) return outOfMemory();
  const Config config = traceConfig(options);
  TraceResult traced = Trace(*bitmap, &config);
  if (traced.error.Code() == ErrorCode::Stopped) return traced.error;
  // Memory ran out, as in the colour modes, which say so alike.
  if (traced.error) {
    return Error(traced.error.Code(), messageText(options, traced.error.Message()) + ": " +
                                          messageText(options, "out of memory"));
  }
  Drawing drawing;
  drawing.Width = bitmap->W;
  drawing.Height = bitmap->H;
  drawing.TracedAs = Mode::Mono;
  drawing.Layers.push_back(Layer{std::move(traced.paths), kBlack, true});
  return drawing;
}

// Memory ran out in a trace: said as the mono trace says it.
Error traceFailure(const Options& options, const Error& error) {
  return Error(error.Code(), messageText(options, error.Message()) + ": " +
                                 messageText(options, "out of memory"));
}

const Error kTracingFailed(ErrorCode::OutOfMemory, "tracing failed");

// The dark pixels as strokes along their middle, and the ink too wide for a stroke traced
// as outlines, exactly as Mono traces, into the one black layer.
Result<Drawing> centrelineDrawing(std::unique_ptr<Bitmap> bitmap, const Options& options) {
  if (!bitmap) return outOfMemory();
  const Config config = traceConfig(options);
  detail::StrokeConf strokeConf;
  strokeConf.TurdSize = options.TurdSize;
  detail::StrokeSearch search;
  if (Error err = detail::FindStrokes(*bitmap, strokeConf, search)) {
    if (err.Code() == ErrorCode::Stopped) return TracingStopped();
    return traceFailure(options, kTracingFailed);
  }
  bitmap.reset();

  // The strokes first: the outline trace's reports then end the progress.
  std::vector<StrokePath> strokes;
  strokes.reserve(search.Strokes.size());
  detail::FitContext ctx(detail::stop_check(config), nullptr);
  for (const detail::Stroke& stroke : search.Strokes) {
    StrokePath fitted;
    switch (detail::fit_stroke(stroke, config, ctx, fitted)) {
      case detail::StrokeFit::Drawn:
        strokes.push_back(std::move(fitted));
        break;
      case detail::StrokeFit::Empty:
        break;
      case detail::StrokeFit::Failed:
        if (ctx.stop.requested()) return TracingStopped();
        return traceFailure(options, kTracingFailed);
    }
  }
  search.Strokes = {};

  TraceResult traced = Trace(search.Wide, &config);
  if (traced.error.Code() == ErrorCode::Stopped) return traced.error;
  if (traced.error) return traceFailure(options, traced.error);

  Drawing drawing;
  drawing.Width = search.Wide.W;
  drawing.Height = search.Wide.H;
  drawing.TracedAs = Mode::Centreline;
  drawing.Layers.push_back(Layer{std::move(traced.paths), kBlack, true});
  drawing.Strokes = std::move(strokes);
  return drawing;
}

Result<Drawing> colourDrawing(const image::Image& img, const Options& options) {
  ColourTrace traced = TraceColourLayers(img, colourConf(options), traceConfig(options));
  if (traced.error) return traced.error;
  Drawing drawing;
  // The layers' bitmaps go with the trace; the drawing keeps their paths.
  drawing.Layers.reserve(traced.layers.size());
  for (layerData& layer : traced.layers) {
    drawing.Layers.push_back(Layer{std::move(layer.paths), layer.color, layer.isBase});
  }
  drawing.Width = traced.width;
  drawing.Height = traced.height;
  drawing.TracedAs = options.Mode;
  return drawing;
}

// The bytes of one stored pixel of the kind, or 0 for a kind the decoders never make.
std::uint64_t storedBytes(image::Kind kind) {
  switch (kind) {
    case image::Kind::Paletted:
    case image::Kind::Gray:
    case image::Kind::Gray16:
    case image::Kind::RGBA:
    case image::Kind::NRGBA:
    case image::Kind::RGBA64:
    case image::Kind::NRGBA64:
      return image::BytesPerPixel(kind);
  }
  return 0;
}

// Rows of `rowBytes` bytes, `stride` apart, held in `length` bytes, of a picture no larger
// than a decoder would make (`pixelBytes` a pixel once stored as the decoders store it).
Error checkLayout(std::string_view what, std::int64_t width, std::int64_t height,
                  std::int64_t stride, std::uint64_t bytesPerPixel, std::uint64_t length,
                  std::uint64_t pixelBytes) {
  const std::string name(what);
  if (width <= 0 || height <= 0)
    return invalidArgument(name + ": width and height must be positive");
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  if (w > image::MaxDimension || h > image::MaxDimension ||
      w * h > image::MaxPixelBytes / pixelBytes) {
    return invalidArgument(name + ": larger than the largest image the library traces");
  }
  const std::uint64_t rowBytes = w * bytesPerPixel;
  if (stride < 0 || static_cast<std::uint64_t>(stride) < rowBytes) {
    return invalidArgument(name + ": stride is shorter than a row");
  }
  const auto step = static_cast<std::uint64_t>(stride);
  // (h - 1) * step + rowBytes <= length, without overflow.
  if (rowBytes > length || (h > 1 && step > (length - rowBytes) / (h - 1))) {
    return invalidArgument(name + ": the rows run past the end of the pixels");
  }
  return {};
}

Error checkImage(const image::Image& img) {
  const std::uint64_t bytes = storedBytes(img.kind);
  if (bytes == 0) return invalidArgument("image: unknown kind");
  return checkLayout("image", img.Width, img.Height, img.Stride, bytes, img.Pix.size(), bytes);
}

std::uint64_t bufferBytes(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey8:
      return 1;
    case PixelFormat::Grey16:
    case PixelFormat::GreyAlpha8:
      return 2;
    case PixelFormat::RGB8:
      return 3;
    case PixelFormat::GreyAlpha16:
    case PixelFormat::RGBA8:
      return 4;
    case PixelFormat::RGB16:
      return 6;
    case PixelFormat::RGBA16:
      return 8;
  }
  return 0;
}

// The decoded kind a PNG of the same pixels gives.
image::Kind decodedKind(PixelFormat format, bool premultiplied) {
  switch (format) {
    case PixelFormat::Grey8:
      return image::Kind::Gray;
    case PixelFormat::Grey16:
      return image::Kind::Gray16;
    case PixelFormat::RGB8:
      return image::Kind::RGBA;
    case PixelFormat::RGB16:
      return image::Kind::RGBA64;
    case PixelFormat::GreyAlpha8:
    case PixelFormat::RGBA8:
      return premultiplied ? image::Kind::RGBA : image::Kind::NRGBA;
    case PixelFormat::GreyAlpha16:
    case PixelFormat::RGBA16:
      return premultiplied ? image::Kind::RGBA64 : image::Kind::NRGBA64;
  }
  return image::Kind::Gray;
}

// A sample of the caller's buffer, 16-bit ones in the machine's byte order.
std::uint16_t sample16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void putBigEndian(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 8);
  out[1] = static_cast<std::uint8_t>(v & 0xff);
}

// The samples of one pixel as the decoded kind stores them.
void storePixel(PixelFormat format, const std::uint8_t* in, std::uint8_t* out) {
  switch (format) {
    case PixelFormat::Grey8:
      out[0] = in[0];
      return;
    case PixelFormat::Grey16:
      putBigEndian(out, sample16(in));
      return;
    case PixelFormat::GreyAlpha8:
      out[0] = out[1] = out[2] = in[0];
      out[3] = in[1];
      return;
    case PixelFormat::GreyAlpha16:
      for (int c = 0; c < 3; ++c) putBigEndian(out + 2 * c, sample16(in));
      putBigEndian(out + 6, sample16(in + 2));
      return;
    case PixelFormat::RGB8:
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 0xff;
      return;
    case PixelFormat::RGB16:
      for (int c = 0; c < 3; ++c) putBigEndian(out + 2 * c, sample16(in + 2 * c));
      putBigEndian(out + 6, 0xffff);
      return;
    case PixelFormat::RGBA8:
      for (int c = 0; c < 4; ++c) out[c] = in[c];
      return;
    case PixelFormat::RGBA16:
      for (int c = 0; c < 4; ++c) putBigEndian(out + 2 * c, sample16(in + 2 * c));
      return;
  }
}

Result<image::Image> imageOf(const PixelBuffer& pixels) {
  const std::uint64_t inBytes = bufferBytes(pixels.Format);
  if (inBytes == 0) return invalidArgument("pixel buffer: unknown pixel format");
  const image::Kind kind = decodedKind(pixels.Format, pixels.Premultiplied);
  const std::uint64_t outBytes = image::BytesPerPixel(kind);
  if (Error err = checkLayout("pixel buffer", pixels.Width, pixels.Height, pixels.Stride, inBytes,
                              pixels.Pixels.size(), outBytes)) {
    return err;
  }
  Error made;
  image::Image img = image::MakeImage(kind, pixels.Width, pixels.Height, &made);
  if (made) return made;
  const auto in = static_cast<std::size_t>(inBytes);
  const auto out = static_cast<std::size_t>(outBytes);
  for (std::int64_t y = 0; y < pixels.Height; ++y) {
    const std::uint8_t* src = pixels.Pixels.data() + static_cast<std::size_t>(y * pixels.Stride);
    std::uint8_t* dst = img.Pix.data() + static_cast<std::size_t>(y * img.Stride);
    for (std::int64_t x = 0; x < pixels.Width; ++x, src += in, dst += out) {
      storePixel(pixels.Format, src, dst);
    }
  }
  return img;
}

Result<Drawing> traceDecoded(const image::Image& img, const Options& options) {
  if (!knownMode(options.Mode)) return invalidArgument("unknown mode");
  if (Error err = checkImage(img)) return err;
  if (options.Mode == Mode::Mono)
    return monoDrawing(DarkPixelBitmap(img, options.BlackLevel), options);
  if (options.Mode == Mode::Centreline)
    return centrelineDrawing(DarkPixelBitmap(img, options.BlackLevel), options);
  return colourDrawing(img, options);
}

// A mono drawing of at most one layer is a plain document; anything else is stacked.
bool plainDocument(const Drawing& drawing) {
  return drawing.TracedAs == Mode::Mono && drawing.Layers.size() <= 1;
}

// The plain document's render record, in its layer's colour.
RenderConf plainConf(const Drawing& drawing, const RenderOptions& render) {
  RenderConf conf = render.Conf;
  if (!drawing.Layers.empty()) conf.Color = drawing.Layers.front().Colour.Hex();
  return conf;
}

const Path* plainPaths(const Drawing& drawing) {
  return drawing.Layers.empty() ? nullptr : drawing.Layers.front().Paths.head();
}

// A centre-line drawing's document: its layer's outlines as a plain document's, then its
// strokes in the same colour.
Error renderCentreline(const Drawing& drawing, const RenderOptions& render, ByteSink& sink) {
  return detail::render_centreline(plainConf(drawing, render), sink, plainPaths(drawing),
                                   drawing.Strokes, drawing.Width, drawing.Height);
}

Error renderInto(const Drawing& drawing, const RenderOptions& render, std::string& document) {
  if (drawing.TracedAs == Mode::Centreline) {
    StringSink sink;
    if (Error err = renderCentreline(drawing, render, sink)) return err;
    document = std::move(sink.text);
    return {};
  }
  if (plainDocument(drawing)) {
    const RenderConf conf = plainConf(drawing, render);
    StringSink sink;
    detail::reserve_for_document(sink.text, detail::estimated_svg_bytes(conf, plainPaths(drawing)));
    if (Error err = Render("svg", conf, sink, plainPaths(drawing), drawing.Width, drawing.Height)) {
      return err;
    }
    document = std::move(sink.text);
    return {};
  }
  return combinedSVG(drawing.Layers, drawing.Width, drawing.Height, render.Conf, document);
}

// The file writer reports the system's failures without a kind; they are I/O.
Error asIo(Error err) {
  if (err.Code() != ErrorCode::Other) return err;
  return Error(ErrorCode::Io, err.Message());
}

template <class Input>
Result<std::string> traceToSvg(const Input& input, const Options& options) {
  return guarded([&]() -> Result<std::string> {
    Result<Drawing> traced = TraceImage(input, options);
    if (!traced) return traced.error();
    std::string document;
    if (Error err = renderInto(traced.value(), RenderOptions{}, document)) return err;
    return document;
  });
}

// A source that reports how much of the encoded picture has been read as the decode's
// progress: the decoders read a file as they decode it (a PNG a window at a time).
class ReadProgress final : public image::Source {
 public:
  ReadProgress(image::Source& encoded, const Progress& request)
      : encoded_(encoded), state_(detail::progress_from(request)) {}

  std::uint64_t Size() const override { return encoded_.Size(); }

  std::string ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::string failed = encoded_.ReadAt(offset, into);
    const std::uint64_t size = encoded_.Size();
    if (failed.empty() && size > 0) {
      detail::progress_update(
          &state_, static_cast<double>(offset + into.size()) / static_cast<double>(size));
    }
    return failed;
  }

 private:
  image::Source& encoded_;
  detail::progressState state_;
};

image::DecodeResult decodeWhole(image::Source& input, const Options& options) {
  if (options.Progress.Callback == nullptr) return image::Decode(input);
  ReadProgress reported(input, options.Progress);
  return image::Decode(reported);
}

image::DecodeResult decodeWhole(std::span<const std::uint8_t> input, const Options& options) {
  if (options.Progress.Callback == nullptr) return image::Decode(input);
  // Read as a source, with the same pictures and error texts, so that it can report.
  image::SpanSource source(input);
  return decodeWhole(source, options);
}

// The picture as options.Mode needs it. In Mono the rows thresholded tell how far the
// decode has got; the colour modes decode the whole picture, and the share of the
// encoded file read stands for it.
template <class Input>
Result<DecodedPicture> decodePicture(Input& input, const Options& options) {
  DecodedPicture picture;
  if (tracesDarkPixels(options.Mode)) {
    // Each pixel is needed once, so the rows go straight into the bitmap.
    detail::progressState progress = detail::progress_from(options.Progress);
    DarkBitmap dark = detail::decode_dark_reporting(input, options.BlackLevel, &progress);
    if (dark.outOfMemory) return kPictureOutOfMemory;
    if (dark.error) return dark.error;
    picture.DarkPixels = std::move(dark.bitmap);
    return picture;
  }
  image::DecodeResult decoded = decodeWhole(input, options);
  // The encoded file itself could not be held, as against a decoder running short.
  if (decoded.error.Is(image::EncodedImageNotHeld())) return kPictureOutOfMemory;
  if (!decoded.ok()) return decoded.error;
  picture.Image = std::move(decoded.image);
  return picture;
}

template <class Input>
Result<DecodedPicture> decodeForTrace(Input& input, const Options& options) {
  return guarded([&]() -> Result<DecodedPicture> {
    if (!knownMode(options.Mode)) return invalidArgument("unknown mode");
    try {
      return decodePicture(input, options);
    } catch (const std::bad_alloc&) {
      return kPictureOutOfMemory;
    } catch (const std::length_error&) {
      return kPictureOutOfMemory;
    }
  });
}

}  // namespace

double DecodeShare(Mode mode) {
  // Measured with bench/progress_timeline on the benchmark pictures: decoding takes from a
  // tenth (line art, noise) to three fifths (a scanned page) of a Mono run, less of a
  // colour run, which separates the picture and traces several layers after it.
  return tracesDarkPixels(mode) ? 0.3 : 0.2;
}

const Error& PictureOutOfMemory() {
  return kPictureOutOfMemory;
}

Result<DecodedPicture> DecodeForTrace(std::span<const std::uint8_t> encoded,
                                      const Options& options) {
  return decodeForTrace(encoded, options);
}

Result<DecodedPicture> DecodeForTrace(image::Source& source, const Options& options) {
  return decodeForTrace(source, options);
}

Result<Drawing> TraceImage(DecodedPicture picture, const Options& options) {
  return guarded([&]() -> Result<Drawing> {
    if (!knownMode(options.Mode)) return invalidArgument("unknown mode");
    if (picture.DarkPixels) {
      if (!tracesDarkPixels(options.Mode)) {
        return invalidArgument(
            "a picture decoded for a monochrome trace traces in Mono or Centreline only");
      }
      if (options.Mode == Mode::Centreline) {
        return centrelineDrawing(std::move(picture.DarkPixels), options);
      }
      return monoDrawing(std::move(picture.DarkPixels), options);
    }
    return traceDecoded(picture.Image, options);
  });
}

Result<Drawing> TraceImage(std::span<const std::uint8_t> encoded, const Options& options) {
  return guarded([&]() -> Result<Drawing> {
    // One progress request for both steps: the decode its share, the trace the rest.
    const double split = DecodeShare(options.Mode);
    Options decoding = options;
    Options tracing = options;
    decoding.Progress = detail::progress_part(options.Progress, 0.0, split);
    tracing.Progress = detail::progress_part(options.Progress, split, 1.0);
    Result<DecodedPicture> picture = DecodeForTrace(encoded, decoding);
    if (!picture) return picture.error();
    return TraceImage(std::move(picture).value(), tracing);
  });
}

Result<Drawing> TraceImage(const image::Image& img, const Options& options) {
  return guarded([&] { return traceDecoded(img, options); });
}

Result<Drawing> TraceImage(const PixelBuffer& pixels, const Options& options) {
  return guarded([&]() -> Result<Drawing> {
    if (!knownMode(options.Mode)) return invalidArgument("unknown mode");
    Result<image::Image> img = imageOf(pixels);
    if (!img) return img.error();
    return traceDecoded(img.value(), options);
  });
}

std::string ToSvg(const Drawing& drawing, const RenderOptions& render) {
  try {
    std::string document;
    if (renderInto(drawing, render, document)) return {};
    return document;
  } catch (...) {
    return {};
  }
}

Error WriteSvg(const Drawing& drawing, ByteSink& sink, const RenderOptions& render) {
  return guarded([&]() -> Error {
    if (drawing.TracedAs == Mode::Centreline) return renderCentreline(drawing, render, sink);
    if (plainDocument(drawing)) {
      return Render("svg", plainConf(drawing, render), sink, plainPaths(drawing), drawing.Width,
                    drawing.Height);
    }
    std::string document;
    if (Error err =
            combinedSVG(drawing.Layers, drawing.Width, drawing.Height, render.Conf, document)) {
      return err;
    }
    sink.Write(document);
    return {};
  });
}

Error WriteSvgFile(const Drawing& drawing, const std::string& path, const RenderOptions& render) {
  return guarded([&]() -> Error {
    if (drawing.TracedAs == Mode::Centreline) {
      FileSink file;
      if (Error err = file.Open(path)) return asIo(err);
      if (Error err = renderCentreline(drawing, render, file)) return err;
      return asIo(file.Commit());
    }
    if (plainDocument(drawing)) {
      return asIo(RenderFile("svg", plainConf(drawing, render), path, plainPaths(drawing),
                             drawing.Width, drawing.Height));
    }
    std::string document;
    if (Error err =
            combinedSVG(drawing.Layers, drawing.Width, drawing.Height, render.Conf, document)) {
      return err;
    }
    FileSink file;
    if (Error err = file.Open(path)) return asIo(err);
    file.Write(document);
    return asIo(file.Commit());
  });
}

Result<std::string> TraceToSvg(std::span<const std::uint8_t> encoded, const Options& options) {
  return traceToSvg(encoded, options);
}

Result<std::string> TraceToSvg(const image::Image& img, const Options& options) {
  return traceToSvg(img, options);
}

Result<std::string> TraceToSvg(const PixelBuffer& pixels, const Options& options) {
  return traceToSvg(pixels, options);
}

}  // namespace arvelin
