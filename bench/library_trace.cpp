// library_trace [-C] IMAGE OUT.svg: one trace through the library's one-call entry, as
// any program that links the library makes it. Unlike the tool, it leaves the C
// library's heap as the environment sets it (MALLOC_TRIM_THRESHOLD_ and the like), so
// that timing it beside the tool shows what the library costs under a host's heap.
//
// Like the tool, it hands the trace a pool of as many threads as there are processors.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "arvelin/arvelin.h"

int main(int argc, char** argv) {
  arvelin::Options options;
  int at = 1;
  if (argc == 4 && std::string_view(argv[1]) == "-C") {
    options.Mode = arvelin::Mode::ColourLayers;
    at = 2;
  } else if (argc != 3) {
    std::fprintf(stderr, "usage: library_trace [-C] IMAGE OUT.svg\n");
    return 2;
  }
  std::ifstream in(argv[at], std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
  if (!in.seekg(0) ||
      !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    std::fprintf(stderr, "library_trace: cannot read %s\n", argv[at]);
    return 1;
  }
  arvelin::ThreadPool pool;
  options.Executor = &pool;
  const arvelin::Result<std::string> svg = arvelin::TraceToSvg(bytes, options);
  if (!svg) {
    std::fprintf(stderr, "library_trace: %s: %s\n", argv[at], svg.error().Message().c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[at + 1], "wb");
  if (out == nullptr ||
      std::fwrite(svg.value().data(), 1, svg.value().size(), out) != svg.value().size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "library_trace: cannot write %s\n", argv[at + 1]);
    return 1;
  }
  return 0;
}
