#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arvelin/image.h"
#include "cli.h"
#include "license_text.h"
#include "process.h"
#include "task_group.h"

namespace arvelin::tool {
namespace {

namespace fs = std::filesystem;

const Printer kEnglish(Language::English);
const Printer kJapanese(Language::Japanese);

TEST(CommandLine, FlagsReachTheirValues) {
  struct Case {
    std::vector<std::string> args;
    void (*check)(const Flags&);
  };
  const std::vector<Case> cases = {
      {{},
       [](const Flags& f) {
         EXPECT_EQ(f.output, "");
         EXPECT_EQ(f.turdsize, 2);
         EXPECT_EQ(f.turnpolicy, 4);
         EXPECT_EQ(f.alphamax, 1.0);
         EXPECT_FALSE(f.noOpticurve);
         EXPECT_EQ(f.opttolerance, 0.2);
         EXPECT_EQ(f.blacklevel, 0.5);
         EXPECT_FALSE(f.color);
         EXPECT_FALSE(f.forceBlack);
         EXPECT_EQ(f.bgDilation, -1);
         EXPECT_FALSE(f.license);
       }},
      {{"-o", "x.svg"}, [](const Flags& f) { EXPECT_EQ(f.output, "x.svg"); }},
      {{"--output=y.svg"}, [](const Flags& f) { EXPECT_EQ(f.output, "y.svg"); }},
      {{"-O", "0.3"},
       [](const Flags& f) {
         EXPECT_EQ(f.opttolerance, 0.3);
         EXPECT_EQ(f.output, "");
       }},
      {{"-t5", "-z", "6"},
       [](const Flags& f) {
         EXPECT_EQ(f.turdsize, 5);
         EXPECT_EQ(f.turnpolicy, 6);
       }},
      {{"--turdsize", "-7", "--turnpolicy=+3"},
       [](const Flags& f) {
         EXPECT_EQ(f.turdsize, -7);
         EXPECT_EQ(f.turnpolicy, 3);
       }},
      {{"-b", "-3"}, [](const Flags& f) { EXPECT_EQ(f.bgDilation, -3); }},
      {{"-b", "2"}, [](const Flags& f) { EXPECT_EQ(f.bgDilation, 2); }},
      {{"--bg-dilation=2"}, [](const Flags& f) { EXPECT_EQ(f.bgDilation, 2); }},
      {{"-a", "1.3334", "-k", "0.7"},
       [](const Flags& f) {
         EXPECT_EQ(f.alphamax, 1.3334);
         EXPECT_EQ(f.blacklevel, 0.7);
       }},
      {{"-k", "1e-1"}, [](const Flags& f) { EXPECT_EQ(f.blacklevel, 0.1); }},
      {{"-nCK", "-l"},
       [](const Flags& f) {
         EXPECT_TRUE(f.noOpticurve);
         EXPECT_TRUE(f.color);
         EXPECT_TRUE(f.forceBlack);
         EXPECT_TRUE(f.license);
       }},
      {{"--color", "--color=false"}, [](const Flags& f) { EXPECT_FALSE(f.color); }},
      {{"-t", "3", "-t", "4"}, [](const Flags& f) { EXPECT_EQ(f.turdsize, 4); }},
  };
  for (const Case& c : cases) {
    RootCommand root(kEnglish);
    ASSERT_FALSE(root.parse(c.args)) << ::testing::PrintToString(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    c.check(root.flags());
  }
}

TEST(CommandLine, FileNamesMixWithFlags) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {{"a.png", "-n", "b.png"}, {"a.png", "b.png"}},
      {{"-"}, {"-"}},  // a file of that name, not standard input
      {{"-n", "--", "-C", "c.png"}, {"-C", "c.png"}},
      {{"dir/x y.bmp"}, {"dir/x y.bmp"}},
  };
  for (const Case& c : cases) {
    RootCommand root(kEnglish);
    ASSERT_FALSE(root.parse(c.args));
    EXPECT_EQ(root.positional(), c.files) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, RejectsUnknownFlagsAndBadValues) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"-c"},  // colour is -C
      {"-t", "abc"},
      {"-t", "2.5"},
      {"-t", "99999999999999999999"},
      {"-z", "+-1"},
      {"-a", "one"},
      {"-k", "0.5x"},
      {"-o"},
      {"-h", "--bogus"},  // parse errors come before help
  };
  for (const auto& args : cases) {
    RootCommand root(kEnglish);
    Error err = root.parse(args);
    EXPECT_TRUE(err) << ::testing::PrintToString(args);
    EXPECT_FALSE(err.Message().empty());
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> messages = {
      {{"-t", "abc"}, "invalid argument \"abc\" for \"-t, --turdsize\" flag: an integer expected"},
      {{"a.png", "--bogus=1"}, "unknown flag: --bogus"},
      {{"-Cx"}, "unknown shorthand flag: 'x' in -Cx"},
      {{"-t"}, "flag needs an argument: 't' in -t"},
      {{"--output"}, "flag needs an argument: --output"},
      {{"-b", "-3", "-x"}, "unknown shorthand flag: 'x' in -x"},  // -3 is -b's value
  };
  for (const auto& [args, message] : messages) {
    RootCommand root(kEnglish);
    EXPECT_EQ(root.parse(args).Message(), message) << ::testing::PrintToString(args);
  }
}

TEST(CommandLine, HelpAndVersionAreSeen) {
  RootCommand root(kEnglish);
  ASSERT_FALSE(root.parse({"-v", "-h", "-l", "a.png"}));
  EXPECT_TRUE(root.helpRequested());
  EXPECT_TRUE(root.versionRequested());
}

TEST(Config, BuiltFromDefaultsAndFlags) {
  RootCommand plain(kEnglish);
  ASSERT_FALSE(plain.parse({}));
  const Config d = buildConfig(plain.flags());
  EXPECT_EQ(d.TurdSize, 2);
  EXPECT_EQ(d.TurnPolicy, TurnMinority);
  EXPECT_EQ(d.AlphaMax, 1.0);
  EXPECT_TRUE(d.OptiCurve);
  EXPECT_EQ(d.OptTolerance, 0.2);
  EXPECT_EQ(d.Progress.Callback, nullptr);

  RootCommand root(kEnglish);
  ASSERT_FALSE(root.parse({"-n", "-t", "0", "-z", "9", "-a", "0", "-O", "-1"}));
  const Config c = buildConfig(root.flags());
  EXPECT_FALSE(c.OptiCurve);
  EXPECT_EQ(c.TurdSize, 0);
  EXPECT_EQ(c.TurnPolicy, 9);  // never range-checked
  EXPECT_EQ(c.AlphaMax, 0.0);
  EXPECT_EQ(c.OptTolerance, -1.0);
}

const char* const kEnglishHelp =
    "Arvelin is a Kestrum-based image tracing tool that converts \n"
    "bitmap images into SVG vector graphics with support for color layers.\n"
    "\n"
    "Usage:\n"
    "  arvelin [flags] [filename...]\n"
    "\n"
    "Flags:\n"
    "  -a, --alphamax float       corner threshold parameter (default 1)\n"
    "  -b, --bg-dilation int      extra dilation passes for the white background to create an "
    "outline (default -1)\n"
    "  -k, --blacklevel float     threshold for digitizing images (default 0.5)\n"
    "  -C, --color                split color image into multiple layers\n"
    "  -K, --force-black          force the base layer (outline) to black\n"
    "  -h, --help                 help for arvelin\n"
    "  -l, --license              display the full license text\n"
    "  -n, --no-opticurve         turn off curve optimization\n"
    "  -O, --opttolerance float   curve optimization tolerance (default 0.2)\n"
    "  -o, --output string        output file path (only available with a single input source)\n"
    "  -t, --turdsize int         suppress speckles of up to this many pixels (default 2)\n"
    "  -z, --turnpolicy int       how to resolve ambiguities in path decomposition (0:black, "
    "1:white, 2:left, 3:right, 4:minority, 5:majority, 6:random) (default 4)\n"
    "  -v, --version              version for arvelin\n";

TEST(HelpScreen, EnglishLayout) {
  RootCommand root(kEnglish);
  EXPECT_EQ(root.helpScreen(), kEnglishHelp);
  const std::string help = kEnglishHelp;
  EXPECT_EQ(root.usageText(), help.substr(help.find("Usage:")));
  EXPECT_EQ(root.shortDescription(), "A tool to trace bitmap images into vector graphics");
  // Values given on the command line do not change the defaults shown.
  ASSERT_FALSE(root.parse({"-t", "9"}));
  EXPECT_EQ(root.helpScreen(), kEnglishHelp);
}

TEST(HelpScreen, JapaneseTextsButParserWordsStayEnglish) {
  RootCommand root(kJapanese);
  const std::string help = root.helpScreen();
  EXPECT_TRUE(help.starts_with(
      "Arvelinは、ビットマップ画像をカラーレイヤー対応のSVGベクターグラフィックスに変換するKestrum"
      "ベースの画像トレースツールです。\n\nUsage:\n  arvelin [flags] [filename...]\n\nFlags:\n"));
  EXPECT_NE(help.find("  -a, --alphamax float       角の丸みを制御するしきい値 (default 1)\n"),
            std::string::npos);
  EXPECT_NE(help.find("  -h, --help                 help for arvelin\n"), std::string::npos);
  EXPECT_NE(help.find("  -v, --version              version for arvelin\n"), std::string::npos);
  EXPECT_EQ(root.shortDescription(),
            "ビットマップ画像をベクターグラフィックスにトレースするツール");
}

TEST(Version, LineAndText) {
  EXPECT_EQ(kVersion.size(), 43u);
  EXPECT_EQ(versionLine(), "arvelin version v1.0.0    is based on Kestrum  version 1.16\n");
}

TEST(License, WholeGplVersion2WithCrLfLines) {
  const std::string_view text = licenseText();
  EXPECT_TRUE(
      text.starts_with("                    GNU GENERAL PUBLIC LICENSE\r\n"
                       "                       Version 2, June 1991\r\n\r\n"));
  EXPECT_NE(text.find("How to Apply These Terms to Your New Programs"), std::string_view::npos);
  EXPECT_TRUE(text.ends_with("Public License instead of this License.\r\n"));
  std::size_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++lines;
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
    } else if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
  EXPECT_EQ(lines, 339u);
  EXPECT_EQ(text.size(), 18431u);
}

TEST(TaskGroup, NeverRunsMoreThanTheLimit) {
  for (std::size_t limit : {1u, 2u, 3u}) {
    std::atomic<int> running = 0;
    std::atomic<int> peak = 0;
    std::atomic<int> done = 0;
    TaskGroup group(limit);
    for (int i = 0; i < 12; ++i) {
      group.start([&] {
        int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --running;
        ++done;
        return Error();
      });
    }
    EXPECT_FALSE(group.wait());
    EXPECT_EQ(done.load(), 12);
    EXPECT_LE(peak.load(), static_cast<int>(limit));
  }
}

TEST(TaskGroup, StartsTasksInOrder) {
  std::mutex mu;
  std::vector<int> order;
  TaskGroup group(1);
  for (int i = 0; i < 6; ++i) {
    group.start([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
      return Error();
    });
  }
  EXPECT_FALSE(group.wait());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(TaskGroup, KeepsTheFirstErrorInTimeAndRunsEveryTask) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> done = 0;
  TaskGroup group(2);
  group.start([&] {
    gate.wait();
    ++done;
    return Error("started first, failed last");
  });
  group.start([&] {
    ++done;
    return Error("failed first");
  });
  // With both places taken, this start returns only once the second task has
  // finished, so its error is in before the first task may fail.
  group.start([&] {
    ++done;
    return Error();
  });
  release.set_value();
  EXPECT_EQ(group.wait().Message(), "failed first");
  EXPECT_EQ(done.load(), 3);
}

TEST(TaskGroup, AnEscapedExceptionFailsOnlyItsTask) {
  TaskGroup group(2);
  std::atomic<int> done = 0;
  group.start([]() -> Error { throw std::runtime_error("boom"); });
  group.start([&] {
    ++done;
    return Error();
  });
  EXPECT_EQ(group.wait().Message(), "boom");
  EXPECT_EQ(done.load(), 1);
}

TEST(IsDark, ThresholdOnPremultipliedSum) {
  struct Case {
    image::Color16 c;
    double blacklevel;
    bool dark;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0x7fff}, 0.5, false},  // less than half opaque is never dark
      {{0, 0, 0, 0x8000}, 0.5, true},
      {{0, 0, 0, 0}, 1.0, false},
      {{32767, 32767, 32768, 0xffff}, 0.5, true},  // sum 98302 = floor(1.5 * 65535)
      {{32767, 32768, 32768, 0xffff}, 0.5, false},
      {{0, 0, 0, 0xffff}, 0.0, true},
      {{1, 0, 0, 0xffff}, 0.0, false},
      {{65535, 65535, 65535, 0xffff}, 1.0, true},
      {{65535, 65535, 65535, 0x8000}, 1.0, true},
      {{0, 0, 0, 0xffff}, -0.1, false},  // out-of-range levels are used as they are
      {{65535, 65535, 65535, 0xffff}, 1.01, true},
      // (3 * 0.6) * 65535 rounds to just below 117963; 3 * (0.6 * 65535) would not
      {{39321, 39321, 39321, 0xffff}, 0.6, false},
      {{39321, 39321, 39320, 0xffff}, 0.6, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDark(c.c, c.blacklevel), c.dark)
        << c.c.r << "," << c.c.g << "," << c.c.b << "," << c.c.a << " @" << c.blacklevel;
  }
}

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "arvelin-cli-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

class EnglishEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "en", 1);
    unsetenv("LC_ALL");
  }
};

using Driver = EnglishEnvironment;

TEST_F(Driver, RefusesOutputWithSeveralFilesBeforeOpeningAny) {
  RootCommand root(kEnglish);
  ASSERT_FALSE(root.parse({"-o", "out.svg", "/nonexistent/a.png", "/nonexistent/b.png"}));
  EXPECT_EQ(run(root, root.positional()).Message(),
            "the -o/--output flag cannot be used when processing multiple files; outputs will be "
            "generated automatically");
  setenv("LANG", "ja", 1);
  EXPECT_EQ(
      run(root, root.positional()).Message(),
      "複数のファイルを処理する場合、-o/--outputフラグは使用できません。出力は自動的に生成されま"
      "す");
}

TEST_F(Driver, OpenErrorNamesTheFile) {
  TempDir dir;
  const std::string missing = dir.file("missing.png");
  Flags flags;
  EXPECT_EQ(fileTask(missing, 1, buildConfig(flags), flags).Message(),
            "open " + missing + ": No such file or directory");
}

TEST_F(Driver, UndecodableInputFailsAndWritesNothing) {
  TempDir dir;
  const std::string pic = dir.file("pic.png");
  std::ofstream(pic) << "this is text, not an image\n";
  Flags flags;
  EXPECT_EQ(fileTask(pic, 1, buildConfig(flags), flags).Message(),
            "failed to decode image: image: unknown format");
  setenv("LANG", "ja", 1);
  EXPECT_EQ(fileTask(pic, 1, buildConfig(flags), flags).Message(),
            "画像のデコードに失敗しました: image: unknown format");
  EXPECT_FALSE(fs::exists(dir.file("pic.svg")));
}

TEST_F(Driver, ReadErrorIsADecodeFailure) {
  TempDir dir;
  Flags flags;
  const std::string name = dir.path().string();
  EXPECT_EQ(fileTask(name, 1, buildConfig(flags), flags).Message(),
            "failed to decode image: read " + name + ": Is a directory");
}

// A 2x2 RGBA image: black at top left, transparent black top right, grey and
// white below.
image::Image tinyImage() {
  image::Image img = image::MakeImage(image::Kind::NRGBA, 2, 2);
  const std::uint8_t px[16] = {0, 0, 0, 255, 0, 0, 0, 0, 128, 128, 128, 255, 255, 255, 255, 255};
  std::copy(std::begin(px), std::end(px), img.Pix.begin());
  return img;
}

TEST(Bitmap, MonochromeBranchThresholdsWithIsDark) {
  const image::Image img = tinyImage();
  for (double level : {0.5, 0.6}) {
    auto bm = BitmapFromImage(img, [level](const image::Color16& c) { return isDark(c, level); });
    ASSERT_TRUE(bm);
    ASSERT_EQ(bm->W, 2);
    ASSERT_EQ(bm->H, 2);
    EXPECT_TRUE(bm->Get(0, 1));              // image top row is bitmap row H - 1
    EXPECT_FALSE(bm->Get(1, 1));             // transparent
    EXPECT_EQ(bm->Get(0, 0), level == 0.6);  // 128 * 3 * 257 = 98688 > 98302
    EXPECT_FALSE(bm->Get(1, 0));
  }
}

TEST_F(Driver, TraceAndRenderFollowsTheOutputRule) {
  TempDir dir;
  auto bm = NewBitmap(4, 4);
  bm->Put(1, 1, true);
  bm->Put(2, 1, true);
  bm->Put(1, 2, true);
  bm->Put(2, 2, true);
  const Config config = DefaultConfig();
  const std::string input = dir.file("pic.png");

  ASSERT_FALSE(traceAndRender("", config, input, *bm, NewRenderConf()));
  ASSERT_TRUE(fs::exists(dir.file("pic.svg")));
  ASSERT_FALSE(traceAndRender(dir.file("named.svg"), config, input, *bm, NewRenderConf()));

  std::ifstream a(dir.file("pic.svg")), b(dir.file("named.svg"));
  std::string sa((std::istreambuf_iterator<char>(a)), {});
  std::string sb((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(sa, sb);
  EXPECT_NE(sa.find("<path"), std::string::npos);

  EXPECT_TRUE(traceAndRender(dir.file("no/such/dir.svg"), config, input, *bm, NewRenderConf()));
}

}  // namespace
}  // namespace arvelin::tool
