// progress_timeline [-C|-F] [--threads N] PICTURE...
//
// How honest the progress of one trace is: traces each picture from its encoded bytes
// through the front door, as the tool does, and prints when the reports passed each
// tenth of the work, as a share of the whole run's time, the longest silence between
// two reports, and the largest gap between the share reported and the share of time
// gone. A report that keeps pace with the work has its tenths near the diagonal.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arvelin/arvelin.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timeline {
  Clock::time_point start;
  std::vector<std::pair<double, double>> reports;  // (seconds since start, value)

  static void record(double value, void* data) {
    auto& self = *static_cast<Timeline*>(data);
    const std::chrono::duration<double> since = Clock::now() - self.start;
    self.reports.emplace_back(since.count(), value);
  }
};

int timeOne(const std::string& name, const arvelin::Options& base) {
  std::ifstream in(name, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "progress_timeline: cannot read %s\n", name.c_str());
    return 1;
  }
  Timeline timeline;
  arvelin::Options options = base;
  options.Progress.Callback = &Timeline::record;
  options.Progress.Data = &timeline;
  options.Progress.Epsilon = 0.001;
  timeline.start = Clock::now();
  const arvelin::Result<std::string> svg = arvelin::TraceToSvg(bytes, options);
  const double total = std::chrono::duration<double>(Clock::now() - timeline.start).count();
  if (!svg) {
    std::fprintf(stderr, "progress_timeline: %s: %s\n", name.c_str(),
                 svg.error().Message().c_str());
    return 1;
  }

  std::printf("%s: %.3f s, %zu reports, DecodeShare %.2f\n  time share at each tenth:",
              name.c_str(), total, timeline.reports.size(), arvelin::DecodeShare(options.Mode));
  std::size_t next = 0;
  for (int tenth = 1; tenth <= 10; ++tenth) {
    while (next < timeline.reports.size() && timeline.reports[next].second < tenth / 10.0 - 1e-9)
      ++next;
    if (next < timeline.reports.size()) {
      std::printf(" %.2f", timeline.reports[next].first / total);
    } else {
      std::printf("  -  ");
    }
  }
  double silence = 0;
  double gap = 0;
  double before = 0;
  double reported = 0;
  for (const auto& [at, value] : timeline.reports) {
    silence = std::max(silence, at - before);
    // Just before this report the value shown was still the previous one.
    gap = std::max(gap, std::abs(at / total - reported));
    gap = std::max(gap, std::abs(at / total - value));
    before = at;
    reported = value;
  }
  silence = std::max(silence, total - before);
  std::printf("\n  longest silence %.3f s, largest gap between work and time %.2f\n", silence, gap);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  arvelin::Options options;
  std::unique_ptr<arvelin::ThreadPool> pool;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-C") {
      options.Mode = arvelin::Mode::ColourLayers;
    } else if (arg == "-F") {
      options.Mode = arvelin::Mode::Faithful;
    } else if (arg == "--threads" && i + 1 < argc) {
      pool = std::make_unique<arvelin::ThreadPool>(std::strtoul(argv[++i], nullptr, 10));
      options.Executor = pool.get();
    } else {
      status |= timeOne(argv[i], options);
    }
  }
  return status;
}
