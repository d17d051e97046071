#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

#include "arvelin/bitmap.h"
#include "bitmap/copy_and_clear.h"

namespace arvelin {

namespace {

constexpr std::int64_t kWordBits = 64;
constexpr std::int64_t kWordBytes = 8;
constexpr Word kTopBit = Word{1} << 63;

// Signed multiplication that wraps like two's complement instead of being undefined, so
// that the overflow test below can look at the wrapped product.
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Made at start-up: reporting that memory ran out must not need any.
const Error kOutOfMemory(ErrorCode::OutOfMemory, "out of memory");
const Error kNegativeSize(ErrorCode::InvalidArgument, "bitmap: negative size");

std::unique_ptr<Bitmap> refuse(Error* error, const Error& reason) {
  if (error != nullptr) *error = reason;
  return nullptr;
}

}  // namespace

void Bitmap::Put(std::int64_t x, std::int64_t y, bool value) {
  // Compared as unsigned so that negative positions fall outside as well.
  if (static_cast<std::uint64_t>(x) >= static_cast<std::uint64_t>(W) ||
      static_cast<std::uint64_t>(y) >= static_cast<std::uint64_t>(H)) {
    return;
  }
  Word& word = Map[static_cast<std::size_t>(y * Dy + x / kWordBits)];
  const Word mask = kTopBit >> (x % kWordBits);
  if (value) {
    word |= mask;
  } else {
    word &= ~mask;
  }
}

std::unique_ptr<Bitmap> NewBitmap(std::int64_t w, std::int64_t h, Error* error) {
  if (w < 0 || h < 0) return refuse(error, kNegativeSize);
  const std::int64_t dy = w == 0 ? 0 : (w - 1) / kWordBits + 1;
  const std::int64_t size = wrapping_mul(wrapping_mul(dy, h), kWordBytes);
  if (size < 0 || (dy != 0 && h != 0 && size / h / dy != kWordBytes)) {
    return refuse(error, kOutOfMemory);
  }
  // Even an empty bitmap keeps one word so that Map is never empty.
  const std::int64_t words = size == 0 ? 1 : size / kWordBytes;
  try {
    auto bm = std::make_unique<Bitmap>();
    bm->W = w;
    bm->H = h;
    bm->Dy = dy;
    bm->Map.assign(static_cast<std::size_t>(words), Word{0});
    return bm;
  } catch (const std::bad_alloc&) {
    return refuse(error, kOutOfMemory);
  } catch (const std::length_error&) {
    return refuse(error, kOutOfMemory);
  }
}

namespace detail {

std::unique_ptr<Bitmap> bm_dup(const Bitmap& bm) {
  auto dup = NewBitmap(bm.W, bm.H);
  if (!dup) {
    return nullptr;
  }
  for (std::int64_t y = 0; y < bm.H; ++y) {
    const auto row = static_cast<std::size_t>(y * bm.Dy);
    for (std::int64_t i = 0; i < bm.Dy; ++i) {
      dup->Map[row + static_cast<std::size_t>(i)] = bm.Map[row + static_cast<std::size_t>(i)];
    }
  }
  return dup;
}

}  // namespace detail

}  // namespace arvelin
