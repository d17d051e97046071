// trace_png [-C] IN.png OUT.svg
//
// Traces a PNG or BMP picture into an SVG document with the command-line tool's
// defaults: the dark pixels in one colour, or with -C the picture's colours in layers.

#include <cstdio>
#include <string>
#include <string_view>

#include "arvelin/arvelin.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "trace_png: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool colour = argc == 4 && std::string_view(argv[1]) == "-C";
  if (argc != (colour ? 4 : 3)) {
    std::fprintf(stderr, "usage: trace_png [-C] IN.png OUT.svg\n");
    return 2;
  }
  const std::string input = argv[colour ? 2 : 1];
  const std::string output = argv[colour ? 3 : 2];

  const arvelin::image::DecodeResult decoded = arvelin::image::DecodeFile(input);
  if (!decoded.ok()) return fail(decoded.error.Message());

  arvelin::Options options;
  if (colour) options.Mode = arvelin::Mode::ColourLayers;
  const arvelin::Result<arvelin::Drawing> traced = arvelin::TraceImage(decoded.image, options);
  if (!traced) return fail(traced.error().Message());
  if (arvelin::Error err = arvelin::WriteSvgFile(traced.value(), output))
    return fail(err.Message());
  return 0;
}
