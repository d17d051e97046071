// Traces an arbitrary small bitmap under arbitrary trace parameters, and checks that
// the straight runs of every path found come out of the fast walk as the plain walk
// gives them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "arvelin/trace.h"
#include "fitting/straight_runs.h"
#include "fuzz_input.h"

namespace {

// Runs the pieces one after the other while claiming two at once, so that the fast walk
// splits a path in halves without a thread.
class InTurn final : public arvelin::Executor {
 public:
  void Run(std::size_t count, const std::function<void(std::size_t)>& work) override {
    for (std::size_t i = count; i-- > 0;) work(i);
  }
  std::size_t Concurrency() const override { return 2; }
} halves;

std::vector<std::int64_t> pivots(const std::vector<arvelin::IPoint>& pt,
                                 arvelin::detail::PivotWalk method, arvelin::Executor* share) {
  std::vector<std::int64_t> pivot(pt.size() + 1);
  arvelin::detail::PivotScratch scratch;
  if (arvelin::detail::straight_run_pivots(pt, static_cast<std::int64_t>(pt.size()), pivot, scratch,
                                           method, share, {}) != 0) {
    __builtin_trap();
  }
  pivot.pop_back();
  return pivot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  arvelin::Config config = arvelin::DefaultConfig();
  config.TurdSize = in.take<std::int64_t>();
  config.TurnPolicy = static_cast<arvelin::TurnPolicy>(in.take<std::int64_t>());
  config.AlphaMax = in.take<double>();
  config.OptiCurve = (in.take<std::uint8_t>() & 1) != 0;
  config.OptTolerance = in.take<double>();
  std::int64_t w = in.take<std::uint8_t>() % 97;
  std::int64_t h = in.take<std::uint8_t>() % 97;

  auto bm = arvelin::NewBitmap(w, h);
  if (!bm) return 0;
  auto bits = in.rest();
  for (std::size_t i = 0; i < bm->Map.size() && i * 8 < bits.size(); ++i) {
    arvelin::Word word = 0;
    for (std::size_t k = 0; k < 8 && i * 8 + k < bits.size(); ++k) {
      word = (word << 8) | bits[i * 8 + k];
    }
    bm->Map[i] = word;
  }
  auto result = arvelin::Trace(*bm, &config);
  for (const arvelin::Path& p : result.paths) {
    if (p.Curve.N < 0) __builtin_trap();
    std::vector<arvelin::IPoint> pt;
    p.Priv->Outline.Expand(pt);
    if (static_cast<std::int64_t>(pt.size()) != p.Priv->Len || pt.empty()) __builtin_trap();
    const auto plain = pivots(pt, arvelin::detail::PivotWalk::Plain, nullptr);
    if (pivots(pt, arvelin::detail::PivotWalk::Fast, nullptr) != plain) __builtin_trap();
    if (pivots(pt, arvelin::detail::PivotWalk::Fast, &halves) != plain) __builtin_trap();
  }
  return 0;
}
