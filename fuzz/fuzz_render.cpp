// Renders a traced drawing under arbitrary page parameters.
#include <cstdint>

#include "arvelin/render.h"
#include "arvelin/trace.h"
#include "fuzz_input.h"

namespace {

// A fixed drawing with corners, curves and a hole, traced once.
const arvelin::TraceResult& drawing() {
  // Kept for the whole process, so path pointers taken from it stay valid in every run.
  static const arvelin::TraceResult traced = [] {
    auto bm = arvelin::NewBitmap(24, 20);
    for (int y = 2; y < 18; ++y) {
      for (int x = 2; x < 22; ++x) {
        int dx = x - 12, dy = y - 10;
        // Squared distances 10 to 63 are set: dx = 3, dy = 0 gives 9, still hole; dx = 8 gives 64,
        // outside.
        bool ring = dx * dx + dy * dy < 64 && dx * dx + dy * dy > 9;
        // The block at x 2..5, y 2..7 adds square corners and meets the ring at (5, 7).
        bm->Put(x, y, ring || (x < 6 && y < 8));
      }
    }
    arvelin::Config config = arvelin::DefaultConfig();
    return arvelin::Trace(*bm, &config);
  }();
  return traced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  arvelin::RenderConf conf = arvelin::NewRenderConf();
  conf.Debug = (in.take<std::uint8_t>() & 1) != 0;
  // Raw bytes become the double, so NaN and infinities occur. The order of takes decides which
  // bytes feed which field; changing it gives saved inputs another meaning.
  conf.Width_d.X = in.take<double>();
  conf.Height_d.X = in.take<double>();
  conf.Sx = in.take<double>();
  conf.Sy = in.take<double>();
  conf.Rx = in.take<double>();
  conf.Ry = in.take<double>();
  conf.Stretch = in.take<double>();
  conf.Lmar_d.X = in.take<double>();
  conf.Rmar_d.X = in.take<double>();
  conf.Tmar_d.X = in.take<double>();
  conf.Bmar_d.X = in.take<double>();
  conf.Angle = in.take<double>();
  conf.Tight = in.take<std::int64_t>();
  conf.Unit = in.take<double>();
  conf.Color = in.take<std::int64_t>();
  conf.Fillcolor = in.take<std::int64_t>();
  conf.Opaque = (in.take<std::uint8_t>() & 1) != 0;
  conf.Grouping = in.take<std::int64_t>();
  // Zero and negative sizes occur too, unrelated to the 24 x 20 bitmap.
  std::int64_t w = in.take<std::int16_t>();
  std::int64_t h = in.take<std::int16_t>();
  bool empty = (in.take<std::uint8_t>() & 1) != 0;

  // Every value is accepted; huge ones only make long numbers, never a crash.
  arvelin::StringSink sink;
  const arvelin::Path* plist = empty ? nullptr : drawing().paths.head();
  arvelin::Error err = arvelin::Render("svg", conf, sink, plist, w, h);
  if (err) __builtin_trap();
  // The ending takes 7 bytes: in a 100-byte text it must start at 93.
  if (sink.text.rfind("</svg>\n") != sink.text.size() - 7) __builtin_trap();
  return 0;
}
