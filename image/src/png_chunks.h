#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "arvelin/image.h"
#include "source_window.h"

namespace arvelin::image {

// The PNG file as the PNG library gets to read it: every chunk except the ancillary ones
// that decoding has no use for (all but tRNS), so that a malformed, empty, duplicated or
// unknown one never fails a picture that is otherwise sound. The signature, the first
// chunk, critical chunks, tRNS and everything from the first to the last image data chunk
// pass unchanged, so the library still judges them as strictly as before; so does
// whatever cannot be walked as whole chunks (a truncated chunk, a length past 2^31 - 1, a
// type that is not four letters), which passes on from there to the end.
//
// The file is read from its source through one window of SourceWindowBytes, both for the
// walk over the chunk headers that sizes the image data and for what the library reads.
class PngChunkFilter {
 public:
  // `file` starts with the PNG signature and outlives the filter. Throws std::bad_alloc
  // when the window cannot be had.
  explicit PngChunkFilter(Source& file);

  // Why a read of the file failed; empty while none has. After a failure the counts below
  // and the bytes handed on are not to be trusted.
  const std::string& read_error() const { return file_.error(); }

  // Payload bytes of the image data (IDAT) chunks before IEND: all the compressed data
  // that the pixels can come from.
  std::uint64_t image_data_bytes() const { return image_data_bytes_; }
  // Bytes of the chunks left out, headers and checksums included.
  std::uint64_t skipped_bytes() const { return skipped_bytes_; }

  // Copies the next n bytes of the filtered file to `out`; false when it ends first.
  bool read(std::uint8_t* out, std::size_t n);
  // Whether a read asked for more than the file holds: what the library then makes of the
  // file is no verdict on a longer file that starts with the same bytes.
  bool ran_out() const { return ran_out_; }

 private:
  struct Chunk {
    std::uint64_t offset;  // of its length field
    std::uint64_t length;  // payload bytes
    std::uint8_t type[4];
  };
  // The whole chunk at `offset`, or nothing when it cannot be walked past (or its header
  // cannot be read). Reads `ahead` bytes from `offset` when the header is not in the window.
  bool chunk_at(std::uint64_t offset, Chunk& chunk, std::size_t ahead);
  // Ancillary, not tRNS and not the first chunk: left out unless it lies among the image
  // data chunks.
  static bool ancillary_outside_header(const Chunk& chunk);
  bool skippable(const Chunk& chunk) const;
  // Moves past the skippable chunks that start at pos_ and finds where the next chunk
  // boundary of the original file lies.
  void skip_from_boundary();

  SourceWindow file_;
  std::uint64_t image_data_bytes_ = 0;
  std::uint64_t skipped_bytes_ = 0;
  // Chunks from the first image data chunk up to the end of the last one are kept, so
  // that an image data sequence interrupted by another chunk stays an error.
  std::uint64_t first_image_data_ = 0;
  std::uint64_t image_data_end_ = 0;
  std::uint64_t pos_ = 0;
  // The next chunk boundary of the original file at or after pos_; the end of the file
  // once the chunks can no longer be walked.
  std::uint64_t next_boundary_ = 0;
  bool ran_out_ = false;
};

}  // namespace arvelin::image
