// Trace on generated bitmaps: one large smooth outline, many small square ones, and
// dense irregular specks and holes like scanned text; one-pixel checkerboards, whose
// boundaries are long staircases (goal: the strip of 100,000 x 10 and the square of
// 4000 x 4000 each under 10 s); the straight runs of one staircase, walked the plain
// way and the fast way; and how soon a trace ends once asked to stop. The large traces run
// with an executor of the processors' threads, as the program runs them.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/thread_pool.h"
#include "arvelin/trace.h"
#include "decompose/decompose.h"
#include "fitting/straight_runs.h"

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

std::unique_ptr<arvelin::Bitmap> checkerboard(std::int64_t size, std::int64_t cell,
                                              std::int64_t height = 0) {
  if (height == 0) height = size;
  auto bm = arvelin::NewBitmap(size, height);
  for (std::int64_t y = 0; y < height; y++) {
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

// An executor of as many threads as there are processors, as the program lends the library.
arvelin::Executor* processors() {
  static arvelin::ThreadPool executor(0);
  return &executor;
}

void run(benchmark::State& state, const arvelin::Bitmap& bm,
         arvelin::Executor* executor = nullptr) {
  arvelin::Config cfg = arvelin::DefaultConfig();
  cfg.Executor = executor;
  std::int64_t segments = 0;
  for (auto _ : state) {
    arvelin::TraceResult r = arvelin::Trace(bm, &cfg);
    segments = 0;
    for (const arvelin::Path& p : r.paths) segments += p.Curve.N;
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

// Scanned text over four megapixels on the calling thread alone, and with an executor of
// one, two and four threads: what fitting the paths as pieces of work gains.
void BM_TraceTextNoiseWithExecutor(benchmark::State& state) {
  const auto bm = text_noise(2048);
  std::optional<arvelin::ThreadPool> executor;
  if (state.range(0) > 0) executor.emplace(static_cast<std::size_t>(state.range(0)));
  run(state, *bm, executor ? &*executor : nullptr);
}
BENCHMARK(BM_TraceTextNoiseWithExecutor)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TraceCheckerStrip(benchmark::State& state) {
  const auto bm = checkerboard(100000, 1, 10);
  run(state, *bm, processors());
}
BENCHMARK(BM_TraceCheckerStrip)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_TraceCheckerSquare(benchmark::State& state) {
  const auto bm = checkerboard(4000, 1);
  run(state, *bm, processors());
}
BENCHMARK(BM_TraceCheckerSquare)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The longest boundary of a one-pixel checkerboard strip of `width` x 6.
std::vector<arvelin::IPoint> strip_boundary(std::int64_t width) {
  const auto bm = checkerboard(width, 1, 6);
  arvelin::Config config;
  arvelin::PathList list;
  arvelin::detail::bm_to_pathlist(*bm, list, config, nullptr);
  std::vector<arvelin::IPoint> pt;
  list.head()->Priv->Outline.Expand(pt);
  return pt;
}

void BM_StraightRunPivots(benchmark::State& state) {
  const auto pt = strip_boundary(state.range(0));
  const auto method =
      state.range(1) == 0 ? arvelin::detail::PivotWalk::Plain : arvelin::detail::PivotWalk::Fast;
  std::vector<std::int64_t> pivot(pt.size() + 1);
  arvelin::detail::PivotScratch scratch;
  for (auto _ : state) {
    arvelin::detail::straight_run_pivots(pt, static_cast<std::int64_t>(pt.size()), pivot, scratch,
                                         method, nullptr, {});
    benchmark::DoNotOptimize(pivot.data());
  }
  state.SetLabel(state.range(1) == 0 ? "plain" : "fast");
  state.counters["points"] = static_cast<double>(pt.size());
}
BENCHMARK(BM_StraightRunPivots)->ArgsProduct({{1000, 4000}, {0, 1}})->Unit(benchmark::kMillisecond);

// From the moment the flag is set until Trace returns, with the trace well into a
// checkerboard that would take seconds more.
void BM_StopLatency(benchmark::State& state) {
  const auto bm = checkerboard(4000, 1);
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    arvelin::Config cfg = arvelin::DefaultConfig();
    cfg.Progress.Stop = &stop;
    std::chrono::steady_clock::time_point asked;
    std::thread asker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
      asked = std::chrono::steady_clock::now();
      stop = true;
    });
    arvelin::TraceResult r = arvelin::Trace(*bm, &cfg);
    const auto done = std::chrono::steady_clock::now();
    asker.join();
    if (!r.error.Is(arvelin::TracingStopped())) state.SkipWithError("the trace was not stopped");
    state.SetIterationTime(std::chrono::duration<double>(done - asked).count());
  }
}
BENCHMARK(BM_StopLatency)
    ->Arg(300)
    ->Arg(1500)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
