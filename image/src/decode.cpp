#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <string>

#include "arvelin/image.h"
#include "row_decoders.h"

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

std::string DecodeRows(std::span<const std::uint8_t> data, RowSink& sink) {
  if (starts_with(data, kPngSignature)) {
    return DecodePngRows(data, sink);
  }
  // BMP rows are stored bottom up, often upside down of what is wanted; such files
  // are small next to their PNG equivalents, so the whole image is decoded first.
  DecodeResult decoded = Decode(data);
  if (!decoded.ok()) {
    return decoded.error;
  }
  const Image& img = decoded.image;
  try {
    Image header;
    header.kind = img.kind;
    header.Width = img.Width;
    header.Height = img.Height;
    header.Stride = img.Stride;
    header.Palette = img.Palette;
    sink.Start(header);
    HandOnRows(img, sink);
  } catch (const std::bad_alloc&) {
    return "bmp: out of memory";
  }
  return {};
}

void HandOnRows(const Image& img, RowSink& sink) {
  const auto stride = static_cast<std::size_t>(img.Stride);
  for (std::int64_t y = 0; y < img.Height; ++y) {
    std::copy_n(img.Pix.data() + static_cast<std::size_t>(y) * stride, stride, sink.RowBuffer(y));
    sink.RowDone(y);
  }
}

}  // namespace arvelin::image
