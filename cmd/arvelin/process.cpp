#include "process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "arvelin/sink.h"
#include "color_layers.h"
#include "dark_bitmap.h"
#include "messages.h"
#include "output_rule.h"

namespace arvelin::tool {
namespace {

// The signatures the decoders choose by; the longest is 8 bytes.
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 2> kBmpSignature = {'B', 'M'};

bool startsLikeAnImage(const std::vector<std::uint8_t>& data) {
  return std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin()) ||
         std::equal(kBmpSignature.begin(), kBmpSignature.end(), data.begin());
}

// Reads everything up to the end of the stream. On a read error, returns the
// system's text naming the input. A stream whose first bytes start no image is
// left after them: the decoder refuses it all the same, and an endless one (a
// device, a pipe that is never closed) would otherwise fill memory or never end.
Error readAll(int fd, const std::string& inputName, std::vector<std::uint8_t>& data) {
  // A file of known size is read into one buffer with a byte to spare, so that the
  // read that finds the end needs no larger one.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  std::size_t used = data.size();
  bool checked = false;
  for (;;) {
    if (used == data.size()) data.resize(std::max(used + 65536, data.capacity()));
    ssize_t n = read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      data.resize(used);
      return Error("read " + inputName + ": " + std::strerror(err));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (!checked && used >= kPngSignature.size()) {
      checked = true;
      if (!startsLikeAnImage(data)) break;
    }
  }
  data.resize(used);
  return {};
}

}  // namespace

bool isDark(const image::Color16& c, double blacklevel) {
  if (c.a < 0x8000) return false;
  const double bound = (3 * blacklevel) * 65535;
  const double sum =
      (static_cast<double>(c.r) + static_cast<double>(c.g)) + static_cast<double>(c.b);
  return bound >= sum;
}

Error process(const std::string& output, const Config& config, const std::string& inputName, int in,
              const Flags& flags) {
  const Printer printer = getPrinter();
  try {
    std::vector<std::uint8_t> data;
    if (Error err = readAll(in, inputName, data)) {
      return Error(printer.Render("failed to decode image: %v", err.Message()));
    }
    if (flags.color) {
      image::DecodeResult decoded = image::Decode(data);
      if (!decoded.ok()) {
        return Error(printer.Render("failed to decode image: %v", decoded.error));
      }
      // The encoded bytes are no longer needed; let a large input go before tracing.
      std::vector<std::uint8_t>().swap(data);
      return colorBranch(decoded.image, output, config, inputName, flags, printer);
    }

    // Monochrome needs each pixel once, so the rows go straight into the bitmap.
    DarkBitmap dark = DecodeDarkBitmap(data, flags.blacklevel);
    if (dark.outOfMemory) return Error("out of memory");
    if (!dark.decodeError.empty()) {
      return Error(printer.Render("failed to decode image: %v", dark.decodeError));
    }
    std::vector<std::uint8_t>().swap(data);
    return traceAndRender(output, config, inputName, *dark.bitmap, NewRenderConf());
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::exception& e) {
    // Standard input is processed outside any task, so nothing else would
    // catch this before the program ends.
    return Error(e.what());
  }
}

Error traceAndRender(const std::string& output, const Config& config, const std::string& inputName,
                     const Bitmap& bm, const RenderConf& conf) {
  const Printer printer = getPrinter();
  TraceResult traced = Trace(bm, &config);
  if (traced.error) return Error(printer.LibraryError(traced.error.Message()));

  if (writesToStdout(output, inputName)) {
    FdSink out(STDOUT_FILENO);
    return Render("svg", conf, out, traced.paths.head(), bm.W, bm.H);
  }
  return RenderFile("svg", conf, outputFile(output, inputName), traced.paths.head(), bm.W, bm.H);
}

}  // namespace arvelin::tool
