// Windows file calls of the document writers, with the interface of
// replace_file.h: C runtime descriptors in binary mode for the writing, wide
// (UTF-16) names for every call, and ReplaceFileW for the move over an
// existing target, which keeps its security and attributes (MoveFileExW for a
// new one). Names arrive in UTF-8.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/pending_temporaries.h"
#include "output/replace_file.h"
#include "output/temporary_listings.h"
#include "platform/errno_text.h"
#include "platform/wide_text.h"

namespace arvelin::detail {

namespace {

// ---- names ----

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

std::size_t lastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = lastSeparator(path);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = lastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The error number closest to a Windows error code, so that reports read as
// on Linux.
int errnoFromWindows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_NAME:
      return EINVAL;
    default:
      return EIO;
  }
}

// The full name of a file: ReplaceFileW looks at the folder part of its names,
// which a bare file name lacks.
std::wstring fullName(const std::wstring& name) {
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return name;
  std::wstring out(n, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), n, out.data(), nullptr);
  if (written == 0 || written >= n) return name;
  out.resize(written);
  return out;
}

std::string uniqueSuffix() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return temporarySuffix(static_cast<std::uint64_t>(now.QuadPart),
                         static_cast<std::uint64_t>(GetCurrentProcessId()));
}

constexpr int kWriteFlags = _O_WRONLY | _O_BINARY | _O_NOINHERIT;

// Creates a new file beside `target`, named after it. Others may read it but
// not delete it while it is open: a later run that manages to delete it knows
// its writer is gone.
int createTemporary(const std::string& target, std::string& name, int& place) {
  return detail::createTemporary(
      folderOf(target), baseOf(target), uniqueSuffix,
      [](const std::string& temporary) {
        HANDLE h = CreateFileW(widen(temporary).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
          errno = errnoFromWindows(GetLastError());
          return -1;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
          CloseHandle(h);
          DeleteFileW(widen(temporary).c_str());
          errno = EMFILE;
        }
        return fd;
      },
      name, place);
}

// The names in `folder` that start with a dot, as temporaries do.
std::vector<std::string> dotNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(widen(folder + ".*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(narrow(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Removes the temporaries of `target` that runs ended outright left behind:
// files named ".<name>.XXXXXX" beside it, a while old, that no writer holds
// open (deleting one that a writer holds fails).
void removeAbandonedTemporaries(const std::string& target) {
  const std::string folder = folderOf(target);
  const std::vector<std::string> names = processTemporaryListings().take(
      folder, baseOf(target), TemporaryListings::Clock::now(), dotNamesIn);
  if (names.empty()) return;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  constexpr std::uint64_t kTicksPerSecond = 10000000;  // of 100 ns
  for (const std::string& name : names) {
    const std::wstring path = widen(folder + name);
    WIN32_FILE_ATTRIBUTE_DATA found{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &found) ||
        (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        ticks(now) < ticks(found.ftLastWriteTime) + kSettledSeconds * kTicksPerSecond) {
      continue;
    }
    DeleteFileW(path.c_str());
  }
}

int openInPlace(const std::string& path, Replacement& r) {
  r = Replacement{};  // no temporary, even after a failed attempt at one
  r.fd = _wopen(widen(path).c_str(), kWriteFlags | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
  return r.fd < 0 ? errno : 0;
}

enum class Existing { None, File, Directory, Other, Unknown };

// What stands at `path`: a device such as NUL or CON is no file on disk, and
// is written through as it is.
Existing whatIsAt(const std::string& path) {
  HANDLE h =
      CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Existing::None
                                                                        : Existing::Unknown;
  }
  Existing kind = Existing::Other;
  if (GetFileType(h) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
      kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Existing::Directory
                                                                     : Existing::File;
    }
  }
  CloseHandle(h);
  return kind;
}

}  // namespace

// Writes everything or returns the error number of the write that failed.
int writeAll(int fd, std::string_view bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;  // _write counts in an unsigned int
  while (!bytes.empty()) {
    const auto n = _write(fd, bytes.data(),
                          static_cast<unsigned>(bytes.size() < kChunk ? bytes.size() : kChunk));
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int beginReplacement(const std::string& path, Replacement& r) {
  r = Replacement{};
  if (path.empty() || isSeparator(path.back())) return openInPlace(path, r);
  const Existing existing = whatIsAt(path);
  if (existing == Existing::None || existing == Existing::File) removeAbandonedTemporaries(path);
  switch (existing) {
    case Existing::None: {
      const int fd = createTemporary(path, r.temporary, r.place);
      if (fd < 0) return errno;
      r.fd = fd;
      break;
    }
    case Existing::File: {
      // A file that may not be written may not be replaced either.
      const int probe = _wopen(widen(path).c_str(), kWriteFlags);
      if (probe < 0) return errno;
      _close(probe);
      const int fd = createTemporary(path, r.temporary, r.place);
      if (fd < 0) {
        // Never written in place instead: a failed or interrupted write would
        // leave half a document.
        const int err = errno;
        if (err == EACCES || err == EPERM) {
          r.why = "cannot replace the file whole, its folder is not writable: " + errno_text(err);
        }
        return err;
      }
      r.fd = fd;
      break;
    }
    case Existing::Directory:
      return EISDIR;
    case Existing::Other:
    case Existing::Unknown:
      return openInPlace(path, r);
  }
  r.target = path;
  return 0;
}

int finishReplacement(Replacement& r, const char*& step) {
  const int fd = r.fd;
  r.fd = -1;
  if (fd >= 0 && _close(fd) != 0) {
    const int err = errno;
    step = "close";
    abandonReplacement(r);
    return err;
  }
  if (r.temporary.empty()) return 0;
  const std::wstring temporary = fullName(widen(r.temporary));
  const std::wstring target = fullName(widen(r.target));
  // An existing file is replaced keeping its security, attributes and
  // creation time. When that fails before the old file is gone, nothing has
  // changed; when the new file could not take its name (the two "unable to
  // move" errors), it is moved there plainly.
  bool moved = ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                            nullptr, nullptr) != 0;
  DWORD code = moved ? 0 : GetLastError();
  if (!moved && (code == ERROR_FILE_NOT_FOUND || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                 code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)) {
    moved = MoveFileExW(temporary.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    code = moved ? 0 : GetLastError();
  }
  if (!moved) {
    const int err = errnoFromWindows(code);
    step = "rename";
    abandonReplacement(r);
    return err;
  }
  // Disarmed only after the move: an interruption in between finds no file.
  disarmTemporary(r.place);
  r = Replacement{};
  return 0;
}

void abandonReplacement(Replacement& r) noexcept {
  if (r.fd >= 0) _close(r.fd);
  if (!r.temporary.empty()) {
    try {
      DeleteFileW(widen(r.temporary).c_str());
    } catch (...) {
      // No memory for the wide name: the temporary stays behind.
    }
  }
  disarmTemporary(r.place);
  r.fd = -1;
  r.temporary.clear();
  r.place = -1;
}

// Called from a console control handler: no allocation, the name converted in
// a buffer of its own.
void removePendingTemporaries() noexcept {
  forEachPendingTemporary([](const char* name) {
    wchar_t wideName[kTemporaryNameBytes];
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wideName, static_cast<int>(kTemporaryNameBytes)) >
        0) {
      DeleteFileW(wideName);
    }
  });
}

}  // namespace arvelin::detail
