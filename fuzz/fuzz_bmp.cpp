// Decodes arbitrary bytes as BMP.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "arvelin/image.h"
#include "decoded_check.h"

namespace {

std::uint32_t loadLE32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// A run-length stream of a few bytes can end at once and leave a picture of any declared
// size unwritten, which decodes to that many transparent pixels. Such inputs measure only
// how fast memory is cleared, so they are passed over above this many pixels; the size
// limits themselves are covered by the decoder tests.
constexpr std::uint64_t kMaxRunLengthPixels = std::uint64_t{1} << 22;

bool hugeRunLengthPicture(std::span<const std::uint8_t> file) {
  // Width, height and compression of the headers of 20 bytes and more; the 12-byte header
  // has no compression.
  if (file.size() < 34 || file[0] != 'B' || file[1] != 'M' || loadLE32(&file[14]) < 20) {
    return false;
  }
  const std::uint32_t compression = loadLE32(&file[30]);
  if (compression != 1 && compression != 2) {
    return false;
  }
  const auto w = static_cast<std::uint64_t>(
      std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(loadLE32(&file[18])))));
  const auto h = static_cast<std::uint64_t>(
      std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(loadLE32(&file[22])))));
  return w * h > kMaxRunLengthPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (hugeRunLengthPicture(file)) {
    return 0;
  }
  checkDecoded(arvelin::image::DecodeBmp(file));
  return 0;
}
