#include "progress_line.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "os_services.h"
#include "standard_streams.h"

namespace arvelin::tool {

namespace {

// The width of the line as drawn last, for eraseProgressLine.
std::atomic<std::size_t> g_drawnWidth{0};

std::string clock(std::chrono::steady_clock::duration elapsed) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  const auto two = [](long long v) {
    std::string digits = std::to_string(v);
    if (digits.size() < 2) digits.insert(digits.begin(), '0');
    return digits;
  };
  if (s >= 3600) return std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
  return std::to_string(s / 60) + ":" + two(s % 60);
}

}  // namespace

ProgressLine::ProgressLine(std::size_t files, Printer printer, Writer write,
                           std::chrono::milliseconds delay, std::chrono::milliseconds interval)
    : files_(std::max<std::size_t>(files, 1)),
      printer_(printer),
      write_(std::move(write)),
      delay_(delay),
      interval_(interval) {
  thread_ = std::thread([this] { loop(); });
}

ProgressLine::~ProgressLine() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
  if (width_ > 0) {
    std::string blank(width_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    write_(blank);
    g_drawnWidth.store(0);
  }
}

std::string ProgressLine::text(std::chrono::steady_clock::duration elapsed) const {
  const std::size_t filesDone = filesDone_.load();
  const double share = static_cast<double>(done_.load()) /
                       (static_cast<double>(kFile) * static_cast<double>(files_));
  // Whole per cent, never 100 before the last file is done.
  int percent = static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * 100));
  if (filesDone < files_) percent = std::min(percent, 99);
  const std::string done = std::to_string(percent) + "%";
  if (files_ == 1) return printer_.Render("tracing: %v, %v elapsed", {done, clock(elapsed)});
  return printer_.Render("tracing: %v, %v of %v files done, %v elapsed",
                         {done, std::to_string(filesDone), std::to_string(files_), clock(elapsed)});
}

void ProgressLine::draw() {
  const std::string line = text(std::chrono::steady_clock::now() - start_);
  // Padded over what is left of a longer line drawn before.
  std::string out = "\r" + line;
  if (line.size() < width_) out.append(width_ - line.size(), ' ');
  width_ = std::max(width_, line.size());
  g_drawnWidth.store(width_);
  write_(out);
}

void ProgressLine::loop() {
  std::unique_lock lock(mu_);
  if (stop_.wait_for(lock, delay_, [this] { return stopping_; })) return;
  for (;;) {
    try {
      draw();
    } catch (...) {
      // Short of memory for the text: this frame is skipped, the run goes on.
    }
    if (stop_.wait_for(lock, interval_, [this] { return stopping_; })) return;
  }
}

std::unique_ptr<ProgressLine> progressLineForTerminal(std::size_t files, const Printer& printer) {
  if (!os::isTerminal(os::kStandardError)) return nullptr;
  try {
    return std::make_unique<ProgressLine>(
        files, printer, [](std::string_view bytes) { writeStandardError(bytes); });
  } catch (const std::exception&) {
    return nullptr;  // no thread to be had: the run goes on without the line
  }
}

void eraseProgressLine() noexcept {
  std::size_t width = g_drawnWidth.load();
  if (width == 0) return;
  static constexpr char kBlanks[] = "                                ";
  os::writeSome(os::kStandardError, "\r");
  while (width > 0) {
    const std::size_t n = std::min(width, sizeof kBlanks - 1);
    if (!os::writeSome(os::kStandardError, std::string_view(kBlanks, n))) return;
    width -= n;
  }
  os::writeSome(os::kStandardError, "\r");
}

FileProgress::~FileProgress() {
  if (line_ == nullptr) return;
  // What the traces did not report (a failed file, a run without a trace) is
  // done all the same.
  line_->done_.fetch_add(ProgressLine::kFile - done_.load());
  line_->filesDone_.fetch_add(1);
}

void FileProgress::report(double value, void* data) {
  auto& share = *static_cast<Share*>(data);
  if (!(value > share.last)) return;
  // Whole units of everything reported so far, so that rounding never adds up.
  const auto units = [&](double v) {
    return static_cast<std::int64_t>(std::min(v, 1.0) * share.weight * ProgressLine::kFile);
  };
  const std::int64_t grown = units(value) - units(share.last);
  share.last = value;
  share.file->done_.fetch_add(grown);
  share.file->line_->done_.fetch_add(grown);
}

Options withProgress(const Options& options, FileProgress::Share& share) {
  if (share.file == nullptr || share.file->line_ == nullptr) return options;
  Options traced = options;
  traced.Progress.Callback = &FileProgress::report;
  traced.Progress.Data = &share;
  traced.Progress.Min = 0;
  traced.Progress.Max = 1;
  traced.Progress.Epsilon = 0.001;  // a report per tenth of a per cent at most
  return traced;
}

}  // namespace arvelin::tool
