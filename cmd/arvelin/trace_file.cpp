#include "trace_file.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arvelin/sink.h"
#include "messages.h"
#include "os_services.h"
#include "output/message_name.h"
#include "output_rule.h"
#include "standard_streams.h"

namespace arvelin::tool {
namespace {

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

// The report of a picture that could not be read: memory that could not hold it at all,
// or the decoder's words.
Error decodeFailure(const Printer& printer, const Error& err) {
  if (err.Is(PictureOutOfMemory())) return outOfMemoryError();
  return Error(err.Code(), printer.Render("failed to decode image: %v", err.Message()));
}

// The picture as the tool reports a failure to decode it.
Result<DecodedPicture> decoded(const Printer& printer, Result<DecodedPicture> picture) {
  if (!picture) return decodeFailure(printer, picture.error());
  return picture;
}

// Reads the picture from the open descriptor `in` as the run's mode needs it. A regular
// file is read by position as the decoder needs it. Standard input is read from where it
// stands, as is anything whose length is not known (a pipe, a device, a file the system
// calls empty but that may have something to read); its encoded bytes are let go on
// return, before the trace.
Result<DecodedPicture> readPicture(const RunContext& run, int in, const std::string& inputName,
                                   FileProgress::Share& share) {
  const Printer& printer = run.printer;
  const Options options = withProgress(run.options, share);
  const auto size = in != os::kStandardInput ? os::regularFileSize(in) : std::nullopt;
  if (size && *size > 0) {
    if (*size > kMaxInputBytes) {
      return Error(printer.Render("failed to decode image: %v",
                                  inputTooLong(printer, kMaxInputBytes).Message()));
    }
    DescriptorSource file(in, inputName, *size);
    return decoded(printer, DecodeForTrace(file, options));
  }
  std::vector<std::uint8_t> data;
  if (Error err = readInput(in, inputName, kMaxInputBytes, printer, data)) {
    return Error(err.Code(), printer.Render("failed to decode image: %v", err.Message()));
  }
  return decoded(printer, DecodeForTrace(std::span<const std::uint8_t>(data), options));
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
  // The first bytes are judged as they arrive: a stream whose header the decoders refuse
  // is refused then, not after the rest of it (which may never end) has been read.
  bool judging = true;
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
      return Error(ErrorCode::Io,
                   "read " + detail::messageName(inputName) + ": " + os::errorText(readError));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    total += static_cast<std::uint64_t>(n);
    if (judging) {
      const std::size_t head = pieces.size() == 1 ? filled : pieces.front().size();
      if (Error err = image::HeaderError(std::span(pieces.front()).first(head))) return err;
      judging = pieces.size() == 1 && head < image::HeaderBytes;
    }
    if (total > limit) return tooLong();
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

Error traceFile(const RunContext& run, const std::string& output, const std::string& inputName,
                int in, FileProgress* progress) {
  try {
    // The decode and the trace each report their part of the file's progress.
    const double decoding = DecodeShare(run.options.Mode);
    FileProgress::Share decodeShare =
        progress != nullptr ? progress->share(decoding) : FileProgress::Share{};
    FileProgress::Share traceShare =
        progress != nullptr ? progress->share(1 - decoding) : FileProgress::Share{};
    Result<DecodedPicture> picture = readPicture(run, in, inputName, decodeShare);
    if (!picture) return picture.error();
    return traceAndWrite(run, std::move(picture).value(), output, inputName, &traceShare);
  } catch (...) {
    // Standard input is processed outside any task, so nothing else would
    // catch this before the program ends.
    return errorOf(std::current_exception());
  }
}

Error traceAndWrite(const RunContext& run, DecodedPicture picture, const std::string& output,
                    const std::string& inputName, FileProgress::Share* progress) {
  FileProgress::Share none;
  FileProgress::Share& share = progress != nullptr ? *progress : none;
  const Result<Drawing> drawing = TraceImage(std::move(picture), withProgress(run.options, share));
  // The front door's failures are final texts, in the run's language.
  if (!drawing) {
    return Error(drawing.error().Code(), run.printer.LibraryError(drawing.error().Message()));
  }
  return writeDocument(run, output, inputName, drawing.value());
}

Error writeDocument(const RunContext& run, const std::string& output, const std::string& inputName,
                    const Drawing& drawing) {
  if (writesToStdout(output, inputName)) {
    FdSink out(os::kStandardOutput);
    if (Error err = WriteSvg(drawing, out)) {
      return Error(err.Code(), run.printer.LibraryError(err.Message()));
    }
    if (out.WriteError() != 0) return standardOutputError(out.WriteError());
    return {};
  }
  // Not ErrorCode::Io: that marks a failure to read the input, named by its text.
  if (Error err = WriteSvgFile(drawing, outputFile(output, inputName))) {
    return Error(run.printer.LibraryError(err.Message()));
  }
  return {};
}

}  // namespace arvelin::tool
