/*
 * Checks a NumPy array's type and layout and describes its memory to the library as pixels,
 * without copying. The result carries the buffer request along with the view, as the view points
 * into the array's memory.
 */
#include <cstdint>
#include <limits>

#include "binding.h"

namespace arvelin::python {

namespace {

PixelFormat formatOf(std::int64_t channels, std::int64_t sampleBytes) {
  const bool wide = sampleBytes == 2;
  switch (channels) {
    case 1:
      return wide ? PixelFormat::Grey16 : PixelFormat::Grey8;
    case 2:
      return wide ? PixelFormat::GreyAlpha16 : PixelFormat::GreyAlpha8;
    case 3:
      return wide ? PixelFormat::RGB16 : PixelFormat::RGB8;
    // Means four channels: holdPixels has refused counts outside 1 to 4.
    default:
      return wide ? PixelFormat::RGBA16 : PixelFormat::RGBA8;
  }
}

}  // namespace

HeldPixels holdPixels(const py::array& array) {
  const bool is8 = array.dtype().equal(py::dtype::of<std::uint8_t>());
  const bool is16 = array.dtype().equal(py::dtype::of<std::uint16_t>());
  if (!is8 && !is16) {
    throw py::type_error("pixels must be uint8 or uint16 in the machine's byte order");
  }
  HeldPixels h{array.request(), {}};
  const py::buffer_info& b = h.held;
  const std::int64_t channels = b.ndim == 3 ? b.shape[2] : 1;
  if ((b.ndim != 2 && b.ndim != 3) || channels < 1 || channels > 4) {
    throw py::value_error("pixels must be H x W or H x W x C with C from 1 to 4");
  }
  const std::int64_t height = b.shape[0];
  const std::int64_t width = b.shape[1];
  const std::int64_t sample = b.itemsize;
  const std::int64_t pixel = channels * sample;
  const std::int64_t rowStride = b.strides[0];
  // Samples of a row must follow one another; rows may be spaced, but only forwards.
  const bool packedRow = b.strides[1] == pixel && (b.ndim == 2 || b.strides[2] == sample);
  // Comparing the stride with the row's length also refuses negative strides and overlapping rows.
  if (!packedRow || rowStride < width * pixel || height < 1 || width < 1) {
    throw py::value_error("pixels must be a non-empty array whose rows are packed in C order");
  }
  // rowStride is at least 1 here, as width and pixel are, so the division is defined. Passing
  // means height * rowStride fits in int64, and so does the byte count below.
  if (height > std::numeric_limits<std::int64_t>::max() / rowStride) {
    throw py::value_error("pixels too large");
  }
  // The last row counts without its padding: two rows of three 8-bit RGB pixels, 16 bytes apart,
  // give 16 + 9 = 25. Counting 32 could run past the array's end.
  const auto bytes = static_cast<std::size_t>((height - 1) * rowStride + width * pixel);
  h.pixels.Width = width;
  h.pixels.Height = height;
  h.pixels.Stride = rowStride;
  h.pixels.Format = formatOf(channels, sample);
  h.pixels.Premultiplied = false;
  h.pixels.Pixels = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(b.ptr), bytes);
  return h;
}

}  // namespace arvelin::python
