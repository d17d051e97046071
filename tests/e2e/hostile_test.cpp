// Hostile and huge inputs against the real program: every run ends with a clear
// error or a whole document, never a crash or a hang, and the other files of
// the same run are still processed. Speed and memory of these inputs are
// measured by bench/hostile.py, not here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/run_arvelin.h"

namespace arvelin::testing {
namespace {

// ---- image files, built in memory ----

void be32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}
void le16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& s, std::uint32_t v) {
  le16(s, v & 0xffff);
  le16(s, v >> 16);
}

void chunk(std::string& png, std::string_view type, std::string_view data) {
  be32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type) + std::string(data);
  png += body;
  be32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                             static_cast<uInt>(body.size()))));
}

std::string pngStart(std::uint32_t w, std::uint32_t h, int depth, int colorType) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr += {static_cast<char>(depth), static_cast<char>(colorType), 0, 0, 0};
  chunk(png, "IHDR", ihdr);
  return png;
}

// Compresses a stream handed over piece by piece, so that an image far larger
// than its file never exists in memory as a whole.
class Deflater {
 public:
  Deflater() {
    if (deflateInit(&z_, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void add(std::string_view bytes, int flush = Z_NO_FLUSH) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    do {
      char buf[1 << 16];
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, flush);
      out_.append(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  std::string finish() {
    add({}, Z_FINISH);
    return std::move(out_);
  }

 private:
  z_stream z_{};
  std::string out_;
};

// Fills the packed samples of row y (without the filter byte).
using RowFn = std::function<void(std::uint32_t y, std::string& row)>;

std::string png(std::uint32_t w, std::uint32_t h, int depth, int colorType, const RowFn& rowFn) {
  const int channels = colorType == 2 ? 3 : colorType == 6 ? 4 : colorType == 4 ? 2 : 1;
  const std::size_t stride = (std::size_t{w} * channels * depth + 7) / 8;
  Deflater z;
  std::string row;
  for (std::uint32_t y = 0; y < h; ++y) {
    row.assign(stride + 1, '\0');  // filter type 0
    std::string samples(stride, '\0');
    rowFn(y, samples);
    row.replace(1, stride, samples);
    z.add(row);
  }
  std::string file = pngStart(w, h, depth, colorType);
  chunk(file, "IDAT", z.finish());
  chunk(file, "IEND", "");
  return file;
}

// A PNG whose header claims the size but whose data holds a few rows at most.
std::string pngClaiming(std::uint32_t w, std::uint32_t h, int depth) {
  Deflater z;
  z.add(std::string(64, '\0'));
  std::string file = pngStart(w, h, depth, 0);
  chunk(file, "IDAT", z.finish());
  chunk(file, "IEND", "");
  return file;
}

// A 1-bit grey image: 0 is black. black(x, y) picks the black pixels.
std::string bilevelPng(std::uint32_t w, std::uint32_t h,
                       const std::function<bool(std::uint32_t, std::uint32_t)>& black) {
  return png(w, h, 1, 0, [&](std::uint32_t y, std::string& row) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!black(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
  });
}

std::string bmpHeader(std::int32_t w, std::int32_t h, int bpp, std::uint32_t pixelBytes) {
  const std::uint32_t paletteBytes = bpp <= 8 ? (4u << bpp) : 0;
  const std::uint32_t offset = 54 + paletteBytes;
  std::string file = "BM";
  le32(file, offset + pixelBytes);
  le32(file, 0);
  le32(file, offset);
  le32(file, 40);
  le32(file, static_cast<std::uint32_t>(w));
  le32(file, static_cast<std::uint32_t>(h));
  le16(file, 1);
  le16(file, static_cast<std::uint32_t>(bpp));
  for (std::uint32_t v : {0u, pixelBytes, 2835u, 2835u, 0u, 0u}) le32(file, v);
  for (std::uint32_t i = 0; i < paletteBytes / 4; ++i) le32(file, i * 0x010101u);
  return file;
}

// A 24-bit BMP, bottom-up; black(x, y) counts y from the top.
std::string bmp24(std::int32_t w, std::int32_t h,
                  const std::function<bool(std::int32_t, std::int32_t)>& black) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
  std::string file = bmpHeader(w, h, 24, stride * static_cast<std::uint32_t>(h));
  for (std::int32_t y = h - 1; y >= 0; --y) {
    std::string row(stride, '\0');
    for (std::int32_t x = 0; x < w; ++x) {
      row.replace(static_cast<std::size_t>(x) * 3, 3, 3, black(x, y) ? '\0' : '\xff');
    }
    file += row;
  }
  return file;
}

// ---- running and checking ----

RunResult arvelin(std::vector<std::string> args, const fs::path& cwd) {
  RunOptions opt;
  opt.args = std::move(args);
  opt.cwd = cwd;
  return runArvelin(opt);
}

std::string errorReport(const std::string& message) {
  static const std::string usage = [] {
    RunOptions opt;
    opt.args = {"--help"};
    const std::string help = runArvelin(opt).out;
    return help.substr(help.find("Usage:"));
  }();
  return "Error: " + message + "\n" + usage + "\n";
}

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A whole document of the given page size.
::testing::AssertionResult isDocument(const std::string& svg, std::int64_t w, std::int64_t h) {
  const std::string size =
      "width=\"" + std::to_string(w) + "px\" height=\"" + std::to_string(h) + "px\"";
  if (!svg.starts_with("<?xml") || !svg.ends_with("</svg>\n") || count(svg, "<svg") != 1 ||
      svg.find(size) == std::string::npos || count(svg, "<g") != count(svg, "</g>")) {
    return ::testing::AssertionFailure()
           << "not a whole " << w << "x" << h << " document: " << svg.substr(0, 600);
  }
  return ::testing::AssertionSuccess();
}

const std::string kSquare = bmp24(
    16, 16, [](std::int32_t x, std::int32_t y) { return x >= 4 && x < 12 && y >= 4 && y < 12; });

TEST(Hostile, HeadersClaimingHugeImagesAreRefusedBeforeAllocating) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"huge.png", pngClaiming(100000, 100000, 8), "png: image too large"},
      {"huge.bmp", bmpHeader(100000, 100000, 24, 0), "bmp: image too large"},
      // Within the pixel budget, but the file is far too short to hold the pixels.
      {"claims.png", pngClaiming(65535, 65535, 1), "png: not enough image data"},
      {"claims.bmp", bmpHeader(60000, -60000, 8, 0), "bmp: truncated pixel data"},
  };
  TempDir dir;
  writeFile(dir / "good.bmp", kSquare);
  std::vector<std::string> all;
  for (const Case& c : cases) {
    writeFile(dir / c.name, c.bytes);
    const RunResult r = arvelin({c.name}, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, errorReport("failed to decode image: " + c.message)) << c.name;
    EXPECT_FALSE(fs::exists(dir / (fs::path(c.name).stem().string() + ".svg"))) << c.name;
    all.push_back(c.name);
  }
  all.push_back("good.bmp");
  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-C"}}) {
    fs::remove(dir / "good.svg");
    std::vector<std::string> args = flags;
    args.insert(args.end(), all.begin(), all.end());
    const RunResult r = arvelin(args, dir.path());
    EXPECT_EQ(r.status, 1);
    // A word on the inputs that share their output, then every failure, each
    // naming its file, in the order given.
    std::string reports =
        "warning: huge.png, huge.bmp share the output huge.svg; the document of the last one is "
        "kept\n"
        "warning: claims.png, claims.bmp share the output claims.svg; the document of the last one "
        "is kept\n";
    for (const Case& c : cases) {
      reports += "Error: " + c.name + ": failed to decode image: " + c.message + "\n";
    }
    EXPECT_TRUE(r.err.starts_with(reports + "Usage:")) << reports << "\n" << r.err;
    EXPECT_TRUE(isDocument(readFile(dir / "good.svg"), 16, 16));
  }
}

TEST(Hostile, OnePixelThinImagesGiveWholeDocuments) {
  // Fifty black runs of 5000 pixels along a line of a million.
  const auto black = [](std::uint32_t i) { return i % 20000 < 5000; };
  struct Case {
    std::uint32_t w;
    std::uint32_t h;
  };
  TempDir dir;
  for (const Case c : {Case{1, 1000000}, Case{1000000, 1}}) {
    writeFile(dir / "thin.png", bilevelPng(c.w, c.h, [&](std::uint32_t x, std::uint32_t y) {
                return black(c.w == 1 ? y : x);
              }));
    const RunResult mono = arvelin({"-o", "-", "thin.png"}, dir.path());
    ASSERT_EQ(mono.status, 0) << mono.err;
    EXPECT_TRUE(isDocument(mono.out, c.w, c.h));
    EXPECT_EQ(count(mono.out, "<path"), 50u);

    const RunResult color = arvelin({"-C", "-o", "-", "thin.png"}, dir.path());
    ASSERT_EQ(color.status, 0) << color.err;
    EXPECT_TRUE(isDocument(color.out, c.w, c.h));
  }
}

TEST(Hostile, ADecompressionBombIsTracedWithinTheDecoderBudget) {
  // 64 megapixels from a few kilobytes; the decoder refuses what its pixel
  // budget cannot hold, and traces the rest like any image.
  TempDir dir;
  const std::string bomb =
      bilevelPng(8192, 8192, [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_LT(bomb.size(), 8192u * 8192u / 2000u);
  writeFile(dir / "bomb.png", bomb);
  // One square in monochrome; in colour the square of each of the silhouette,
  // base and black layers.
  for (const auto& [flag, paths] : {std::pair{"-n", 1u}, std::pair{"-C", 3u}}) {
    const RunResult r = arvelin({flag, "-o", "-", "bomb.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(isDocument(r.out, 8192, 8192)) << flag;
    EXPECT_EQ(count(r.out, "<path"), paths) << flag;
  }
}

TEST(Hostile, ALargeAllBlackImageIsOneSquare) {
  TempDir dir;
  writeFile(dir / "black.png",
            bilevelPng(10000, 10000, [](std::uint32_t, std::uint32_t) { return true; }));
  const RunResult r = arvelin({"black.png"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = readFile(dir / "black.svg");
  EXPECT_TRUE(isDocument(svg, 10000, 10000));
  EXPECT_EQ(count(svg, "<path"), 1u);
}

TEST(Hostile, ACheckerboardOfSinglePixels) {
  // The turn policy decides whether diagonal neighbours join; apart, every
  // pixel is a speck of area 1.
  constexpr std::uint32_t n = 256;
  TempDir dir;
  writeFile(dir / "checker.png",
            bilevelPng(n, n, [](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 == 0; }));
  struct Case {
    std::vector<std::string> flags;
    std::optional<std::size_t> paths;  // absent: only a whole document is asked for
  };
  const std::vector<Case> cases = {
      {{"-z", "1", "-t", "0"}, n * n / 2},  // every black pixel on its own
      {{"-z", "1"}, 0},                     // every speck dropped: an empty drawing
      {{}, std::nullopt},
      {{"-z", "0"}, std::nullopt},
      {{"-C"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-o", "-", "checker.png"});
    const RunResult r = arvelin(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(isDocument(r.out, n, n)) << ::testing::PrintToString(c.flags);
    if (c.paths) {
      EXPECT_EQ(count(r.out, "<path"), *c.paths) << ::testing::PrintToString(c.flags);
    }
  }
  // The colour branch on a full-size board: its closing merges the board.
  writeFile(dir / "big.png", bilevelPng(2000, 2000, [](std::uint32_t x, std::uint32_t y) {
              return (x + y) % 2 == 0;
            }));
  const RunResult r = arvelin({"-C", "-o", "-", "big.png"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(isDocument(r.out, 2000, 2000));
}

TEST(Hostile, DeeplyNestedRings) {
  // 300 one-pixel rings one inside the other: 600 levels of outlines and holes.
  constexpr std::uint32_t levels = 300;
  constexpr std::uint32_t size = 4 * levels + 3;
  const auto ring = [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t d = std::min({x, y, size - 1 - x, size - 1 - y});
    return d % 2 == 1;
  };
  TempDir dir;
  writeFile(dir / "rings.png", bilevelPng(size, size, ring));
  const RunResult mono = arvelin({"-o", "-", "rings.png"}, dir.path());
  ASSERT_EQ(mono.status, 0) << mono.err;
  EXPECT_TRUE(isDocument(mono.out, size, size));
  // Each ring is one element: its outline with its hole.
  EXPECT_EQ(count(mono.out, "<path"), levels);

  const RunResult color = arvelin({"-C", "-o", "-", "rings.png"}, dir.path());
  ASSERT_EQ(color.status, 0) << color.err;
  EXPECT_TRUE(isDocument(color.out, size, size));
}

TEST(Hostile, StandardInputClosedEmptyOrCutShort) {
  const std::string good = kSquare;
  struct Case {
    Stdin in;
    std::string input;
    int status;
    std::string errStart;
  };
  const std::vector<Case> cases = {
      {Stdin::Closed, "", 0, ""},  // nothing to read: the help screen
      {Stdin::Pipe, "", 1, "Error: failed to decode image: image: unknown format\n"},
      {Stdin::Pipe, good.substr(0, 60), 1, "Error: failed to decode image: bmp: truncated "},
      {Stdin::Pipe, bilevelPng(64, 64, [](auto x, auto) { return x < 9; }).substr(0, 70), 1,
       "Error: failed to decode image: png: "},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-C"}}) {
      RunOptions opt;
      opt.args = flags;
      opt.in = c.in;
      opt.input = c.input;
      const RunResult r = runArvelin(opt);
      EXPECT_EQ(r.status, c.status) << c.input.size();
      EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
      if (c.status == 0) {
        EXPECT_TRUE(r.out.starts_with("Arvelin is")) << r.out;
      } else {
        EXPECT_EQ(r.out, "");
      }
    }
  }
}

TEST(Hostile, OutputsThatCannotBeCreatedFailAlone) {
  TempDir dir;
  writeFile(dir / "a.bmp", kSquare);
  writeFile(dir / "plain", "a regular file");
  // Even root cannot create a file under a regular file or in /proc.
  for (const std::string out : {"plain/x.svg", "missing/x.svg", "/proc/x.svg"}) {
    for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-C"}}) {
      std::vector<std::string> args = flags;
      args.insert(args.end(), {"-o", out, "a.bmp"});
      const RunResult r = arvelin(args, dir.path());
      EXPECT_EQ(r.status, 1) << out;
      const std::string reason =
          out.starts_with("plain") ? "Not a directory" : "No such file or directory";
      EXPECT_EQ(r.err, errorReport("open " + out + ": " + reason)) << out;
    }
  }
  // Among several files, the one whose document cannot be written fails alone.
  for (const std::string name : {"b", "c", "d"}) writeFile(dir / (name + ".bmp"), kSquare);
  fs::create_directory(dir / "c.svg");
  const RunResult r = arvelin({"b.bmp", "c.bmp", "d.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errorReport("c.bmp: open c.svg: Is a directory"));
  EXPECT_TRUE(isDocument(readFile(dir / "b.svg"), 16, 16));
  EXPECT_TRUE(isDocument(readFile(dir / "d.svg"), 16, 16));
}

TEST(Hostile, InputsSharingAnOutputNameAreWrittenOneAfterTheOther) {
  // a.png makes a long document and a.bmp a short one; were both written at
  // once, the short one could land inside the long one. One after the other,
  // in the order given, the last input's document is what remains.
  TempDir dir;
  writeFile(dir / "a.png", bilevelPng(600, 600, [](std::uint32_t x, std::uint32_t y) {
              return (x / 5) % 2 == 0 && (y / 5) % 2 == 0;
            }));
  writeFile(dir / "a.bmp", kSquare);
  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-C"}}) {
    std::map<std::string, std::string> single;
    for (const std::string name : {"a.png", "a.bmp"}) {
      std::vector<std::string> args = flags;
      args.insert(args.end(), {"-o", "single.svg", name});
      ASSERT_EQ(arvelin(args, dir.path()).status, 0);
      single[name] = readFile(dir / "single.svg");
    }
    ASSERT_NE(single["a.png"], single["a.bmp"]);
    const std::vector<std::vector<std::string>> orders = {
        {"a.png", "a.bmp"}, {"a.bmp", "a.png"}, {"a.png", "./a.bmp", "a.png", "a.bmp"}};
    for (const std::vector<std::string>& order : orders) {
      std::vector<std::string> args = flags;
      args.insert(args.end(), order.begin(), order.end());
      const RunResult r = arvelin(args, dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string last = fs::path(order.back()).filename().string();
      EXPECT_EQ(readFile(dir / "a.svg"), single[last]) << ::testing::PrintToString(args);
    }
  }
}

TEST(Hostile, AStreamThatIsNoImageIsNotReadToItsEnd) {
  // A pipe whose writer never finishes: its first bytes already show that it
  // holds no image, so it is refused without waiting for the end (which, for
  // an endless stream, would never come while memory filled up).
  TempDir dir;
  writeFile(dir / "a.bmp", kSquare);
  ASSERT_EQ(mkfifo((dir / "endless.png").c_str(), 0600), 0);
  // Opened for reading too, so that opening does not wait for a reader.
  const int writer = open((dir / "endless.png").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string text(4096, 'x');
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));

  auto run = std::async(std::launch::async, [&] {
    return arvelin({"endless.png", "a.bmp"}, dir.path());
  });
  const bool finished = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  close(writer);  // lets a run that is still reading see the end
  const RunResult r = run.get();
  EXPECT_TRUE(finished) << "the program waited for the end of the stream";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errorReport("endless.png: failed to decode image: image: unknown format"));
  EXPECT_TRUE(isDocument(readFile(dir / "a.svg"), 16, 16));
}

TEST(Hostile, StandardInputIsRefusedAtAHeaderTheDecodersRefuse) {
  // Standard input whose header no decoder accepts is refused once the header
  // has come, in the words a named file of the same bytes gets. Its writer
  // offers far more than a pipe holds and closes it only when all of it has
  // been taken: a program that reads on finds the end only after taking all
  // of it, while one that stops at the header has exited long before.
  const std::string zeros(std::size_t{4} << 20, '\0');
  const std::vector<std::pair<std::string, std::string>> heads = {
      {"zeros.png", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"depth.png", pngStart(16, 16, 3, 0)},
      {"flat.bmp", bmpHeader(16, 0, 24, 0)},
  };
  TempDir dir;
  for (const auto& [name, head] : heads) {
    writeFile(dir / name, head + zeros);
    for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-C"}}) {
      SCOPED_TRACE(name + (flags.empty() ? "" : " -C"));
      std::vector<std::string> args = flags;
      args.insert(args.end(), {"-o", "-", name});
      const RunResult named = arvelin(args, dir.path());
      ASSERT_EQ(named.status, 1);
      ASSERT_TRUE(named.err.starts_with("Error: failed to decode image: ")) << named.err;

      const fs::path fifo = dir / "stream";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      // Opened for reading too, so that opening does not wait for a reader.
      const int writeEnd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writeEnd, 0);
      std::atomic<bool> exited{false};
      bool takenWhileRunning = false;
      std::thread writer([&] {
        const std::string stream = head + zeros;
        std::size_t done = 0;
        while (done < stream.size()) {
          const ssize_t n = write(writeEnd, stream.data() + done, stream.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        takenWhileRunning = !exited;
        close(writeEnd);
      });
      RunOptions piped;
      piped.args = flags;
      piped.args.insert(piped.args.end(), {"-o", "-"});
      piped.cwd = dir.path();
      piped.shellSetup = "exec <stream";
      const RunResult r = runArvelin(piped);
      exited = true;
      // What the program left in the pipe, so that the writer can finish.
      const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(readEnd, 0);
      fcntl(readEnd, F_SETFL, 0);
      char buf[65536];
      while (read(readEnd, buf, sizeof buf) > 0) {
      }
      close(readEnd);
      writer.join();
      fs::remove(fifo);

      EXPECT_FALSE(takenWhileRunning) << "the program read the stream past its header";
      EXPECT_EQ(r.status, named.status);
      EXPECT_EQ(r.err, named.err);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(Hostile, FilesThatAreNoImagesFailAloneAndWriteNothing) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::string png = bilevelPng(64, 64, [](auto x, auto) { return x < 9; });
  const std::vector<Case> cases = {
      {"text.png", "plain text\n", "image: unknown format"},
      {"empty.png", "", "image: unknown format"},
      {"cut.png", png.substr(0, png.size() - 20), "png: "},
      {"short.bmp", kSquare.substr(0, 100), "bmp: truncated pixel data"},
      {"header.bmp", kSquare.substr(0, 20), "bmp: truncated header"},
  };
  TempDir dir;
  writeFile(dir / "good.bmp", kSquare);
  std::vector<std::string> all{"good.bmp"};
  for (const Case& c : cases) {
    writeFile(dir / c.name, c.bytes);
    const RunResult r = arvelin({c.name}, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.err.starts_with("Error: failed to decode image: " + c.message)) << r.err;
    EXPECT_FALSE(fs::exists(dir / (fs::path(c.name).stem().string() + ".svg"))) << c.name;
    all.push_back(c.name);
  }
  const RunResult r = arvelin(all, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isDocument(readFile(dir / "good.svg"), 16, 16));
}

TEST(Hostile, AFileAndTheSameBytesThroughStandardInputGiveTheSameResult) {
  // A named file is read by position as the decoder needs it, standard input
  // whole: documents and error reports must not tell them apart.
  const std::string png =
      bilevelPng(300, 200, [](auto x, auto y) { return (x / 7 + y / 5) % 3 == 0; });
  // Thousands of empty chunks after the header, which the decoder passes over.
  std::string chatty = png.substr(0, 33);
  for (int i = 0; i < 20000; ++i) chunk(chatty, "tEXt", "");
  chatty += png.substr(33);
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"picture.png", png},
      {"chatty.png", chatty},
      {"square.bmp", kSquare},
      {"text.png", "plain text\n"},
      {"cut.png", png.substr(0, png.size() - 20)},
      {"cut-early.png", png.substr(0, 60)},
      {"short.bmp", kSquare.substr(0, 100)},
  };
  TempDir dir;
  for (const auto& [name, bytes] : inputs) {
    writeFile(dir / name, bytes);
    for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-C"}}) {
      SCOPED_TRACE(name + (flags.empty() ? "" : " -C"));
      RunOptions file;
      file.args = flags;
      file.args.insert(file.args.end(), {name, "-o", "-"});
      file.cwd = dir.path();
      const RunResult fromFile = runArvelin(file);
      RunOptions piped;
      piped.args = flags;
      piped.in = Stdin::Pipe;
      piped.input = bytes;
      const RunResult fromPipe = runArvelin(piped);
      EXPECT_EQ(fromFile.status, fromPipe.status);
      EXPECT_EQ(fromFile.err, fromPipe.err);
      EXPECT_TRUE(fromFile.out == fromPipe.out);
      EXPECT_EQ(fromFile.status == 0,
                name == "picture.png" || name == "chatty.png" || name == "square.bmp")
          << fromFile.err;
    }
  }
}

TEST(Hostile, InputLongerThanAnyImageIsRefusedUnread) {
  // A file past the largest input an image could need; holes make it cost
  // nothing to make and would take minutes to read.
  TempDir dir;
  writeFile(dir / "huge.png", pngStart(16, 16, 8, 0));
  ASSERT_EQ(truncate((dir / "huge.png").c_str(), (off_t{8} << 30) + 1), 0);
  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-C"}}) {
    std::vector<std::string> args = flags;
    args.push_back("huge.png");
    const RunResult r = arvelin(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, errorReport("failed to decode image: input exceeds 8 GiB, more than any "
                                 "image this program can decode"));
  }
}

// Black and white noise: the most paths a picture of its size can have.
std::string noisePng(std::uint32_t n, int colorType = 0) {
  std::uint64_t x = 88172645463325252u;
  const auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  if (colorType == 2) {
    // Eight colours far apart: a colour layer each, all of them busy.
    return png(n, n, 8, 2, [&](std::uint32_t, std::string& row) {
      for (std::uint32_t i = 0; i < n; ++i) {
        const auto c = next() % 8;
        for (std::uint32_t k = 0; k < 3; ++k) row[i * 3 + k] = (c >> k & 1) != 0 ? '\xff' : '\0';
      }
    });
  }
  return bilevelPng(n, n, [&](std::uint32_t, std::uint32_t) { return (next() & 1) != 0; });
}

TEST(Hostile, MemoryShortageEndsWithAMessageNeverACrash) {
  TempDir dir;
  writeFile(dir / "noise.png", noisePng(1000));
  writeFile(dir / "colours.png", noisePng(1000, 2));
  const auto limited = [&](std::size_t kib, std::vector<std::string> args) {
    RunOptions opt;
    opt.args = std::move(args);
    opt.cwd = dir.path();
    opt.shellSetup = "ulimit -v " + std::to_string(kib);
    return runArvelin(opt);
  };
  // A sanitizer's shadow memory does not fit under such limits at all.
  if (limited(30000, {"--version"}).status != 0) GTEST_SKIP() << "no start under a limit";

  struct Case {
    std::size_t kib;
    std::vector<std::string> args;
  };
  // Limits at which different stages run short; whichever it is, the run ends
  // with a report that says memory.
  const std::vector<Case> cases = {
      {30000, {"noise.png"}},          {50000, {"noise.png"}},
      {60000, {"noise.png"}},          {80000, {"noise.png"}},
      {100000, {"noise.png"}},         {20000, {"-C", "colours.png"}},
      {40000, {"-C", "colours.png"}},  {80000, {"-C", "colours.png"}},
      {160000, {"-C", "colours.png"}},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "noise.svg");
    fs::remove(dir / "colours.svg");
    const RunResult r = limited(c.kib, c.args);
    const std::string what = std::to_string(c.kib) + " KiB " + ::testing::PrintToString(c.args);
    ASSERT_LT(r.status, 128) << what << ": ended by a signal\n" << r.err;
    if (r.status == 0) continue;  // memory enough after all
    EXPECT_EQ(r.status, 1) << what;
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_TRUE(first == "Error: out of memory" ||
                first == "Error: tracing failed: out of memory" ||
                first == "Error: tracing incomplete: out of memory")
        << what << ": " << first;
    EXPECT_FALSE(fs::exists(dir / "noise.svg"));
    EXPECT_FALSE(fs::exists(dir / "colours.svg"));
  }
}

TEST(Hostile, AnInterruptedRunLeavesThePreviousDocument) {
  // Squares enough for a document of megabytes, so that the run is still
  // writing it when the signal comes.
  TempDir dir;
  writeFile(dir / "squares.png", bilevelPng(2000, 2000, [](std::uint32_t x, std::uint32_t y) {
              return x / 4 % 2 == 0 && y / 4 % 2 == 0;
            }));
  writeFile(dir / "squares.svg", "the previous document");
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (int sig : {SIGTERM, SIGINT}) {
    bool seen = false;
    RunOptions opt;
    opt.args = {"squares.png"};
    opt.cwd = dir.path();
    opt.whileRunning = [&](pid_t pid) {
      // Once the document is being written beside its target, interrupt.
      for (;;) {
        if (entries().size() > 2) {
          seen = true;
          kill(pid, sig);
          return;
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0) {
          return;  // done already
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    };
    const RunResult r = runArvelin(opt);
    if (!seen) GTEST_SKIP() << "the document was written before it could be seen";
    if (r.status == 0) {
      // The document was complete and moved into place before the signal landed.
      EXPECT_EQ(entries(), (std::vector<std::string>{"squares.png", "squares.svg"}));
      GTEST_SKIP() << "the run ended before the signal came";
    }
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(readFile(dir / "squares.svg"), "the previous document");
    EXPECT_EQ(entries(), (std::vector<std::string>{"squares.png", "squares.svg"}));
  }
}

TEST(Hostile, AFileSizeLimitIsAFailedWrite) {
  // A document of megabytes under a limit of some kilobytes: the write fails,
  // the old file stays and nothing is left beside it.
  TempDir dir;
  writeFile(dir / "squares.png", bilevelPng(2000, 2000, [](std::uint32_t x, std::uint32_t y) {
              return x / 4 % 2 == 0 && y / 4 % 2 == 0;
            }));
  writeFile(dir / "squares.svg", "the previous document");
  RunOptions opt;
  opt.args = {"squares.png"};
  opt.cwd = dir.path();
  opt.shellSetup = "ulimit -f 40";
  const RunResult r = runArvelin(opt);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: write squares.svg: File too large");
  EXPECT_EQ(readFile(dir / "squares.svg"), "the previous document");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"squares.png", "squares.svg"}));
}
}  // namespace
}  // namespace arvelin::testing
