#include "png_chunks.h"

#include <algorithm>
#include <cstring>

namespace arvelin::image {

namespace {

constexpr std::uint64_t kSignatureSize = 8;
constexpr std::uint64_t kChunkHeaderSize = 8;  // length and type
constexpr std::uint64_t kChunkOverhead = 12;   // length, type and checksum
constexpr std::uint64_t kMaxChunkLength = 0x7fffffff;
// A chunk at least this long is walked past by reading only the header after it; the walk
// starts with a read of this length, enough for the chunks before the image data of most
// files.
constexpr std::size_t kLongChunk = 4096;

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

PngChunkFilter::PngChunkFilter(Source& file)
    : file_(file, SourceWindowBytes),
      next_boundary_(std::min<std::uint64_t>(kSignatureSize, file_.size())) {
  // One walk over the headers. Ancillary chunks after an image data chunk are left out only
  // when no image data chunk follows them, so they wait in `pending` until that is known.
  const std::uint64_t size = file_.size();
  bool seen_image_data = false;
  std::uint64_t pending = 0;
  std::size_t ahead = kLongChunk;
  Chunk chunk{};
  std::uint64_t offset = kSignatureSize;
  for (; chunk_at(offset, chunk, ahead); offset += kChunkOverhead + chunk.length) {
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
      pending = 0;
    } else if (ancillary_outside_header(chunk)) {
      (seen_image_data ? pending : skipped_bytes_) += kChunkOverhead + chunk.length;
    }
    // Past a long chunk the next header is read alone: a window full of what follows would
    // mostly be image data, read again when decoding. Over short chunks the reads grow to a
    // whole window, so that many of them cost few reads.
    ahead = chunk.length >= kLongChunk
                ? kChunkHeaderSize
                : std::min(file_.capacity(), std::max<std::size_t>(kLongChunk, 2 * ahead));
  }
  skipped_bytes_ += pending;
  // An image data chunk cut short by the end of the file still brings what it holds.
  if (offset <= size && size - offset >= kChunkHeaderSize) {
    const std::uint8_t* p = file_.view(offset, kChunkHeaderSize, kChunkHeaderSize);
    if (p != nullptr && std::memcmp(p + 4, "IDAT", 4) == 0) {
      image_data_bytes_ += std::min(load_be32(p), size - offset - kChunkHeaderSize);
    }
  }
}

bool PngChunkFilter::chunk_at(std::uint64_t offset, Chunk& chunk, std::size_t ahead) {
  const std::uint64_t size = file_.size();
  if (offset > size || size - offset < kChunkHeaderSize) {
    return false;
  }
  const std::uint8_t* p = file_.view(offset, kChunkHeaderSize, ahead);
  if (p == nullptr) {
    return false;
  }
  chunk.offset = offset;
  chunk.length = load_be32(p);
  std::memcpy(chunk.type, p + 4, 4);
  return chunk.length <= kMaxChunkLength && size - offset - kChunkHeaderSize >= chunk.length + 4 &&
         std::all_of(std::begin(chunk.type), std::end(chunk.type), is_letter);
}

bool PngChunkFilter::ancillary_outside_header(const Chunk& chunk) {
  // A lower-case first letter marks an ancillary chunk. The first chunk must be IHDR, so
  // whatever stands there is left for the library to refuse.
  const bool ancillary = (chunk.type[0] & 0x20) != 0;
  return ancillary && chunk.offset != kSignatureSize && !type_is(chunk.type, "tRNS");
}

bool PngChunkFilter::skippable(const Chunk& chunk) const {
  const bool inside_image_data = chunk.offset > first_image_data_ && chunk.offset < image_data_end_;
  return ancillary_outside_header(chunk) && !inside_image_data;
}

void PngChunkFilter::skip_from_boundary() {
  Chunk chunk{};
  while (chunk_at(pos_, chunk, file_.capacity())) {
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
    if (!file_.error().empty()) {
      return false;
    }
    if (pos_ >= file_.size()) {
      ran_out_ = true;
      return false;
    }
    const std::uint64_t run = std::min<std::uint64_t>(n, next_boundary_ - pos_);
    if (!file_.copy(pos_, out, static_cast<std::size_t>(run))) {
      return false;
    }
    out += run;
    n -= run;
    pos_ += run;
  }
  return true;
}

}  // namespace arvelin::image
