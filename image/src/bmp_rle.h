#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace arvelin::image {

// Receives the pixels that a run-length coded stream writes, run by run, in stream order.
class RleTarget {
 public:
  virtual ~RleTarget() = default;
  // Pixels x to x + n - 1 of stored row y (row 0 is the picture's bottom row) get the
  // palette indices at `indices`.
  virtual void put(std::uint64_t x, std::uint64_t y, const std::uint8_t* indices,
                   std::uint64_t n) = 0;
};

struct RleOutcome {
  std::string error;          // the decoder's text; empty when the stream is sound
  std::uint64_t written = 0;  // pixels of the picture written, each at most once
};

// Where the writes to one stored row begin in a stream. The stream only ever moves on to
// later rows and, within a row, to later columns, so each row's writes are one stretch of it.
struct RleRowStart {
  std::uint64_t y = 0;    // the stored row
  std::uint64_t x = 0;    // its column where the stretch begins
  std::uint64_t pos = 0;  // the stream offset of the stretch's first code
};

// Walks a bottom-up RLE8 (bpp 8) or RLE4 (bpp 4) stream over a width x height picture,
// handing the written pixels to `target` (none: only check the stream and count them). The
// stream must end with its end-of-bitmap mark. A run may end inside the row's padding (the
// width rounded up to 4 pixels for RLE8, to 8 for RLE4) and is cut at the row's end, but may
// not pass it; deltas may not pass the end of a row, and nothing may pass the last row.
// With `rows`, it gains the start of every stored row that gets pixels, bottom row first;
// it may throw std::bad_alloc then.
RleOutcome walk_rle(std::span<const std::uint8_t> stream, unsigned bpp, std::uint64_t width,
                    std::uint64_t height, RleTarget* target,
                    std::vector<RleRowStart>* rows = nullptr);

// Hands `target` the pixels of the one stored row that `start` (from walk_rle over the
// same sound stream) begins, as walk_rle would, so that rows can be produced in any order.
void replay_rle_row(std::span<const std::uint8_t> stream, unsigned bpp, std::uint64_t width,
                    std::uint64_t height, const RleRowStart& start, RleTarget& target);

}  // namespace arvelin::image
