// POSIX file calls of the document writers. A Windows build brings its own
// version of the functions of replace_file.h (MoveFileEx for the move).

#include "replace_file.h"

#include "pending_temporaries.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::detail {

namespace {

// ---- names ----

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a link lives in /proc, where links stand for open descriptors rather
// than name files (/dev/stdout, /dev/fd/N and /proc/self/fd/N all end there).
bool standsForDescriptor(const std::string& link) {
  const std::string folder = folderOf(link);
  char* real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string_view dir(real);
  const bool proc = dir == "/proc" || dir.starts_with("/proc/");
  std::free(real);
  return proc;
}

// The file a write to `path` lands in: symbolic links followed to their end,
// which need not exist yet. Empty when a link stands for a descriptor: such a
// file has to be written through as it is.
std::string followLinks(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (standsForDescriptor(at)) return {};
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    for (;;) {
      const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
      if (n < 0) return at;
      if (static_cast<std::size_t>(n) < buf.size()) {
        const std::string link(buf.data(), static_cast<std::size_t>(n));
        at = link.starts_with('/') ? link : folderOf(at) + link;
        break;
      }
      buf.resize(buf.size() * 2);  // the link grew since lstat
    }
  }
  return path;  // a loop: opening reports it
}

std::string uniqueSuffix() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return temporarySuffix(
      static_cast<std::uint64_t>(now.tv_nsec) + (static_cast<std::uint64_t>(now.tv_sec) << 30),
      static_cast<std::uint64_t>(::getpid()));
}

// Creates a new file beside `target`, named after it and hidden; the mode is
// reduced by the file-creation mask, as for any new file.
int createTemporary(const std::string& target, mode_t mode, std::string& name, int& place) {
  return detail::createTemporary(
      folderOf(target), baseOf(target), uniqueSuffix,
      [mode](const std::string& temporary) {
        return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      },
      name, place);
}

int openInPlace(const std::string& path, Replacement& r) {
  r = Replacement{};  // no temporary, even after a failed attempt at one
  r.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return r.fd < 0 ? errno : 0;
}

}  // namespace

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
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return errno;
  }
  return 0;
}

int beginReplacement(const std::string& path, Replacement& r) {
  r = Replacement{};
  if (path.empty() || path.ends_with('/')) return openInPlace(path, r);
  const std::string target = followLinks(path);
  if (target.empty()) return openInPlace(path, r);

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    // Only a missing file is created beside; any other reason is what opening
    // the path itself reports.
    if (errno != ENOENT) return openInPlace(path, r);
    const int fd = createTemporary(target, 0644, r.temporary, r.place);
    if (fd < 0) return errno;
    r.fd = fd;
  } else {
    if (!S_ISREG(st.st_mode)) return openInPlace(path, r);
    // A file that may not be written may not be replaced either.
    const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return errno;
    ::close(probe);
    const int fd = createTemporary(target, 0600, r.temporary, r.place);
    if (fd < 0) {
      // A file that may be written in a folder that may not: written in place,
      // as there is no other way.
      if (errno == EACCES || errno == EPERM) return openInPlace(path, r);
      return errno;
    }
    r.fd = fd;
    ::fchmod(fd, st.st_mode & 0777);  // best effort: the document matters more
  }
  r.target = target;
  return 0;
}

int finishReplacement(Replacement& r, const char*& step) {
  const int fd = r.fd;
  r.fd = -1;
  // Linux releases the descriptor even when close reports EINTR; retrying could
  // close a descriptor another thread has just been given.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    step = "close";
    abandonReplacement(r);
    return err;
  }
  if (r.temporary.empty()) return 0;
  if (::rename(r.temporary.c_str(), r.target.c_str()) != 0) {
    const int err = errno;
    step = "rename";
    abandonReplacement(r);
    return err;
  }
  // Disarmed only after the move: a signal in between finds no file to remove.
  disarmTemporary(r.place);
  r = Replacement{};
  return 0;
}

void abandonReplacement(Replacement& r) noexcept {
  if (r.fd >= 0) ::close(r.fd);
  if (!r.temporary.empty()) ::unlink(r.temporary.c_str());
  disarmTemporary(r.place);
  r.fd = -1;
  r.temporary.clear();
  r.place = -1;
}

void removePendingTemporaries() noexcept {
  forEachPendingTemporary([](const char* name) { ::unlink(name); });
}

}  // namespace arvelin::detail
