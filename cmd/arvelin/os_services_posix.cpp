/*
 * Wraps single POSIX calls and keeps no state of its own beyond the process's descriptor table.
 * The open, close and read wrappers hand errno on as a plain number, which errorText turns into
 * words. holdClosedStandardDescriptors has to run before other files are opened, because open
 * hands out the lowest free number.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "os_services.h"

namespace arvelin::tool::os {

int openForReading(const std::string& name, int& fd) {
  fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

int closeFile(int fd) {
  // Linux releases the descriptor even when close reports EINTR; retrying could
  // close a descriptor another thread has just been given.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

std::ptrdiff_t readSome(int fd, std::uint8_t* into, std::size_t size, int& error) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0) return n;
    if (errno != EINTR) {
      // Saved at once, since a later library call may overwrite errno.
      error = errno;
      return -1;
    }
  }
}

std::ptrdiff_t readAt(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size,
                      int& error) {
  // off_t is signed, so a larger offset would not survive the cast below; with 64 bits, 2^63 is
  // the first refused.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    error = EINVAL;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

std::optional<std::uint64_t> regularFileSize(int fd) {
  struct stat st {};
  // An empty regular file gives 0, not nullopt.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool isClosedOrInteractive(int fd) {
  struct stat st {};
  // /dev/null is a character device too, so it counts as interactive here.
  return ::fstat(fd, &st) != 0 || S_ISCHR(st.st_mode);
}

bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

bool writeSome(int fd, std::string_view bytes) noexcept {
  // A short write also gives true; empty bytes give false.
  return ::write(fd, bytes.data(), bytes.size()) > 0;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> identityOfOpenFile(int fd, bool forWriting) {
  if (forWriting) {
    const int mode = ::fcntl(fd, F_GETFL);
    // O_RDONLY is 0 on Linux, so the access mode is masked out and compared, not tested as a bit.
    if (mode == -1 || (mode & O_ACCMODE) == O_RDONLY) return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void holdClosedStandardDescriptors() {
  // Ascending order matters: with 0 and 2 closed, 0 is filled first, so the next open returns 2.
  for (int fd : {kStandardInput, kStandardOutput, kStandardError}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

std::string errorText(int error) {
  return std::strerror(error);
}

}  // namespace arvelin::tool::os
