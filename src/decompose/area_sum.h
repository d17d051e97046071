#pragma once

// The signed area a boundary encloses, summed one step at a time. The sum is kept in two
// 64-bit words (a 128-bit two's-complement number), so that no bitmap the library can be
// handed overflows it, however far the partial sums stray before the path closes.

#include <cstdint>
#include <limits>

namespace arvelin::detail {

class AreaSum {
 public:
  AreaSum& operator+=(std::int64_t term) {
    const std::uint64_t before = low_;
    low_ += static_cast<std::uint64_t>(term);
    // The term's sign extension, plus the carry out of the low word.
    high_ += (term < 0 ? ~std::uint64_t{0} : 0) + (low_ < before ? 1 : 0);
    return *this;
  }

  // The sum, saturated at the largest 64-bit value above it; below the smallest it keeps
  // its low 64 bits.
  std::int64_t Saturated() const {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    const bool negative = (high_ >> 63) != 0;
    if (!negative && (high_ != 0 || low_ > kMax)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(low_);
  }

 private:
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

}  // namespace arvelin::detail
