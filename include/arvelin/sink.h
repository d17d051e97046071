#pragma once

#include <string>
#include <string_view>

#include "arvelin/error.h"

namespace arvelin {

// Where a rendered document goes. Writers buffer and hand over large chunks; a
// sink that can fail remembers its first failure for the caller to ask about.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// Collects everything in memory.
class StringSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// Writes to an open file descriptor (standard output, say), retrying short
// writes and waiting out a descriptor that is not ready. After a failure
// nothing more is written.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  // The system's error number of the write that failed; 0 while none has.
  int WriteError() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

namespace detail {
// A file being written by a FileSink (see replace_file.h).
struct Replacement {
  int fd = -1;
  std::string temporary;  // empty when the file itself is being written
  std::string target;     // what the temporary replaces
  int place = -1;         // in the table of temporaries to remove on a signal
  int original = -1;      // the file being replaced, whose owner and attributes stay
  std::string why;        // when opening failed for a reason of its own, in words
};
}  // namespace detail

// Writes a document to a named file without ever leaving half a document
// behind: the bytes go to a temporary file beside the file and replace it only
// on Commit, once every write has succeeded. A regular file is only ever
// replaced whole; when its folder may not be written, Open fails and the file
// stays as it was. The new file keeps the old one's owner and group (as far as
// the caller may give them), every mode bit, its ACLs and extended attributes;
// other hard links to the old file keep the old contents. A new file gets mode
// 0644 before the file-creation mask. A symbolic link stays a link (its target
// is replaced), but a link in a sticky folder that everyone may write is
// followed only when it belongs to the caller or to the folder's owner. A file
// that is not a regular file (a device, a pipe, /dev/stdout) is written
// directly. Temporaries of the same file that an ended run left behind (one
// killed outright, say) are removed on Open. Errors name the path as given:
// "open out.svg: reason", "write ...", "close ...", "rename ..."; a path
// holding control characters is quoted there, so that it cannot break the line.
class FileSink final : public ByteSink {
 public:
  FileSink() = default;
  ~FileSink() override;  // a document not committed is discarded
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  Error Open(const std::string& path);
  void Write(std::string_view bytes) override;
  Error Commit();

 private:
  std::string path_;
  detail::Replacement file_;
  int error_ = 0;
};

// Removes the temporary files of the documents being written at this moment.
// Async-signal-safe: for a handler of SIGINT or SIGTERM that then ends the
// process, so that an interrupted run leaves every file as it was.
void RemoveUnfinishedFiles() noexcept;

}  // namespace arvelin
