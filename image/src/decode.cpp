#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "arvelin/image.h"
#include "row_decoders.h"

namespace arvelin::image {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 2> kBmpSignature = {'B', 'M'};
static_assert(kPngSignature.size() == SignatureBytes && kBmpSignature.size() <= SignatureBytes);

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

// A file too long to hold any image the decoders accept counts as no image.
Error tooLong() {
  return Error(ErrorCode::Decode, "input exceeds " + sizeText(MaxFileBytes) +
                                      ", more than any image this program can decode");
}

// Made at start-up, while there is memory to make them.
const Error kEncodedImageNotHeld(ErrorCode::OutOfMemory, "out of memory");

Error unknownFormat() {
  return Error(ErrorCode::Decode, "image: unknown format");
}

// A source's reason for a failed read, as the decode's error.
Error readError(std::string reason) {
  if (reason.empty()) return {};
  return Error(ErrorCode::Io, std::move(reason));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string openFailure(const std::string& path, int error) {
#ifdef _WIN32
  // Windows refuses to open a directory; POSIX systems open it and refuse the read.
  // Both are reported as the read's refusal, so the text is the same everywhere.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "read " + path + ": " + std::strerror(EISDIR);
#endif
  return "open " + path + ": " + std::strerror(error);
}

std::string readFailure(const std::string& path, int error) {
  return "read " + path + ": " + std::strerror(error != 0 ? error : EIO);
}

int seekTo(std::FILE* file, std::uint64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), whence);
#else
  return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

// The length of an open file, found by seeking to its end; nothing where it cannot seek.
std::optional<std::uint64_t> lengthOf(std::FILE* file) {
  if (seekTo(file, 0, SEEK_END) != 0) return std::nullopt;
#ifdef _WIN32
  const __int64 end = _ftelli64(file);
#else
  const off_t end = ftello(file);
#endif
  if (end < 0 || seekTo(file, 0, SEEK_SET) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

// An open regular file of known length, read by position.
class FileSource final : public Source {
 public:
  FileSource(std::FILE* file, const std::string& path, std::uint64_t size)
      : file_(file), path_(path), size_(size) {}

  std::uint64_t Size() const override { return size_; }

  std::string ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    errno = 0;
    if (offset != position_) {
      if (seekTo(file_, offset, SEEK_SET) != 0) return readFailure(path_, errno);
      position_ = offset;
    }
    const std::size_t n = std::fread(into.data(), 1, into.size(), file_);
    position_ += n;
    if (n == into.size()) return {};
    if (std::ferror(file_)) return readFailure(path_, errno);
    return "read " + path_ + ": " + std::string(FileShortenedText);
  }

 private:
  std::FILE* file_;
  const std::string& path_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// The whole file, read in growing pieces up to one byte past the limit (which tells
// a file that is too long); the error text otherwise.
Error readFile(std::FILE* file, const std::string& path, std::vector<std::uint8_t>& data) {
  constexpr std::size_t kFirstPiece = std::size_t{1} << 16;
  constexpr std::size_t kLargestPiece = std::size_t{1} << 26;
  std::size_t piece = kFirstPiece;
  std::size_t filled = 0;
  for (;;) {
    const std::uint64_t room = MaxFileBytes + 1 - filled;
    data.resize(filled + static_cast<std::size_t>(std::min<std::uint64_t>(piece, room)));
    errno = 0;
    const std::size_t n = std::fread(data.data() + filled, 1, data.size() - filled, file);
    filled += n;
    if (std::uint64_t{filled} > MaxFileBytes) return tooLong();
    if (filled < data.size()) {
      if (std::ferror(file)) return readError(readFailure(path, errno));
      break;  // the end of the file
    }
    piece = std::min(piece * 2, kLargestPiece);
  }
  data.resize(filled);
  return {};
}

// A BMP file whole, from its source: its rows are stored bottom-up, and its variants
// (compressed runs, an embedded PNG) are decoded from the whole file; such files are small
// next to their PNG equivalents. Fails with "out of memory" when the bytes cannot be held.
Error holdWhole(Source& source, std::vector<std::uint8_t>& data) {
  try {
    data.resize(static_cast<std::size_t>(source.Size()));
  } catch (const std::bad_alloc&) {
    return kEncodedImageNotHeld;
  } catch (const std::length_error&) {  // longer than any vector can be
    return kEncodedImageNotHeld;
  }
  return readError(source.ReadAt(0, data));
}

// The first bytes of a source, as many as it has up to a PNG signature's length.
Error readHead(Source& source, std::array<std::uint8_t, kPngSignature.size()>& head,
               std::span<const std::uint8_t>& start) {
  const auto known = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), source.Size()));
  start = std::span<const std::uint8_t>(head.data(), known);
  if (known == 0) return {};
  return readError(source.ReadAt(0, std::span(head).first(known)));
}

}  // namespace

const Error& EncodedImageNotHeld() {
  return kEncodedImageNotHeld;
}

DecodeResult DecodeFile(const std::string& path) {
  DecodeResult result;
  try {
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
      result.error = readError(openFailure(path, errno));
      return result;
    }
    // Every read asks for a window or a large piece at once; a buffer of the C library's
    // would only add a copy.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      if (const auto size = lengthOf(file.get()); size && *size > 0) {
        // A file known to be too long is refused before a byte of it is read.
        if (*size > MaxFileBytes) {
          result.error = tooLong();
          return result;
        }
        FileSource source(file.get(), path, *size);
        return Decode(source);
      }
    }
    // A pipe, a device, or a file that does not tell its length: read whole.
    std::vector<std::uint8_t> data;
    result.error = readFile(file.get(), path, data);
    if (result.ok()) {
      return Decode(data);
    }
  } catch (const std::bad_alloc&) {
    result.error = kEncodedImageNotHeld;
  }
  return result;
}

bool StartsLikeImage(std::span<const std::uint8_t> head) {
  return starts_with(head, kPngSignature) || starts_with(head, kBmpSignature);
}

Error HeaderError(std::span<const std::uint8_t> head) {
  head = head.first(std::min(head.size(), HeaderBytes));
  if (starts_with(head, kPngSignature)) {
    return PngHeaderError(head);
  }
  if (starts_with(head, kBmpSignature)) {
    return BmpHeaderError(head);
  }
  if (head.size() >= SignatureBytes) {
    return unknownFormat();
  }
  return {};
}

DecodeResult Decode(std::span<const std::uint8_t> data) {
  if (starts_with(data, kPngSignature)) {
    return DecodePng(data);
  }
  if (starts_with(data, kBmpSignature)) {
    return DecodeBmp(data);
  }
  DecodeResult result;
  result.error = unknownFormat();
  return result;
}

DecodeResult Decode(Source& source) {
  DecodeResult result;
  std::array<std::uint8_t, kPngSignature.size()> head{};
  std::span<const std::uint8_t> start;
  result.error = readHead(source, head, start);
  if (!result.ok()) {
    return result;
  }
  if (starts_with(start, kPngSignature)) {
    return DecodePngSource(source);
  }
  if (starts_with(start, kBmpSignature)) {
    std::vector<std::uint8_t> data;
    result.error = holdWhole(source, data);
    if (!result.ok()) {
      return result;
    }
    return DecodeBmp(data);
  }
  result.error = unknownFormat();
  return result;
}

Error DecodeRows(std::span<const std::uint8_t> data, RowSink& sink) {
  if (starts_with(data, kPngSignature)) {
    SpanSource source(data);
    return DecodePngRows(source, sink);
  }
  if (starts_with(data, kBmpSignature)) {
    return DecodeBmpRows(data, sink);
  }
  return unknownFormat();
}

Error DecodeRows(Source& source, RowSink& sink) {
  std::array<std::uint8_t, kPngSignature.size()> head{};
  std::span<const std::uint8_t> start;
  if (Error error = readHead(source, head, start)) {
    return error;
  }
  if (starts_with(start, kPngSignature)) {
    return DecodePngRows(source, sink);
  }
  if (starts_with(start, kBmpSignature)) {
    std::vector<std::uint8_t> data;
    if (Error error = holdWhole(source, data)) {
      return error;
    }
    return DecodeBmpRows(data, sink);
  }
  return unknownFormat();
}

void HandOnRows(const Image& img, RowSink& sink) {
  const auto stride = static_cast<std::size_t>(img.Stride);
  for (std::int64_t y = 0; y < img.Height; ++y) {
    std::copy_n(img.Pix.data() + static_cast<std::size_t>(y) * stride, stride, sink.RowBuffer(y));
    sink.RowDone(y);
  }
}

}  // namespace arvelin::image
