#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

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

// "8 GiB" where it is a whole number of them, else the bytes.
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  return std::to_string(bytes) + " bytes";
}

std::string tooLong() {
  return "input exceeds " + sizeText(MaxFileBytes) +
         ", more than any image this program can decode";
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, read in growing pieces up to one byte past the limit (which tells
// a file that is too long); the error text otherwise.
std::string readFile(const std::string& path, std::vector<std::uint8_t>& data) {
  errno = 0;
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    const int error = errno;
#ifdef _WIN32
    // Windows refuses to open a directory; POSIX systems open it and refuse the read.
    // Both are reported as the read's refusal, so the text is the same everywhere.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
      return "read " + path + ": " + std::strerror(EISDIR);
#endif
    return "open " + path + ": " + std::strerror(error);
  }
  // A file known to be too long is refused before a byte of it is read.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) &&
      std::filesystem::file_size(path, ec) > MaxFileBytes && !ec) {
    return tooLong();
  }
  constexpr std::size_t kFirstPiece = std::size_t{1} << 16;
  constexpr std::size_t kLargestPiece = std::size_t{1} << 26;
  std::size_t piece = kFirstPiece;
  std::size_t filled = 0;
  for (;;) {
    const std::uint64_t room = MaxFileBytes + 1 - filled;
    data.resize(filled + static_cast<std::size_t>(std::min<std::uint64_t>(piece, room)));
    errno = 0;
    const std::size_t n = std::fread(data.data() + filled, 1, data.size() - filled, file.get());
    filled += n;
    if (filled > MaxFileBytes) return tooLong();
    if (filled < data.size()) {
      if (std::ferror(file.get())) {
        return "read " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
      }
      break;  // the end of the file
    }
    piece = std::min(piece * 2, kLargestPiece);
  }
  data.resize(filled);
  return {};
}

}  // namespace

DecodeResult DecodeFile(const std::string& path) {
  std::vector<std::uint8_t> data;
  std::string error;
  try {
    error = readFile(path, data);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  if (!error.empty()) {
    DecodeResult result;
    result.error = std::move(error);
    return result;
  }
  return Decode(data);
}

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
