#pragma once

// A small generator for the pictures and values tests make up: the same sequence on every
// machine and with every standard library.

#include <cstdint>

namespace arvelin {

class XorShift {
 public:
  explicit XorShift(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

  // 0 to n - 1, for n > 0.
  std::int64_t below(std::int64_t n) {
    return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n));
  }

 private:
  std::uint64_t state_;
};

}  // namespace arvelin
