/*
 * Gathers the outcome of many writes into one error: the first failure's number is kept and later
 * writes are skipped. For files, Open begins a replacement, Write fills it, and Commit finishes it
 * or, after a failed write, abandons it and reports.
 */
#include "arvelin/sink.h"
#include "output/message_name.h"
#include "output/replace_file.h"
#include "platform/errno_text.h"

namespace arvelin {

namespace {

Error systemError(std::string_view step, const std::string& path, int err,
                  const std::string& why = {}) {
  return Error(std::string(step) + " " + detail::messageName(path) + ": " +
               (why.empty() ? detail::errno_text(err) : why));
}

}  // namespace

void FdSink::Write(std::string_view bytes) {
  if (error_ == 0) error_ = detail::writeAll(fd_, bytes);
}

FileSink::~FileSink() {
  detail::abandonReplacement(file_);
}

Error FileSink::Open(const std::string& path) {
  // Must come before beginReplacement, which resets file_ and would lose an uncommitted
  // temporary's name and descriptor.
  detail::abandonReplacement(file_);
  path_ = path;
  error_ = 0;
  if (const int err = detail::beginReplacement(path, file_))
    return systemError("open", path, err, file_.why);
  return {};
}

void FileSink::Write(std::string_view bytes) {
  if (error_ == 0 && file_.fd >= 0) error_ = detail::writeAll(file_.fd, bytes);
}

Error FileSink::Commit() {
  if (error_ != 0) {
    detail::abandonReplacement(file_);
    return systemError("write", path_, error_);
  }
  const char* step = "close";
  // On failure finishReplacement has already abandoned the file and set step.
  if (const int err = detail::finishReplacement(file_, step)) return systemError(step, path_, err);
  return {};
}

void RemoveUnfinishedFiles() noexcept {
  detail::removePendingTemporaries();
}

}  // namespace arvelin
