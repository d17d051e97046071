// Trace on generated bitmaps: one large smooth outline, many small square ones, and
// dense irregular specks and holes like scanned text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "arvelin/bitmap.h"
#include "arvelin/trace.h"

namespace {

std::unique_ptr<arvelin::Bitmap> disc(std::int64_t size) {
  auto bm = arvelin::NewBitmap(size, size);
  const std::int64_t r = size / 2 - 2;
  const std::int64_t c = size / 2;
  for (std::int64_t y = 0; y < size; y++) {
    for (std::int64_t x = 0; x < size; x++) {
      if ((x - c) * (x - c) + (y - c) * (y - c) <= r * r) bm->Put(x, y, true);
    }
  }
  return bm;
}

std::unique_ptr<arvelin::Bitmap> checkerboard(std::int64_t size, std::int64_t cell) {
  auto bm = arvelin::NewBitmap(size, size);
  for (std::int64_t y = 0; y < size; y++) {
    for (std::int64_t x = 0; x < size; x++) {
      if ((x / cell + y / cell) % 2 == 0) bm->Put(x, y, true);
    }
  }
  return bm;
}

// Blobs of a few pixels scattered by a fixed linear congruential sequence, so every
// run traces the same picture.
std::unique_ptr<arvelin::Bitmap> text_noise(std::int64_t size) {
  auto bm = arvelin::NewBitmap(size, size);
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 33;
  };
  const std::int64_t strokes = size * size / 40;
  for (std::int64_t i = 0; i < strokes; i++) {
    const auto x0 = static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(size));
    const auto y0 = static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(size));
    const auto len = static_cast<std::int64_t>(2 + next() % 8);
    const bool horizontal = next() % 2 == 0;
    for (std::int64_t k = 0; k < len; k++) {
      bm->Put(horizontal ? x0 + k : x0, horizontal ? y0 : y0 + k, true);
    }
  }
  return bm;
}

void run(benchmark::State& state, const arvelin::Bitmap& bm) {
  const arvelin::Config cfg = arvelin::DefaultConfig();
  std::int64_t segments = 0;
  for (auto _ : state) {
    arvelin::TraceResult r = arvelin::Trace(bm, &cfg);
    segments = 0;
    for (const arvelin::Path* p = r.paths.head(); p != nullptr; p = p->Next) {
      segments += p->Curve.N;
    }
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = static_cast<double>(segments);
}

void BM_TraceDisc(benchmark::State& state) {
  const auto bm = disc(state.range(0));
  run(state, *bm);
}
BENCHMARK(BM_TraceDisc)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_TraceCheckerboard(benchmark::State& state) {
  const auto bm = checkerboard(state.range(0), 4);
  run(state, *bm);
}
BENCHMARK(BM_TraceCheckerboard)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_TraceTextNoise(benchmark::State& state) {
  const auto bm = text_noise(state.range(0));
  run(state, *bm);
}
BENCHMARK(BM_TraceTextNoise)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
