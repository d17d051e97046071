#include "png_chunks.h"

#include <algorithm>
#include <cstring>

namespace arvelin::image {

namespace {

constexpr std::uint64_t kSignatureSize = 8;
constexpr std::uint64_t kChunkHeaderSize = 8;  // length and type
constexpr std::uint64_t kChunkOverhead = 12;   // length, type and checksum
constexpr std::uint64_t kMaxChunkLength = 0x7fffffff;

bool is_letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool type_is(const std::uint8_t (&type)[4], const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

std::uint64_t load_be32(const std::uint8_t* p) {
  return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) |
         std::uint64_t{p[3]};
}

}  // namespace

PngChunkFilter::PngChunkFilter(std::span<const std::uint8_t> file)
    : file_(file), next_boundary_(std::min<std::uint64_t>(kSignatureSize, file.size())) {
  bool seen_image_data = false;
  Chunk chunk{};
  std::uint64_t offset = kSignatureSize;
  for (; chunk_at(offset, chunk); offset += kChunkOverhead + chunk.length) {
    if (type_is(chunk.type, "IEND")) {
      break;
    }
    if (type_is(chunk.type, "IDAT")) {
      if (!seen_image_data) {
        first_image_data_ = offset;
        seen_image_data = true;
      }
      image_data_bytes_ += chunk.length;
      image_data_end_ = offset + kChunkOverhead + chunk.length;
    }
  }
  // An image data chunk cut short by the end of the file still brings what it holds.
  if (offset <= file.size() && file.size() - offset >= kChunkHeaderSize &&
      std::memcmp(file.data() + offset + 4, "IDAT", 4) == 0) {
    image_data_bytes_ +=
        std::min(load_be32(file.data() + offset), file.size() - offset - kChunkHeaderSize);
  }

  for (offset = kSignatureSize; chunk_at(offset, chunk) && !type_is(chunk.type, "IEND");
       offset += kChunkOverhead + chunk.length) {
    if (skippable(chunk)) {
      skipped_bytes_ += kChunkOverhead + chunk.length;
    }
  }
}

bool PngChunkFilter::chunk_at(std::uint64_t offset, Chunk& chunk) const {
  if (offset > file_.size() || file_.size() - offset < kChunkHeaderSize) {
    return false;
  }
  const std::uint8_t* p = file_.data() + offset;
  chunk.offset = offset;
  chunk.length = load_be32(p);
  std::memcpy(chunk.type, p + 4, 4);
  return chunk.length <= kMaxChunkLength &&
         file_.size() - offset - kChunkHeaderSize >= chunk.length + 4 &&
         std::all_of(std::begin(chunk.type), std::end(chunk.type), is_letter);
}

bool PngChunkFilter::skippable(const Chunk& chunk) const {
  // A lower-case first letter marks an ancillary chunk. The first chunk must be IHDR, so
  // whatever stands there is left for the library to refuse.
  const bool ancillary = (chunk.type[0] & 0x20) != 0;
  const bool inside_image_data = chunk.offset > first_image_data_ && chunk.offset < image_data_end_;
  return ancillary && chunk.offset != kSignatureSize && !type_is(chunk.type, "tRNS") &&
         !inside_image_data;
}

void PngChunkFilter::skip_from_boundary() {
  Chunk chunk{};
  while (chunk_at(pos_, chunk)) {
    if (type_is(chunk.type, "IEND")) {
      break;  // the library reads nothing beyond it
    }
    if (!skippable(chunk)) {
      next_boundary_ = pos_ + kChunkOverhead + chunk.length;
      return;
    }
    pos_ += kChunkOverhead + chunk.length;
  }
  next_boundary_ = file_.size();
}

bool PngChunkFilter::read(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    if (pos_ == next_boundary_) {
      skip_from_boundary();
    }
    if (pos_ >= file_.size()) {
      return false;
    }
    const std::uint64_t run = std::min<std::uint64_t>(n, next_boundary_ - pos_);
    std::memcpy(out, file_.data() + pos_, run);
    out += run;
    n -= run;
    pos_ += run;
  }
  return true;
}

}  // namespace arvelin::image
