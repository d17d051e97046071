/*
 * Serves positioned reads of a source from one buffer, refilled on a miss. view and copy look in
 * the held range first and go through fill or read_into otherwise; the error read_into stores
 * stops later reads.
 */
#include "source_window.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace arvelin::image {

std::string SpanSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  std::memcpy(into.data(), data_.data() + offset, into.size());
  return {};
}

// An empty source still gets one byte when capacity allows it.
SourceWindow::SourceWindow(Source& source, std::size_t capacity)
    : source_(source),
      size_(source.Size()),
      // A small file needs no more than itself.
      buffer_(static_cast<std::size_t>(
          std::min<std::uint64_t>(capacity, std::max<std::uint64_t>(size_, 1)))) {}

bool SourceWindow::read_into(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  if (!error_.empty()) {
    return false;
  }
  if (n == 0) {
    return true;
  }
  error_ = source_.ReadAt(offset, std::span<std::uint8_t>(out, n));
  if (!error_.empty()) {
    held_ = 0;
    return false;
  }
  return true;
}

bool SourceWindow::fill(std::uint64_t offset, std::size_t n) {
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  // Dropped first, since the read overwrites buffer_ while start_ still names the old range.
  held_ = 0;
  if (!read_into(offset, buffer_.data(), length)) {
    return false;
  }
  start_ = offset;
  held_ = length;
  return true;
}

const std::uint8_t* SourceWindow::view(std::uint64_t offset, std::size_t n, std::size_t ahead) {
  if (!error_.empty()) {
    return nullptr;
  }
  // Subtracting, rather than adding n to offset, keeps the range test from overflowing.
  const bool held = offset >= start_ && offset - start_ <= held_ && held_ - (offset - start_) >= n;
  if (!held && !fill(offset, std::clamp(ahead, n, buffer_.size()))) {
    return nullptr;
  }
  return buffer_.data() + (offset - start_);
}

bool SourceWindow::copy(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    if (!error_.empty()) {
      return false;
    }
    // Strictly less, so each pass copies at least one byte. With bytes 0 to 7 held, copying 20
    // from offset 4 takes 4 here and reads 16 directly.
    if (offset >= start_ && offset - start_ < held_) {
      const auto at = static_cast<std::size_t>(offset - start_);
      const std::size_t run = std::min(n, held_ - at);
      std::memcpy(out, buffer_.data() + at, run);
      out += run;
      offset += run;
      n -= run;
    } else if (n >= buffer_.size()) {
      return read_into(offset, out, n);
    } else if (!fill(offset, buffer_.size())) {
      return false;
    }
  }
  return true;
}

}  // namespace arvelin::image
