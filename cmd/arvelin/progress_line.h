#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "arvelin/front_door.h"
#include "messages.h"

namespace arvelin::tool {

// One line on standard error that shows how far a long run has got: the share
// of the work done, the files done when there are several, and the time spent.
// It appears only once the run has lasted `delay`, is redrawn every `interval`
// and is erased when the line is destroyed, so short runs show nothing at all.
class ProgressLine {
 public:
  using Writer = std::function<void(std::string_view)>;

  ProgressLine(std::size_t files, Printer printer, Writer write,
               std::chrono::milliseconds delay = std::chrono::seconds(2),
               std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The line's text after `elapsed`, without the carriage return.
  std::string text(std::chrono::steady_clock::duration elapsed) const;

 private:
  friend class FileProgress;
  // Work is counted in millionths of a file.
  static constexpr std::int64_t kFile = 1'000'000;

  void draw();
  void loop();

  const std::size_t files_;
  const Printer printer_;
  const Writer write_;
  const std::chrono::milliseconds delay_;
  const std::chrono::milliseconds interval_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::size_t> filesDone_{0};
  std::size_t width_ = 0;  // of the line as drawn; touched by the drawing thread only
  std::mutex mu_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

// The line shown while standard error is a terminal; nothing otherwise, so
// scripts see exactly the program's messages. Null when there is none.
std::unique_ptr<ProgressLine> progressLineForTerminal(std::size_t files, const Printer& printer);

// Erases the line as drawn last. Async-signal-safe, for a handler that is
// about to end the program.
void eraseProgressLine() noexcept;

// One input's part of a progress line; with a null line it does nothing. Its
// destruction counts the input as done.
class FileProgress {
 public:
  explicit FileProgress(ProgressLine* line) : line_(line) {}
  ~FileProgress();
  FileProgress(const FileProgress&) = delete;
  FileProgress& operator=(const FileProgress&) = delete;

  // What one trace of this input reports into: `weight` is its part of the
  // input's work.
  struct Share {
    FileProgress* file = nullptr;
    double weight = 1;
    double last = 0;  // the trace's last report
  };
  Share share(double weight = 1) { return {this, weight, 0}; }

 private:
  friend Options withProgress(const Options& options, Share& share);
  static void report(double value, void* share);

  ProgressLine* line_;
  std::atomic<std::int64_t> done_{0};  // reported by this input's traces
};

// The trace options `options` with progress going to `share`; `options` itself
// when the share belongs to no line.
Options withProgress(const Options& options, FileProgress::Share& share);

}  // namespace arvelin::tool
