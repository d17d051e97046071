// The module's entries for JavaScript: plain C functions over the front door. A call
// returns an outcome that JavaScript reads through the accessors and then frees; numbers
// cross as doubles, so that coordinates arrive exactly as the library computed them.

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arvelin/front_door.h"

namespace {

// The order of the option values JavaScript passes (module's api.js keeps the same).
enum OptionSlot {
  kTurdSize,
  kTurnPolicy,
  kAlphaMax,
  kOptiCurve,
  kOptTolerance,
  kBlackLevel,
  kMode,
  kForceBlack,
  kBgDilation,
  kReportProgress,
  kOptionCount,
};

struct Outcome {
  arvelin::Error error;
  std::string text;            // the document
  std::vector<double> shapes;  // the drawing, flattened (see flattenDrawing)
};

EM_JS(void, arvelin_report_progress, (double fraction), {
  if (Module["onTraceProgress"]) Module["onTraceProgress"](fraction);
});

void reportProgress(double fraction, void*) {
  arvelin_report_progress(fraction);
}

arvelin::Options toOptions(const double* values) {
  arvelin::Options o;
  o.TurdSize = static_cast<std::int64_t>(values[kTurdSize]);
  o.TurnPolicy = static_cast<arvelin::TurnPolicy>(static_cast<std::int64_t>(values[kTurnPolicy]));
  o.AlphaMax = values[kAlphaMax];
  o.OptiCurve = values[kOptiCurve] != 0;
  o.OptTolerance = values[kOptTolerance];
  o.BlackLevel = values[kBlackLevel];
  o.Mode = static_cast<arvelin::Mode>(static_cast<int>(values[kMode]));
  o.ForceBlack = values[kForceBlack] != 0;
  o.BgDilation = static_cast<std::int64_t>(values[kBgDilation]);
  if (values[kReportProgress] != 0) {
    o.Progress.Callback = reportProgress;
    o.Progress.Epsilon = 0.01;
  }
  return o;
}

// The drawing as one run of numbers: the width, the height, the layer count, then per
// layer its red, green, blue, base flag and path count, then per path (in the list's
// flat order) its area, sign (+1 black, -1 hole), parent index in the layer (-1 at the
// top), segment count and per segment its tag followed by the three points' x and y;
// then the stroke count and per stroke its width, closed flag (1 or 0), start x and y,
// segment count and its segments as a path's.
void flattenDrawing(const arvelin::Drawing& d, std::vector<double>& out) {
  out.push_back(static_cast<double>(d.Width));
  out.push_back(static_cast<double>(d.Height));
  out.push_back(static_cast<double>(d.Layers.size()));
  for (const arvelin::Layer& layer : d.Layers) {
    out.push_back(layer.Colour.R);
    out.push_back(layer.Colour.G);
    out.push_back(layer.Colour.B);
    out.push_back(layer.Base ? 1 : 0);
    std::unordered_map<const arvelin::Path*, std::int64_t> index;
    std::int64_t count = 0;
    for (const arvelin::Path& p : layer.Paths) index.emplace(&p, count++);
    std::vector<std::int64_t> parent(static_cast<std::size_t>(count), -1);
    for (const arvelin::Path& p : layer.Paths) {
      for (const arvelin::Path& child : arvelin::Children(p)) {
        parent[static_cast<std::size_t>(index.at(&child))] = index.at(&p);
      }
    }
    out.push_back(static_cast<double>(count));
    std::size_t i = 0;
    for (const arvelin::Path& p : layer.Paths) {
      out.push_back(static_cast<double>(p.Area));
      out.push_back(p.Sign == arvelin::Sign::Plus ? 1 : -1);
      out.push_back(static_cast<double>(parent[i++]));
      out.push_back(static_cast<double>(p.Curve.N));
      for (std::int64_t s = 0; s < p.Curve.N; ++s) {
        const auto k = static_cast<std::size_t>(s);
        out.push_back(static_cast<double>(p.Curve.Tag[k]));
        for (const arvelin::DPoint& pt : p.Curve.C[k]) {
          out.push_back(pt.X);
          out.push_back(pt.Y);
        }
      }
    }
  }
  out.push_back(static_cast<double>(d.Strokes.size()));
  for (const arvelin::StrokePath& s : d.Strokes) {
    out.push_back(s.Width);
    out.push_back(s.Closed ? 1 : 0);
    out.push_back(s.Start.X);
    out.push_back(s.Start.Y);
    out.push_back(static_cast<double>(s.Tag.size()));
    for (std::size_t k = 0; k < s.Tag.size(); ++k) {
      out.push_back(static_cast<double>(s.Tag[k]));
      for (const arvelin::DPoint& pt : s.C[k]) {
        out.push_back(pt.X);
        out.push_back(pt.Y);
      }
    }
  }
}

Outcome* finish(arvelin::Result<std::string> result) {
  auto* out = new (std::nothrow) Outcome;
  if (out == nullptr) return nullptr;
  if (result) {
    out->text = std::move(result).value();
  } else {
    out->error = result.error();
  }
  return out;
}

Outcome* finishDrawing(arvelin::Result<arvelin::Drawing> result) {
  auto* out = new (std::nothrow) Outcome;
  if (out == nullptr) return nullptr;
  if (result) {
    flattenDrawing(result.value(), out->shapes);
  } else {
    out->error = result.error();
  }
  return out;
}

arvelin::PixelBuffer rgbaPixels(const std::uint8_t* pixels, double width, double height) {
  arvelin::PixelBuffer buffer;
  buffer.Width = static_cast<std::int64_t>(width);
  buffer.Height = static_cast<std::int64_t>(height);
  buffer.Stride = buffer.Width * 4;
  buffer.Format = arvelin::PixelFormat::RGBA8;
  buffer.Premultiplied = false;  // ImageData holds straight alpha
  buffer.Pixels = {pixels, static_cast<std::size_t>(buffer.Stride * buffer.Height)};
  return buffer;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int arvelin_option_count() {
  return kOptionCount;
}

// Encoded PNG or BMP bytes to the tool's document.
EMSCRIPTEN_KEEPALIVE Outcome* arvelin_trace_encoded(const std::uint8_t* bytes, std::size_t size,
                                                    const double* options) {
  return finish(arvelin::TraceToSvg(std::span(bytes, size), toOptions(options)));
}

// Straight-alpha RGBA pixels, four bytes a pixel, rows top first, to the tool's document.
EMSCRIPTEN_KEEPALIVE Outcome* arvelin_trace_rgba(const std::uint8_t* pixels, double width,
                                                 double height, const double* options) {
  return finish(arvelin::TraceToSvg(rgbaPixels(pixels, width, height), toOptions(options)));
}

// The same two, giving the drawing instead of its document.
EMSCRIPTEN_KEEPALIVE Outcome* arvelin_drawing_encoded(const std::uint8_t* bytes, std::size_t size,
                                                      const double* options) {
  return finishDrawing(arvelin::TraceImage(std::span(bytes, size), toOptions(options)));
}

EMSCRIPTEN_KEEPALIVE Outcome* arvelin_drawing_rgba(const std::uint8_t* pixels, double width,
                                                   double height, const double* options) {
  return finishDrawing(arvelin::TraceImage(rgbaPixels(pixels, width, height), toOptions(options)));
}

// 0 on success, else the arvelin::ErrorCode of the failure.
EMSCRIPTEN_KEEPALIVE int arvelin_outcome_code(const Outcome* o) {
  return static_cast<int>(o->error.Code());
}

EMSCRIPTEN_KEEPALIVE const char* arvelin_outcome_message(const Outcome* o) {
  return o->error.Message().c_str();
}

EMSCRIPTEN_KEEPALIVE const char* arvelin_outcome_text(const Outcome* o) {
  return o->text.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t arvelin_outcome_text_size(const Outcome* o) {
  return o->text.size();
}

EMSCRIPTEN_KEEPALIVE const double* arvelin_outcome_shapes(const Outcome* o) {
  return o->shapes.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t arvelin_outcome_shape_count(const Outcome* o) {
  return o->shapes.size();
}

EMSCRIPTEN_KEEPALIVE void arvelin_outcome_free(Outcome* o) {
  delete o;
}

}  // extern "C"
