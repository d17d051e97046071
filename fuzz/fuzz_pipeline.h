#pragma once

// Runs the whole per-image pipeline of the arvelin tool on arbitrary bytes: a few
// flag values from the front of the input, then the image file itself, read
// from an in-memory file and written to another one that is checked afterwards.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "cli.h"
#include "fuzz_input.h"
#include "run_command.h"
#include "run_context.h"
#include "trace_file.h"

namespace arvelin::fuzz {

// Larger images only make runs slow without reaching new code.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 16;
// Bytes of flag values in front of the image; all zero gives the default flags.
inline constexpr std::size_t kFlagBytes = 8;

inline std::uint32_t loadBE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint32_t loadLE32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// False when the header of a PNG or BMP claims more pixels than kMaxPixels. Both
// formats keep the size at a fixed place: a PNG must start with its IHDR chunk.
inline bool smallEnough(std::span<const std::uint8_t> file) {
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  if (file.size() >= 24 && file[0] == 0x89 && file[1] == 'P') {
    w = loadBE32(&file[16]);
    h = loadBE32(&file[20]);
  } else if (file.size() >= 26 && file[0] == 'B' && file[1] == 'M') {
    w = static_cast<std::uint32_t>(
        std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(loadLE32(&file[18])))));
    h = static_cast<std::uint32_t>(
        std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(loadLE32(&file[22])))));
  } else {
    return true;  // refused by the decoder anyway
  }
  return w <= kMaxPixels && h <= kMaxPixels && w * h <= kMaxPixels;
}

// An in-memory file, reused from run to run.
class MemFile {
 public:
  explicit MemFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
  }
  int fd() const { return fd_; }
  // A path that reopens this file, for code that wants a name.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  void reset(std::span<const std::uint8_t> bytes) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    if (lseek(fd_, 0, SEEK_SET) != 0) std::abort();
  }

  std::string read() const {
    std::string text;
    char buf[65536];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n < 0) std::abort();
      if (n == 0) return text;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int fd_;
};

inline std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

inline int runPipeline(const std::uint8_t* data, std::size_t size, bool color) {
  static MemFile input("fuzz-input");
  static MemFile output("fuzz-output");

  FuzzInput in(data, size);
  tool::Flags flags;
  flags.color = color;
  // Offsets from the defaults, so that a zero prefix means the plain command line.
  flags.turdsize = 2 + in.take<std::int8_t>();
  flags.turnpolicy = 4 + in.take<std::int8_t>() % 6;
  flags.blacklevel = 0.5 + in.take<std::int8_t>() / 64.0;
  flags.alphamax = 1.0 + in.take<std::int8_t>() / 32.0;
  flags.opttolerance = 0.2 + in.take<std::int8_t>() / 100.0;
  flags.bgDilation = -1 + in.take<std::int8_t>();
  const auto bits = in.take<std::uint8_t>();
  flags.forceBlack = (bits & 1) != 0;
  flags.noOpticurve = (bits & 2) != 0;
  in.take<std::uint8_t>();  // reserved, keeps the image at a fixed offset

  const std::span<const std::uint8_t> file = in.rest();
  if (!smallEnough(file)) return -1;  // not added to the corpus
  input.reset(file);
  output.reset({});

  const tool::RunContext run = tool::makeRunContext(flags, tool::getPrinter());
  const Error err = tool::traceFile(run, output.path(), "fuzz.png", input.fd());
  const std::string svg = output.read();
  if (err) {
    // Failures are reported before anything is written.
    if (err.Message().empty() || !svg.empty()) __builtin_trap();
    return 0;
  }
  // A success is one whole document with balanced groups.
  if (!svg.starts_with("<?xml") || !svg.ends_with("</svg>\n") || count(svg, "<svg") != 1 ||
      count(svg, "<g") != count(svg, "</g>") || count(svg, "<path") != count(svg, "/>")) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace arvelin::fuzz
