// The library's own time for one picture handed over as pixels: the yardstick of
// python_bench.py, which times the same pixels traced from a NumPy array.
//   pixels_trace WIDTH HEIGHT GREY8_FILE REPEATS [threads]
// Prints the best time of REPEATS traces in seconds and the document's length.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "arvelin/front_door.h"
#include "arvelin/thread_pool.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT GREY8_FILE REPEATS [threads]\n", argv[0]);
    return 2;
  }
  const std::int64_t width = std::atoll(argv[1]);
  const std::int64_t height = std::atoll(argv[2]);
  std::ifstream in(argv[3], std::ios::binary);
  const std::vector<std::uint8_t> grey((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  if (static_cast<std::int64_t>(grey.size()) != width * height) {
    std::fprintf(stderr, "%s: not %lld x %lld grey bytes\n", argv[3], static_cast<long long>(width),
                 static_cast<long long>(height));
    return 1;
  }
  const int repeats = std::max(1, std::atoi(argv[4]));
  arvelin::Options options;
  std::unique_ptr<arvelin::ThreadPool> pool;
  if (argc > 5) {
    pool = std::make_unique<arvelin::ThreadPool>(std::strtoull(argv[5], nullptr, 10));
    options.Executor = pool.get();
  }
  const arvelin::PixelBuffer pixels{width, height, width, arvelin::PixelFormat::Grey8, false, grey};
  double best = 1e300;
  std::size_t length = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto svg = arvelin::TraceToSvg(pixels, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!svg) {
      std::fprintf(stderr, "%s\n", svg.error().Message().c_str());
      return 1;
    }
    length = svg.value().size();
    best = std::min(best, took.count());
  }
  std::printf("%.6f %zu\n", best, length);
  return 0;
}
