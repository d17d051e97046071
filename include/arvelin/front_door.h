#pragma once

// The front door: from a picture to an SVG document in one call, with the command-line
// tool's choices, so that the same pixels and the same options give the same bytes as
// the tool. Every entry here returns its failure as an Error with a code; none throws.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "arvelin/centreline.h"
#include "arvelin/colour.h"
#include "arvelin/dark_pixels.h"
#include "arvelin/error.h"
#include "arvelin/executor.h"
#include "arvelin/image.h"
#include "arvelin/render.h"
#include "arvelin/sink.h"
#include "arvelin/trace.h"

namespace arvelin {

// What is traced and how the document stacks it.
enum class Mode {
  Mono,          // the dark pixels, one black layer (the tool's default)
  ColourLayers,  // the picture's colours in closed layers over a white silhouette (-C)
  Faithful,      // colour layers that look like the picture (-F)
  // Extension: the dark pixels (as in Mono) as strokes along their middle, each with its
  // width (Drawing::Strokes), and the ink too wide to be a stroke as outlines in one black
  // layer (-L).
  Centreline,
};

// Everything the command line can say about a trace; the defaults are the tool's.
struct Options {
  // Tracing (-t, -z, -a, -n, -O).
  std::int64_t TurdSize = 2;
  arvelin::TurnPolicy TurnPolicy = TurnMinority;
  double AlphaMax = 1.0;
  bool OptiCurve = true;
  double OptTolerance = 0.2;

  arvelin::Mode Mode = Mode::Mono;

  // The dark-pixel test (-k), in every mode but Faithful.
  double BlackLevel = DefaultBlackLevel;
  // ColourLayers only: the base layer in black (-K), extra dilations of the silhouette (-b).
  bool ForceBlack = false;
  std::int64_t BgDilation = -1;

  // Where the trace may run pieces of work at once; null runs it on the calling thread.
  arvelin::Executor* Executor = nullptr;
  // Progress reports (Progress::Stop is used when Stop below is null).
  arvelin::Progress Progress;
  // When the flag becomes true the trace gives up with an ErrorCode::Stopped error.
  const std::atomic<bool>* Stop = nullptr;
  // The text reported for a failure of the trace, given its English text (to translate
  // it, say); null reports the English text. A text joined from two ("tracing failed: out
  // of memory") is asked for part by part. The decoders' texts are reported as they are.
  std::function<std::string(std::string_view)> Messages;
};

// How a caller's pixels are laid out. 16-bit samples are in the machine's byte order
// (what a std::uint16_t array holds); grey+alpha and RGBA store alpha last.
enum class PixelFormat {
  Grey8,
  Grey16,
  GreyAlpha8,
  GreyAlpha16,
  RGB8,
  RGB16,
  RGBA8,
  RGBA16,
};

// A caller's picture: Height rows of Width pixels, row y starting at byte y * Stride of
// Pixels, the top row first. With alpha, Premultiplied tells whether the colour samples
// are already multiplied by it.
struct PixelBuffer {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int64_t Stride = 0;  // bytes from one row to the next
  PixelFormat Format = PixelFormat::RGBA8;
  bool Premultiplied = false;
  std::span<const std::uint8_t> Pixels;
};

// A traced picture: its layers in drawing order, each with its fill colour and paths.
// A Mono drawing has one black layer; colour drawings have the layers TraceColourLayers
// gives. A Centreline drawing has one black layer of outlines (the ink too wide to be a
// stroke) and its strokes, drawn over it.
struct Drawing {
  std::vector<Layer> Layers;  // in drawing order, bottom first
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  // Mono: a plain document; Centreline: a plain document with the strokes over it; else
  // the layers stacked.
  arvelin::Mode TracedAs = Mode::Mono;
  std::vector<StrokePath> Strokes;  // Centreline only; empty in every other mode
};

// A value or the Error that took its place.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() & { return *std::get_if<T>(&state_); }
  const T& value() const& { return *std::get_if<T>(&state_); }
  T&& value() && { return std::move(*std::get_if<T>(&state_)); }
  // Empty when ok().
  Error error() const {
    const Error* e = std::get_if<Error>(&state_);
    return e != nullptr ? *e : Error();
  }

 private:
  std::variant<T, Error> state_;
};

// A picture decoded for one mode's trace: in Mono only the bitmap of its dark pixels (the
// decoded raster is never held whole), in the colour modes the decoded image.
struct DecodedPicture {
  std::unique_ptr<Bitmap> DarkPixels;  // Mono and Centreline
  image::Image Image;                  // the colour modes
};

// How a drawing is written. Every layer is drawn with Conf, its Color replaced by the
// layer's colour; the defaults write the tool's documents.
struct RenderOptions {
  RenderConf Conf = NewRenderConf();
};

// Traces encoded bytes (PNG or BMP), a decoded image or a caller's pixel buffer. Errors:
// ErrorCode::Decode (the bytes are no image; the decoder's text), OutOfMemory, Incomplete
// (memory ran out while some paths were fitted; the drawing is not given), the two of a
// trace saying so after their own words ("tracing failed: out of memory"), Stopped,
// InvalidArgument (an image or buffer whose size, stride or length do not fit together,
// or that is larger than the decoders would accept) and Other (too many colours for
// colour layers).
[[nodiscard]] Result<Drawing> TraceImage(std::span<const std::uint8_t> encoded,
                                         const Options& options = {});
[[nodiscard]] Result<Drawing> TraceImage(const image::Image& img, const Options& options = {});
[[nodiscard]] Result<Drawing> TraceImage(const PixelBuffer& pixels, const Options& options = {});

// TraceImage of encoded bytes in two steps, so that a caller can let the bytes go before
// the trace. DecodeForTrace reads the picture as options.Mode needs it (a source as
// image::Decode(Source&) reads it: a PNG file a window at a time). Its errors are the
// decoders' (ErrorCode::Decode, Io for a source that could not be read, OutOfMemory), or
// PictureOutOfMemory() when the encoded file or the picture could not be held at all.
[[nodiscard]] Result<DecodedPicture> DecodeForTrace(std::span<const std::uint8_t> encoded,
                                                    const Options& options = {});
[[nodiscard]] Result<DecodedPicture> DecodeForTrace(image::Source& source,
                                                    const Options& options = {});
// Traces what DecodeForTrace gave for the same mode (the bitmap of dark pixels traces in
// Mono and Centreline only: InvalidArgument otherwise), with TraceImage's errors.
[[nodiscard]] Result<Drawing> TraceImage(DecodedPicture picture, const Options& options = {});

// Extension: the part of a trace's progress that decoding the picture takes in `mode`
// (between 0 and 1), as TraceImage of encoded bytes divides its one Progress request. A
// caller tracing in two steps gives DecodeForTrace that part of its range and TraceImage
// the rest, so that the reports move with the work. DecodeForTrace reports how much of
// the encoded picture it has read.
[[nodiscard]] double DecodeShare(Mode mode);

// The one error, of ErrorCode::OutOfMemory, for an encoded file or a picture that could
// not be held at all, in the decoders' words neither: recognisable with Error::Is.
const Error& PictureOutOfMemory();

// The SVG document of a drawing. Empty only when memory ran out.
[[nodiscard]] std::string ToSvg(const Drawing& drawing, const RenderOptions& render = {});

// Writes the document into the file at `path`, replaced only by a whole document: after
// any failure the file is as it was. Errors: ErrorCode::Io with the system's text
// ("open out.svg: No such file or directory"), OutOfMemory.
[[nodiscard]] Error WriteSvgFile(const Drawing& drawing, const std::string& path,
                                 const RenderOptions& render = {});

// Writes the document into `sink`: a plain document as it is rendered, a stacked one whole
// once it is complete. Errors: OutOfMemory; a sink's own failures are the sink's to tell.
[[nodiscard]] Error WriteSvg(const Drawing& drawing, ByteSink& sink,
                             const RenderOptions& render = {});

// TraceImage and ToSvg in one call: the document the tool writes for the same picture
// and options.
[[nodiscard]] Result<std::string> TraceToSvg(std::span<const std::uint8_t> encoded,
                                             const Options& options = {});
[[nodiscard]] Result<std::string> TraceToSvg(const image::Image& img, const Options& options = {});
[[nodiscard]] Result<std::string> TraceToSvg(const PixelBuffer& pixels,
                                             const Options& options = {});

}  // namespace arvelin
