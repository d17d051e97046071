#include <algorithm>
#include <array>
#include <cstdint>

#include "arvelin/image.h"

namespace arvelin::image {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 2> kBmpSignature = {'B', 'M'};

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> data, const std::array<std::uint8_t, N>& sig) {
  return data.size() >= N && std::equal(sig.begin(), sig.end(), data.begin());
}

}  // namespace

DecodeResult Decode(std::span<const std::uint8_t> data) {
  if (starts_with(data, kPngSignature)) {
    return DecodePng(data);
  }
  if (starts_with(data, kBmpSignature)) {
    return DecodeBmp(data);
  }
  DecodeResult result;
  result.error = "image: unknown format";
  return result;
}

}  // namespace arvelin::image
