#pragma once

#include <string>
#include <string_view>

namespace arvelin {

// Where a rendered document goes. Writers buffer and hand over large chunks;
// errors of writing are not reported (a document sink is fire-and-forget).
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

// Writes to an open file descriptor (standard output, say), retrying short writes.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace arvelin
