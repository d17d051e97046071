#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arvelin/image.h"

namespace arvelin::image {

// A window onto a source: small reads near one another are served from one larger read,
// so that walking many small chunks costs few calls on the source, while no more than the
// window of the file is ever held. The first failed read is kept; every read after it fails.
class SourceWindow {
 public:
  // The window holds `capacity` bytes, or the whole source when that is shorter. Throws
  // std::bad_alloc when it cannot be had.
  SourceWindow(Source& source, std::size_t capacity);

  std::uint64_t size() const { return size_; }
  std::size_t capacity() const { return buffer_.size(); }
  // The reason of the failed read; empty while every read has succeeded.
  const std::string& error() const { return error_; }

  // The n bytes at `offset` (n at most the capacity, offset + n at most the size), valid
  // until the next call; null after a failed read. When they are not all in the window, it
  // is refilled from `offset` with `ahead` bytes (at least n), fewer at the end of the file.
  const std::uint8_t* view(std::uint64_t offset, std::size_t n, std::size_t ahead);

  // Copies the n bytes at `offset` to `out` (offset + n at most the size). What the window
  // does not hold is read into it a whole window at a time, except that a remainder of a
  // window or more goes straight to `out`. False after a failed read.
  bool copy(std::uint64_t offset, std::uint8_t* out, std::size_t n);

 private:
  bool fill(std::uint64_t offset, std::size_t n);
  bool read_into(std::uint64_t offset, std::uint8_t* out, std::size_t n);

  Source& source_;
  std::uint64_t size_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;  // file offset of buffer_[0]
  std::size_t held_ = 0;     // bytes of buffer_ that hold the file from start_ on
  std::string error_;
};

}  // namespace arvelin::image
