#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/dark_pixels.h"
#include "arvelin/error.h"
#include "arvelin/image.h"
#include "arvelin/path.h"
#include "arvelin/sink.h"
#include "arvelin/trace.h"

namespace arvelin {

struct RGB {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;

  // 0xRRGGBB, the colour form of RenderConf::Color.
  std::int64_t Hex() const { return std::int64_t{R} * 65536 + std::int64_t{G} * 256 + B; }
  bool operator==(const RGB&) const = default;
};

inline constexpr RGB kWhite{255, 255, 255};
inline constexpr RGB kBlack{0, 0, 0};

// One colour layer: its pixels, its fill colour and, once traced, its paths.
struct layerData {
  PathList paths;  // empty until the layer is traced
  RGB color;
  std::int64_t area = 0;  // set pixels of bm before the closing passes
  Bitmap bm;              // once traced: the layer as closed and traced
  bool isBase = false;    // the layer of the dark pixels (the drawing's outline)
  bool closed = false;    // bm is final: traced without closing passes (faithful mode)
};

// One layer of a traced drawing as a caller holds it: its paths, drawn in its colour.
// The working state of the trace (the layer's bitmap, its area) is not kept.
struct Layer {
  PathList Paths;
  RGB Colour;
  bool Base = false;  // the layer of the dark pixels (the drawing's outline)
};

// How a picture is separated into colour layers; the defaults are the tool's (-C).
struct ColourConf {
  double BlackLevel = DefaultBlackLevel;  // the dark-pixel test of the base layer (-k)
  bool ForceBlack = false;                // -K: the base layer in black, not its pixels' mean
  std::int64_t BgDilation = -1;           // -b: extra dilations of the white silhouette
  // Extension (-F): separate the picture as it looks instead: white is a colour like
  // any other, partial transparency is blended over white, no gap or hole is closed,
  // layers overlap by a pixel and any number of colours is accepted. BlackLevel,
  // ForceBlack and BgDilation do not apply.
  bool Faithful = false;
  // The text reported for an error of the library's, given its English text (to
  // translate it, say); null reports the English text.
  std::function<std::string(std::string_view)> Messages;
};

struct ColourTrace {
  // In drawing order: the white silhouette of everything, the base layer of the dark
  // pixels, then one layer per colour cluster, largest first; layers with no pixel are
  // left out. Each is closed and traced.
  std::vector<layerData> layers;
  std::int64_t width = 0;  // of the picture
  std::int64_t height = 0;
  Error error;  // set: no layers
};

// Separates a picture into colour layers (at most 256 colour clusters; a picture with
// more is refused with "image contains more than 256 unique colors, which exceeds the
// limit for color splitting"), closes each layer and traces it with `config`. The
// layers are independent pieces of work: through config.Executor they run at once,
// else one after another on the calling thread. Progress goes to config.Progress, each
// layer an equal part. Errors: that refusal, "out of memory", and a layer's failed
// trace ("tracing failed: out of memory"); of several failing layers, the first's.
ColourTrace TraceColourLayers(const image::Image& img, const ColourConf& colour,
                              const Config& config);

// The combined document: the layers stacked in order into one SVG, each in the fill
// colour of its layer, written to `out` in one piece; an empty list gives the document
// of an empty drawing of the picture's size. Nothing is written on error; a failed
// trace gives its own error.
Error RenderColourDocument(const ColourTrace& traced, ByteSink& out);

// The same into a file, replaced only by a whole document (see FileSink for the
// errors).
Error RenderColourFile(const ColourTrace& traced, const std::string& path);

}  // namespace arvelin
