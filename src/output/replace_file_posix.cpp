// POSIX file calls of the document writers. A Windows build brings its own
// version of the functions of replace_file.h (ReplaceFileW for the move).

#include "output/replace_file.h"

#include "output/pending_temporaries.h"
#include "output/temporary_listings.h"
#include "platform/errno_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// Whether the kernel's protection of links in shared folders would let the
// caller follow `link`: not in a sticky folder that everyone may write, unless
// the link is the caller's or the folder owner's. Checked here because the
// links are resolved here, so the kernel never sees them followed.
bool mayFollow(const std::string& link, const struct stat& linkStat) {
  const std::string folder = folderOf(link);
  struct stat dir {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return linkStat.st_uid == ::geteuid() || linkStat.st_uid == dir.st_uid;
}

// The file a write to `path` lands in: symbolic links followed to their end,
// which need not exist yet. Empty when a link stands for a descriptor: such a
// file has to be written through as it is. Returns 0, or an error number with
// `why` set when a link may not be followed.
int followLinks(const std::string& path, std::string& out, std::string& why) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = at;
      return 0;
    }
    if (!mayFollow(at, st)) {
      why = "refusing to follow a symbolic link owned by another user in a shared folder";
      return EACCES;
    }
    if (standsForDescriptor(at)) {
      out.clear();
      return 0;
    }
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    for (;;) {
      const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
      if (n < 0) {
        out = at;
        return 0;
      }
      if (static_cast<std::size_t>(n) < buf.size()) {
        const std::string link(buf.data(), static_cast<std::size_t>(n));
        at = link.starts_with('/') ? link : folderOf(at) + link;
        break;
      }
      buf.resize(buf.size() * 2);  // the link grew since lstat
    }
  }
  out = path;  // a loop: opening reports it
  return 0;
}

std::string uniqueSuffix() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return temporarySuffix(
      static_cast<std::uint64_t>(now.tv_nsec) + (static_cast<std::uint64_t>(now.tv_sec) << 30),
      static_cast<std::uint64_t>(::getpid()));
}

// A writer holds a lock on its temporary for as long as it writes; the kernel
// drops it with the last descriptor, whatever ended the process. A later run
// that can take the lock knows the writer is gone. Locks of open file
// descriptions, unlike process locks, also keep apart two writers of one process.
bool lockTemporary(int fd, short type) {
#ifdef F_OFD_SETLK
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
#else
  (void)fd;
  (void)type;
  return false;
#endif
}

// Creates a new file beside `target`, named after it and hidden; the mode is
// reduced by the file-creation mask, as for any new file.
int createTemporary(const std::string& target, mode_t mode, std::string& name, int& place) {
  return detail::createTemporary(
      folderOf(target), baseOf(target), uniqueSuffix,
      [mode](const std::string& temporary) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) lockTemporary(fd, F_WRLCK);
        return fd;
      },
      name, place);
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
  }
  return names;
}

// Removes the temporaries of `target` that runs ended by SIGKILL or a power
// loss left behind: files of the caller named ".<name>.XXXXXX" beside it that
// nobody holds locked. Names of the ".arvelin.XXXXXX" form do not say whose
// document they were and are left alone.
void removeAbandonedTemporaries(const std::string& target) {
  const std::string folder = folderOf(target);
  std::vector<std::string> found = processTemporaryListings().take(
      folder, baseOf(target), TemporaryListings::Clock::now(), namesIn);
  for (std::string& name : found) name.insert(0, folder);
  if (found.empty()) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (const std::string& name : found) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        now.tv_sec - st.st_mtim.tv_sec < kSettledSeconds) {
      continue;
    }
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    short lockType = F_RDLCK;
    int fd = ::open(name.c_str(), O_RDONLY | kFlags);
    if (fd < 0) {
      lockType = F_WRLCK;
      fd = ::open(name.c_str(), O_WRONLY | kFlags);
    }
    if (fd < 0) continue;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
        lockTemporary(fd, lockType)) {
      ::unlink(name.c_str());
    }
    ::close(fd);
  }
}

// ---- what a replaced file keeps ----

// The names of a file's extended attributes, each ending in a zero.
std::vector<char> attributeNames(int fd) {
  std::vector<char> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0) return {};
    names.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::flistxattr(fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      return names;
    }
    if (errno != ERANGE) return {};  // ERANGE: the list grew meanwhile
  }
  return {};
}

std::vector<std::string_view> split(const std::vector<char>& names) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < names.size();) {
    const std::string_view name(names.data() + at);
    if (!name.empty()) out.push_back(name);
    at += name.size() + 1;
  }
  return out;
}

// Gives `to` the extended attributes of `from`, ACLs among them, and only
// those (a new file may have inherited a folder's default ACL). Attributes the
// caller may not set, such as security ones without the privilege, are
// skipped.
void copyAttributes(int from, int to) {
  const std::vector<char> fromList = attributeNames(from);
  const std::vector<std::string_view> fromNames = split(fromList);
  const std::vector<char> toList = attributeNames(to);
  for (std::string_view name : split(toList)) {
    if (std::find(fromNames.begin(), fromNames.end(), name) == fromNames.end()) {
      ::fremovexattr(to, name.data());
    }
  }
  std::vector<char> value;
  for (std::string_view name : fromNames) {
    const ssize_t size = ::fgetxattr(from, name.data(), nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::fgetxattr(from, name.data(), value.data(), value.size());
    if (n < 0) continue;
    ::fsetxattr(to, name.data(), value.data(), static_cast<std::size_t>(n), 0);
  }
}

// Gives the new file the old one's owner, group (where the caller may),
// extended attributes and every mode bit. Changing the owner clears the
// set-ID bits and file capabilities, so the mode and the attributes come after.
// Best effort: the document matters more.
void keepWhatTheOldFileHad(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return;
  if (::fchown(to, st.st_uid, st.st_gid) != 0 &&
      ::fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // neither owner nor group may be given: the caller's stay
  }
  copyAttributes(from, to);
  if (::fchmod(to, st.st_mode & 07777) != 0) {
    // the temporary's own bits stay
  }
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
  std::string target;
  std::string why;
  if (const int err = followLinks(path, target, why)) {
    r.why = why;
    return err;
  }
  if (target.empty()) return openInPlace(path, r);

  removeAbandonedTemporaries(target);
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
    // A file that may not be written may not be replaced either. Kept open to
    // give the new file what the old one had.
    const int original =
        ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (original < 0) return errno;
    const int fd = createTemporary(target, 0600, r.temporary, r.place);
    if (fd < 0) {
      // Never written in place instead: a failed or interrupted write would
      // leave half a document.
      const int err = errno;
      ::close(original);
      if (err == EACCES || err == EPERM) {
        r.why = "cannot replace the file whole, its folder is not writable: " + errno_text(err);
      }
      return err;
    }
    r.fd = fd;
    r.original = original;
  }
  r.target = target;
  return 0;
}

int finishReplacement(Replacement& r, const char*& step) {
  if (r.original >= 0 && r.fd >= 0) keepWhatTheOldFileHad(r.original, r.fd);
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
  if (r.original >= 0) ::close(r.original);
  r = Replacement{};
  return 0;
}

void abandonReplacement(Replacement& r) noexcept {
  if (r.fd >= 0) ::close(r.fd);
  if (r.original >= 0) ::close(r.original);
  if (!r.temporary.empty()) ::unlink(r.temporary.c_str());
  disarmTemporary(r.place);
  r.fd = -1;
  r.original = -1;
  r.temporary.clear();
  r.place = -1;
}

void removePendingTemporaries() noexcept {
  forEachPendingTemporary([](const char* name) { ::unlink(name); });
}

}  // namespace arvelin::detail
