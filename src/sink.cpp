/*
 * Sends document bytes to a descriptor or a file, holding back the first write error. For a file,
 * Open begins a replacement, Write fills it, and Commit finishes it or, after a failed write,
 * abandons it and returns that error.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "arvelin/sink.h"
#include "replace_file.h"

namespace arvelin {

namespace {

// Writes everything or returns the error number of the write that failed.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor handed down by whoever started us.
      pollfd p{fd, POLLOUT, 0};
      // Waits without a time limit; an error condition also ends the wait, and the next write then
      // reports it.
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return errno;
  }
  return 0;
}

Error systemError(std::string_view step, const std::string& path, int err) {
  return Error(std::string(step) + " " + path + ": " + std::system_category().message(err));
}

}  // namespace

void FdSink::Write(std::string_view bytes) {
  // Once a write has failed, later bytes are dropped, so nothing lands after a gap.
  if (error_ == 0) error_ = writeAll(fd_, bytes);
}

FileSink::~FileSink() {
  detail::abandonReplacement(file_);
}

Error FileSink::Open(const std::string& path) {
  detail::abandonReplacement(file_);
  path_ = path;
  error_ = 0;
  if (const int err = detail::beginReplacement(path, file_)) return systemError("open", path, err);
  return {};
}

void FileSink::Write(std::string_view bytes) {
  if (error_ == 0 && file_.fd >= 0) error_ = writeAll(file_.fd, bytes);
}

Error FileSink::Commit() {
  if (error_ != 0) {
    // Removes the temporary, so the old file survives unless it was opened in place, which
    // truncated it already.
    detail::abandonReplacement(file_);
    return systemError("write", path_, error_);
  }
  const char* step = "close";
  // Sets step to "rename" if the move fails.
  if (const int err = detail::finishReplacement(file_, step)) return systemError(step, path_, err);
  return {};
}

void RemoveUnfinishedFiles() noexcept {
  detail::removePendingTemporaries();
}

}  // namespace arvelin
