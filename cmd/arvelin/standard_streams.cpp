/*
 * Wraps the standard streams: a failure on standard output returns to the caller as an Error,
 * while one on standard error only sets a process-wide flag.
 */
#include "standard_streams.h"

#include <atomic>
#include <string>

#include "arvelin/sink.h"
#include "os_services.h"

namespace arvelin::tool {

namespace {

// Atomic because threads may write messages at once; once set, it is not cleared here.
std::atomic<bool> g_standardErrorFailed{false};

}  // namespace

Error standardOutputError(int err) {
  return Error("write <standard output>: " + os::errorText(err));
}

Error writeStandardOutput(std::string_view bytes) {
  FdSink out(os::kStandardOutput);
  out.Write(bytes);
  if (out.WriteError() != 0) return standardOutputError(out.WriteError());
  return {};
}

Error closeStandardOutput() {
  if (const int err = os::closeFile(os::kStandardOutput)) return standardOutputError(err);
  return {};
}

void writeStandardError(std::string_view bytes) {
  FdSink err(os::kStandardError);
  err.Write(bytes);
  if (err.WriteError() != 0) g_standardErrorFailed.store(true);
}

bool standardErrorFailed() {
  return g_standardErrorFailed.load();
}

bool isStandardOutput(const std::string& path) {
  if (path.empty() || path == "-") return false;
  const auto out = os::identityOfOpenFile(os::kStandardOutput, true);
  // Without the test of out, two failed lookups would compare equal and an unknown path would pass
  // for standard output.
  return out && os::identityOf(path) == out;
}

}  // namespace arvelin::tool
