#include "trace_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arvelin/dark_pixels.h"
#include "arvelin/sink.h"
#include "colour_branch.h"
#include "message_name.h"
#include "messages.h"
#include "os_services.h"
#include "output_rule.h"
#include "standard_streams.h"

namespace arvelin::tool {
namespace {

// The signatures the decoders choose by; the longest is 8 bytes.
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 2> kBmpSignature = {'B', 'M'};

bool startsLikeAnImage(const std::vector<std::uint8_t>& data) {
  return std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin()) ||
         std::equal(kBmpSignature.begin(), kBmpSignature.end(), data.begin());
}

// "8 GiB" where it is a whole number of them, else the bytes.
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  return std::to_string(bytes) + " bytes";
}

Error inputTooLong(const Printer& printer, std::uint64_t limit) {
  return Error(printer.Render("input exceeds %v, more than any image this program can decode",
                              sizeText(limit)));
}

// An open regular file read by position, so that a PNG file's decoder holds no more of
// it than its window. A failed read reads as readInput would report it.
class DescriptorSource final : public image::Source {
 public:
  DescriptorSource(int fd, const std::string& name, std::uint64_t size)
      : fd_(fd), name_(name), size_(size) {}

  std::uint64_t Size() const override { return size_; }

  std::string ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    while (!into.empty()) {
      int error = 0;
      const std::ptrdiff_t n = os::readAt(fd_, offset, into.data(), into.size(), error);
      if (n < 0) return "read " + detail::messageName(name_) + ": " + os::errorText(error);
      if (n == 0) {
        return "read " + detail::messageName(name_) + ": " + std::string(image::FileShortenedText);
      }
      offset += static_cast<std::uint64_t>(n);
      into = into.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
  const std::string& name_;
  std::uint64_t size_;
};

// Decodes `input` (the bytes of the file, or a source over it) and traces it in the
// monochrome branch or, with -C, in the colour branch.
template <typename Input>
Error decodeAndTrace(Input& input, std::vector<std::uint8_t>& data, const std::string& output,
                     const Config& config, const std::string& inputName, const Flags& flags,
                     const Printer& printer, FileProgress* progress) {
  if (flags.color) {
    image::DecodeResult decoded = image::Decode(input);
    // Bytes of the file that could not be held are the tool's own lack of memory.
    if (decoded.error.Is(image::EncodedImageNotHeld())) return outOfMemoryError();
    if (!decoded.ok()) {
      return Error(printer.Render("failed to decode image: %v", decoded.error.Message()));
    }
    // The encoded bytes are no longer needed; let a large input go before tracing.
    std::vector<std::uint8_t>().swap(data);
    return colorBranch(decoded.image, output, config, inputName, flags, printer, progress);
  }

  // Monochrome needs each pixel once, so the rows go straight into the bitmap.
  DarkBitmap dark = DecodeDarkBitmap(input, flags.blacklevel);
  if (dark.outOfMemory) return outOfMemoryError();
  if (dark.error) {
    return Error(printer.Render("failed to decode image: %v", dark.error.Message()));
  }
  std::vector<std::uint8_t>().swap(data);
  return traceAndRender(output, config, inputName, *dark.bitmap, NewRenderConf(), progress);
}

}  // namespace

Error readInput(int fd, const std::string& inputName, std::uint64_t limit, const Printer& printer,
                std::vector<std::uint8_t>& data) {
  const auto tooLong = [&] { return inputTooLong(printer, limit); };
  // A stream is read in pieces, so that the memory it takes never runs ahead of
  // its length (as a doubling buffer would) and one that turns out too long
  // costs no more than the limit. A file of known size is one piece with a byte
  // to spare, so that the read that finds the end needs no other.
  constexpr std::size_t kFirstPiece = std::size_t{1} << 16;
  constexpr std::size_t kLargestPiece = std::size_t{1} << 26;
  std::size_t firstPiece = kFirstPiece;
  if (const auto size = os::regularFileSize(fd); size && *size > 0) {
    if (*size > limit) return tooLong();
    firstPiece = static_cast<std::size_t>(*size) + 1;
  }
  std::vector<std::vector<std::uint8_t>> pieces;
  std::uint64_t total = 0;
  std::size_t filled = 0;  // of the last piece
  std::size_t next = kFirstPiece;
  for (;;) {
    if (pieces.empty() || filled == pieces.back().size()) {
      // One byte past the limit tells a stream that is too long.
      const std::uint64_t room = limit + 1 - total;
      const std::size_t size = pieces.empty() ? firstPiece : next;
      pieces.emplace_back(static_cast<std::size_t>(std::min<std::uint64_t>(size, room)));
      if (pieces.size() > 1) next = std::min(next * 2, kLargestPiece);
      filled = 0;
    }
    std::vector<std::uint8_t>& piece = pieces.back();
    int readError = 0;
    const std::ptrdiff_t n =
        os::readSome(fd, piece.data() + filled, piece.size() - filled, readError);
    if (n < 0) {
      return Error("read " + detail::messageName(inputName) + ": " + os::errorText(readError));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    const bool hadSignature = total >= kPngSignature.size();
    total += static_cast<std::uint64_t>(n);
    if (total > limit) return tooLong();
    if (!hadSignature && total >= kPngSignature.size() &&
        pieces.front().size() >= kPngSignature.size() && !startsLikeAnImage(pieces.front())) {
      break;
    }
  }
  pieces.back().resize(filled);
  if (pieces.size() == 1) {
    data = std::move(pieces.front());
    return {};
  }
  data.clear();
  data.reserve(static_cast<std::size_t>(total));
  for (std::vector<std::uint8_t>& piece : pieces) {
    data.insert(data.end(), piece.begin(), piece.end());
    std::vector<std::uint8_t>().swap(piece);
  }
  return {};
}

Error traceFailure(const Printer& printer, const Error& libraryError) {
  return Error(printer.LibraryError(libraryError.Message()) + ": " +
               printer.Render("out of memory"));
}

Error traceFile(const std::string& output, const Config& config, const std::string& inputName,
                int in, const Flags& flags, FileProgress* progress) {
  const Printer printer = getPrinter();
  try {
    std::vector<std::uint8_t> data;
    // A regular file is read by position as the decoder needs it. Standard input is read
    // from where it stands, as is anything whose length is not known (a pipe, a device,
    // a file the system calls empty but that may have something to read).
    const auto size = in != os::kStandardInput ? os::regularFileSize(in) : std::nullopt;
    if (size && *size > 0) {
      if (*size > kMaxInputBytes) {
        return Error(printer.Render("failed to decode image: %v",
                                    inputTooLong(printer, kMaxInputBytes).Message()));
      }
      DescriptorSource file(in, inputName, *size);
      return decodeAndTrace(file, data, output, config, inputName, flags, printer, progress);
    }
    if (Error err = readInput(in, inputName, kMaxInputBytes, printer, data)) {
      return Error(printer.Render("failed to decode image: %v", err.Message()));
    }
    std::span<const std::uint8_t> bytes(data);
    return decodeAndTrace(bytes, data, output, config, inputName, flags, printer, progress);
  } catch (...) {
    // Standard input is processed outside any task, so nothing else would
    // catch this before the program ends.
    return errorOf(std::current_exception());
  }
}

Error traceAndRender(const std::string& output, const Config& config, const std::string& inputName,
                     const Bitmap& bm, const RenderConf& conf, FileProgress* progress) {
  const Printer printer = getPrinter();
  FileProgress::Share share = progress != nullptr ? progress->share() : FileProgress::Share{};
  const Config traceConfig = withProgress(config, share);
  TraceResult traced = Trace(bm, &traceConfig);
  if (traced.error) return traceFailure(printer, traced.error);

  if (writesToStdout(output, inputName)) {
    FdSink out(os::kStandardOutput);
    if (Error err = Render("svg", conf, out, traced.paths.head(), bm.W, bm.H)) {
      return Error(printer.LibraryError(err.Message()));
    }
    if (out.WriteError() != 0) return standardOutputError(out.WriteError());
    return {};
  }
  if (Error err =
          RenderFile("svg", conf, outputFile(output, inputName), traced.paths.head(), bm.W, bm.H)) {
    return Error(printer.LibraryError(err.Message()));
  }
  return {};
}

}  // namespace arvelin::tool
