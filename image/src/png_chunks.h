#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace arvelin::image {

// The PNG file as the PNG library gets to read it: every chunk except the ancillary ones
// that decoding has no use for (all but tRNS), so that a malformed, empty, duplicated or
// unknown one never fails a picture that is otherwise sound. The signature, the first
// chunk, critical chunks, tRNS and everything from the first to the last image data chunk
// pass unchanged, so the library still judges them as strictly as before; so does
// whatever cannot be walked as whole chunks (a truncated chunk, a length past 2^31 - 1, a
// type that is not four letters), which passes on from there to the end.
class PngChunkFilter {
 public:
  // `file` starts with the PNG signature and outlives the filter.
  explicit PngChunkFilter(std::span<const std::uint8_t> file);

  // Payload bytes of the image data (IDAT) chunks before IEND: all the compressed data
  // that the pixels can come from.
  std::uint64_t image_data_bytes() const { return image_data_bytes_; }
  // Bytes of the chunks left out, headers and checksums included.
  std::uint64_t skipped_bytes() const { return skipped_bytes_; }

  // Copies the next n bytes of the filtered file to `out`; false when it ends first.
  bool read(std::uint8_t* out, std::size_t n);

 private:
  struct Chunk {
    std::uint64_t offset;  // of its length field
    std::uint64_t length;  // payload bytes
    std::uint8_t type[4];
  };
  // The whole chunk at `offset`, or nothing when it cannot be walked past.
  bool chunk_at(std::uint64_t offset, Chunk& chunk) const;
  bool skippable(const Chunk& chunk) const;
  // Moves past the skippable chunks that start at pos_ and finds where the next chunk
  // boundary of the original file lies.
  void skip_from_boundary();

  std::span<const std::uint8_t> file_;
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
};

}  // namespace arvelin::image
