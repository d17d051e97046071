// The tool's operating-system calls on Windows. Files go through the C runtime's
// descriptors, opened in binary mode from UTF-16 names, so that the rest of the
// tool handles them as on every other system; error texts are worded as on
// Linux, so that a run reports the same bytes whichever build made it.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "os_services.h"
#include "platform/errno_text.h"
#include "platform/wide_text.h"

namespace arvelin::tool::os {

namespace {

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool isOpen(int fd) {
  const HANDLE h = handleOf(fd);
  return h != INVALID_HANDLE_VALUE && h != nullptr;
}

bool isDirectory(int fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handleOf(fd), &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A directory, opened as a POSIX system opens one: the open succeeds and the first
// read fails with EISDIR, so that its report reads the same on both systems. The C
// runtime refuses to open a directory at all.
int openDirectory(const std::wstring& name) {
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

}  // namespace

int openForReading(const std::string& name, int& fd) {
  const std::wstring path = detail::widen(name);
  fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd >= 0) return 0;
  const int error = errno;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (error == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    fd = openDirectory(path);
    if (fd >= 0) return 0;
  }
  return error;
}

int closeFile(int fd) {
  return _close(fd) != 0 ? errno : 0;
}

std::ptrdiff_t readSome(int fd, std::uint8_t* into, std::size_t size, int& error) {
  const unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  const int n = _read(fd, into, count);
  if (n < 0) {
    error = isDirectory(fd) ? EISDIR : errno;
    return -1;
  }
  return n;
}

std::ptrdiff_t readAt(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size,
                      int& error) {
  // Only this task reads through fd, so a seek followed by a read is as good as a
  // positioned read, and the C runtime words its errors as errno values.
  if (offset > static_cast<std::uint64_t>(LLONG_MAX) ||
      _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
    error = offset > static_cast<std::uint64_t>(LLONG_MAX) ? EINVAL : errno;
    return -1;
  }
  return readSome(fd, into, size, error);
}

std::optional<std::uint64_t> regularFileSize(int fd) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG || st.st_size < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool isClosedOrInteractive(int fd) {
  // A console, or a character device such as NUL, as on Linux.
  return !isOpen(fd) || GetFileType(handleOf(fd)) == FILE_TYPE_CHAR;
}

bool isTerminal(int fd) {
  // A console only: the C runtime's _isatty says yes to NUL and to serial ports too.
  DWORD mode = 0;
  return isOpen(fd) && GetConsoleMode(handleOf(fd), &mode) != 0;
}

bool writeSome(int fd, std::string_view bytes) noexcept {
  const unsigned count = bytes.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(bytes.size());
  return _write(fd, bytes.data(), count) > 0;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  // No access asked for: only the file's attributes are read, which an open by
  // another program does not prevent. The backup flag lets directories open too.
  const HANDLE h = CreateFileW(detail::widen(path).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!known) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<FileIdentity> identityOfOpenFile(int fd, bool /*forWriting*/) {
  // Files on disk only: a name reaches no pipe or console the way /dev/stdout
  // does on POSIX, and the stand-in of a closed stream is NUL, never a file.
  if (!isOpen(fd) || GetFileType(handleOf(fd)) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handleOf(fd), &info) == 0) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

void holdClosedStandardDescriptors() {
  for (int fd : {kStandardInput, kStandardOutput, kStandardError}) {
    if (!isOpen(fd)) {
      const int held = _wopen(L"NUL", _O_RDONLY | _O_BINARY | _O_NOINHERIT);
      if (held >= 0 && held != fd) {
        _dup2(held, fd);
        _close(held);
      }
    }
    // Documents and images pass through pipes byte for byte, without carriage
    // returns gained or lost.
    _setmode(fd, _O_BINARY);
  }
}

std::string errorText(int error) {
  return detail::errno_text(error);
}

}  // namespace arvelin::tool::os
