#include <new>
#include <string>

#include "arvelin/trace.h"
#include "trace/progress.h"
#include "trace/trace_driver.h"

namespace arvelin {

namespace {

const Error& TracingFailed() {
  static const Error failed{ErrorCode::OutOfMemory, "tracing failed"};
  return failed;
}

}  // namespace

const Error& TracingIncomplete() {
  static const Error incomplete{ErrorCode::Incomplete, "tracing incomplete"};
  return incomplete;
}

const Error& TracingStopped() {
  static const Error stopped{ErrorCode::Stopped, "tracing stopped"};
  return stopped;
}

namespace {

// The errors are made at start-up, so that reporting a lack of memory during a
// trace needs no memory.
[[maybe_unused]] const bool errors_ready =
    (TracingFailed(), TracingIncomplete(), TracingStopped(), true);

}  // namespace

Config DefaultConfig() {
  return Config{};
}

TraceResult Trace(const Bitmap& bm, const Config* config) {
  Config defaults;
  if (config == nullptr) {
    defaults = DefaultConfig();
    config = &defaults;
  }

  std::unique_ptr<detail::traceState> st;
  try {
    st = detail::traceBitmap(*config, bm);
  } catch (const std::exception&) {
    st = nullptr;
  }

  TraceResult result;
  // A stop asked for at any time before now ends the trace with nothing, whether or not
  // a stage noticed it.
  if (detail::stop_check(*config).requested()) {
    result.error = TracingStopped();
    return result;
  }
  if (st == nullptr) {
    result.error = TracingFailed();
    return result;
  }
  result.paths = std::move(st->Plist);
  if (st->Status == detail::StatusIncomplete) {
    result.error = TracingIncomplete();
  }
  return result;
}

}  // namespace arvelin
