/*
 * Checks the command-line tool from the outside in: command lines are parsed into flags, flags
 * become library options, and inputs are read, traced and written, with error texts compared in
 * English and Japanese. Most tests walk a table of cases and build a fresh parser or plan for each
 * one. Tests that touch files work in a temporary folder that is removed when they end. The Driver
 * tests first set the language variables, because the run's context takes its language from the
 * environment. Tests that raise signals or close standard output do so in child processes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "arvelin/image.h"
#include "arvelin/sink.h"
#include "cli.h"
#include "interrupt.h"
#include "license_text.h"
#include "os_services.h"
#include "progress_line.h"
#include "run_command.h"
#include "run_plan.h"
#include "standard_streams.h"
#include "trace_file.h"

namespace arvelin::tool {
namespace {

namespace fs = std::filesystem;

// Passed explicitly wherever a test must not depend on the environment's language.
const Printer kEnglish(Language::English);
const Printer kJapanese(Language::Japanese);

// The run's context as the tool makes it, in the language the environment asks for now.
RunContext contextOf(const Flags& flags) {
  // getPrinter() is called anew each time, so a test that sets LANG to "ja" between two calls gets
  // its second context in Japanese.
  return makeRunContext(flags, getPrinter());
}

TEST(CommandLine, FlagsReachTheirValues) {
  struct Case {
    std::vector<std::string> args;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they check
    // has to come from the flags.
    void (*check)(const Flags&);
  };
  const std::vector<Case> cases = {
      {{},
       [](const Flags& f) {
         // With no arguments these are the defaults, the same ones the help screen prints for the
         // flags that show one.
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
         // -O and -o differ only in case. The second check makes sure that a tolerance does not
         // land in the output path.
         EXPECT_EQ(f.opttolerance, 0.3);
         EXPECT_EQ(f.output, "");
       }},
      {{"-t5", "-z", "6"},
       [](const Flags& f) {
         // A shorthand takes its value from the rest of its own word (-t5) or from the next word
         // (-z 6).
         EXPECT_EQ(f.turdsize, 5);
         EXPECT_EQ(f.turnpolicy, 6);
       }},
      {{"--turdsize", "-7", "--turnpolicy=+3"},
       [](const Flags& f) {
         // A word that starts with a dash is still the value when the flag before it needs one, so
         // -7 is not read as a shorthand flag. A leading plus is accepted too.
         EXPECT_EQ(f.turdsize, -7);
         EXPECT_EQ(f.turnpolicy, 3);
       }},
      {{"-b", "-3"}, [](const Flags& f) { EXPECT_EQ(f.bgDilation, -3); }},
      {{"-b", "2"}, [](const Flags& f) { EXPECT_EQ(f.bgDilation, 2); }},
      {{"--bg-dilation=2"}, [](const Flags& f) { EXPECT_EQ(f.bgDilation, 2); }},
      {{"-F"}, [](const Flags& f) { EXPECT_TRUE(f.faithful && f.color); }},
      {{"-a", "1.3334", "-k", "0.7"},
       [](const Flags& f) {
         // EXPECT_EQ compares doubles exactly, so the parsed text has to give the very double the
         // compiler gives for the same literal.
         EXPECT_EQ(f.alphamax, 1.3334);
         EXPECT_EQ(f.blacklevel, 0.7);
       }},
      {{"-k", "1e-1"}, [](const Flags& f) { EXPECT_EQ(f.blacklevel, 0.1); }},
      {{"-nCK", "-l"},
       [](const Flags& f) {
         // Shorthands without a value can share one word: -nCK sets three flags.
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
    // parse returns an Error that is true on failure. ASSERT stops the test here, so the checks
    // below do not run on flags from a failed parse.
    ASSERT_FALSE(root.parse(c.args)) << ::testing::PrintToString(c.args);
    // A failure inside c.check reports only the lambda's line; the trace adds the command line
    // that led to it.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    c.check(root.flags());
  }
}

// File names are collected in order from between the flags. After a bare "--" everything is a file
// name, so "-C" there is a file and not the colour flag.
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
  // These cases only need some error with a text. They cover a value with trailing characters
  // (0.5x), two signs (+-1), an integer too large for 64 bits, a missing value and flags that
  // exclude each other.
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
      {"-L", "-C"},       // centre lines are not traced in colour
      {"-F", "--centerline"},
  };
  for (const auto& args : cases) {
    RootCommand root(kEnglish);
    Error err = root.parse(args);
    EXPECT_TRUE(err) << ::testing::PrintToString(args);
    EXPECT_FALSE(err.Message().empty());
  }
  // These pin the exact wording. The text names the flag as it was typed: a long flag without its
  // "=1", a shorthand by its letter and the word it stood in.
  const std::vector<std::pair<std::vector<std::string>, std::string>> messages = {
      {{"-t", "abc"}, "invalid argument \"abc\" for \"-t, --turdsize\" flag: an integer expected"},
      {{"a.png", "--bogus=1"}, "unknown flag: --bogus"},
      {{"-Cx"}, "unknown shorthand flag: 'x' in -Cx"},
      {{"-t"}, "flag needs an argument: 't' in -t"},
      {{"--output"}, "flag needs an argument: --output"},
      {{"-b", "-3", "-x"}, "unknown shorthand flag: 'x' in -x"},  // -3 is -b's value
      {{"-C", "--centerline"},
       "the -L/--centerline flag cannot be used with -C/--color or -F/--faithful"},
  };
  for (const auto& [args, message] : messages) {
    RootCommand root(kEnglish);
    EXPECT_EQ(root.parse(args).Message(), message) << ::testing::PrintToString(args);
  }
}

// "--name=" gives the flag an empty value; it never takes the next word.
TEST(CommandLine, AnEmptyValueAfterTheEqualsSignIsEmpty) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::vector<std::string> files;
  };
  // Long and shorthand flags treat the equals sign differently: "--output=" gives an empty value,
  // while "-o=" gives the value "=". An empty value also replaces an earlier one, as in the case
  // where x.svg is given first.
  const std::vector<Case> cases = {
      {{"--output=", "a.png", "b.png"}, "", {"a.png", "b.png"}},
      {{"a.png", "--output="}, "", {"a.png"}},
      {{"-o", "x.svg", "--output=", "a.png"}, "", {"a.png"}},
      {{"-o", "--output=", "a.png"}, "--output=", {"a.png"}},  // a value, not a flag
      {{"--", "--output=", "a.png"}, "", {"--output=", "a.png"}},
      {{"-o=", "a.png"}, "=", {"a.png"}},  // the rest of a shorthand word is its value
  };
  for (const Case& c : cases) {
    RootCommand root(kEnglish);
    ASSERT_FALSE(root.parse(c.args)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(root.flags().output, c.output) << ::testing::PrintToString(c.args);
    EXPECT_EQ(root.positional(), c.files) << ::testing::PrintToString(c.args);
  }
  // An empty text is no number, so these flags must fail. Each text carries the closing quote
  // after the flag's name, because it is placed in the middle of the expected message.
  const std::vector<std::pair<std::string, std::string>> numbers = {
      {"turdsize", "-t, --turdsize\" flag: an integer"},
      {"turnpolicy", "-z, --turnpolicy\" flag: an integer"},
      {"bg-dilation", "-b, --bg-dilation\" flag: an integer"},
      {"alphamax", "-a, --alphamax\" flag: a number"},
      {"opttolerance", "-O, --opttolerance\" flag: a number"},
      {"blacklevel", "-k, --blacklevel\" flag: a number"},
  };
  for (const auto& [name, text] : numbers) {
    RootCommand root(kEnglish);
    // The 5 that follows would be a valid value. The error about an empty argument shows that it
    // was left alone as a file name.
    EXPECT_EQ(root.parse({"--" + name + "=", "5", "a.png"}).Message(),
              "invalid argument \"\" for \"" + text + " expected");
  }
}

TEST(CommandLine, HelpAndVersionAreSeen) {
  RootCommand root(kEnglish);
  // -v comes before -h here, and both must be recorded: parse only notes the requests, and neither
  // ends the parsing.
  ASSERT_FALSE(root.parse({"-v", "-h", "-l", "a.png"}));
  EXPECT_TRUE(root.helpRequested());
  EXPECT_TRUE(root.versionRequested());
}

TEST(Options, BuiltFromDefaultsAndFlags) {
  RootCommand plain(kEnglish);
  ASSERT_FALSE(plain.parse({}));
  // Goes through an empty command line, so these are the values a user gets without flags.
  const Options d = optionsFromFlags(plain.flags(), kEnglish);
  EXPECT_EQ(d.TurdSize, 2);
  EXPECT_EQ(d.TurnPolicy, TurnMinority);
  EXPECT_EQ(d.AlphaMax, 1.0);
  EXPECT_TRUE(d.OptiCurve);
  EXPECT_EQ(d.OptTolerance, 0.2);
  EXPECT_EQ(d.Mode, Mode::Mono);
  EXPECT_EQ(d.BlackLevel, 0.5);
  EXPECT_FALSE(d.ForceBlack);
  EXPECT_EQ(d.BgDilation, -1);
  // No flag sets the callback or the executor; they stay null until other code fills them in.
  EXPECT_EQ(d.Progress.Callback, nullptr);
  EXPECT_EQ(d.Executor, nullptr);

  RootCommand root(kEnglish);
  // Uses a value other than the default for each option, so a flag that was not carried over would
  // show its default below.
  ASSERT_FALSE(root.parse(
      {"-n", "-t", "0", "-z", "9", "-a", "0", "-O", "-1", "-k", "0.25", "-C", "-K", "-b", "3"}));
  const Options c = optionsFromFlags(root.flags(), kEnglish);
  EXPECT_FALSE(c.OptiCurve);
  EXPECT_EQ(c.TurdSize, 0);
  // 9 lies beyond the policies 0 to 6 that the help lists and is passed on by a plain cast.
  EXPECT_EQ(c.TurnPolicy, static_cast<TurnPolicy>(9));  // never range-checked
  EXPECT_EQ(c.AlphaMax, 0.0);
  EXPECT_EQ(c.OptTolerance, -1.0);
  EXPECT_EQ(c.Mode, Mode::ColourLayers);
  EXPECT_EQ(c.BlackLevel, 0.25);
  EXPECT_TRUE(c.ForceBlack);
  EXPECT_EQ(c.BgDilation, 3);

  RootCommand faithful(kEnglish);
  ASSERT_FALSE(faithful.parse({"-F"}));
  // -F also turns on color, so the conversion has to look at faithful first; otherwise the mode
  // would come out as ColourLayers.
  EXPECT_EQ(optionsFromFlags(faithful.flags(), kEnglish).Mode, Mode::Faithful);

  RootCommand centreline(kEnglish);
  ASSERT_FALSE(centreline.parse({"-L", "-n"}));
  // -L excludes only the colour modes; together with -n it is accepted.
  EXPECT_EQ(optionsFromFlags(centreline.flags(), kEnglish).Mode, Mode::Centreline);
}

// The library's failures come back in the run's language, part by part.
TEST(Options, ReportTheLibrarysFailuresInTheRunsLanguage) {
  const Options english = optionsFromFlags(Flags{}, kEnglish);
  const Options japanese = optionsFromFlags(Flags{}, kJapanese);
  // Messages is a callable that may be empty, and calling an empty std::function throws, so both
  // are tested before use.
  ASSERT_TRUE(english.Messages && japanese.Messages);
  EXPECT_EQ(english.Messages("tracing failed"), "tracing failed");
  EXPECT_EQ(japanese.Messages("tracing failed"), "トレースに失敗しました");
  EXPECT_EQ(japanese.Messages("out of memory"), "メモリが不足しています");
  // A text without a translation comes back unchanged, so a new library message is still shown, in
  // English.
  EXPECT_EQ(japanese.Messages("no such text"), "no such text");
}

// The whole screen, byte for byte, including the space before the first line break. Flags are
// sorted by their long names, and descriptions start three spaces after the longest entry, "-O,
// --opttolerance float". A longer flag name would therefore shift all the lines.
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
    "  -L, --centerline           trace strokes as single lines along their middle, each with its "
    "width; ink too wide for a stroke stays filled\n"
    "  -C, --color                split color image into multiple layers\n"
    "  -F, --faithful             split color image into layers that look like it: white kept, "
    "transparency over white, no gaps filled, no seams (implies -C)\n"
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
  // The usage text is the help screen without its description, so the expected text is cut from
  // the same constant and cannot drift from it.
  EXPECT_EQ(root.usageText(), help.substr(help.find("Usage:")));
  EXPECT_EQ(root.shortDescription(), "A tool to trace bitmap images into vector graphics");
  // Values given on the command line do not change the defaults shown.
  ASSERT_FALSE(root.parse({"-t", "9"}));
  EXPECT_EQ(root.helpScreen(), kEnglishHelp);
}

TEST(HelpScreen, JapaneseTextsButParserWordsStayEnglish) {
  RootCommand root(kJapanese);
  const std::string help = root.helpScreen();
  // Only the description is translated here; the headings "Usage:" and "Flags:" keep their English
  // form.
  EXPECT_TRUE(help.starts_with(
      "Arvelinは、ビットマップ画像をカラーレイヤー対応のSVGベクターグラフィックスに変換するKestrum"
      "ベースの画像トレースツールです。\n\nUsage:\n  arvelin [flags] [filename...]\n\nFlags:\n"));
  // Both languages meet in one line: the description is Japanese, while the type name and the
  // "(default 1)" note stay English.
  EXPECT_NE(help.find("  -a, --alphamax float       角の丸みを制御するしきい値 (default 1)\n"),
            std::string::npos);
  EXPECT_NE(help.find("  -h, --help                 help for arvelin\n"), std::string::npos);
  EXPECT_NE(help.find("  -v, --version              version for arvelin\n"), std::string::npos);
  EXPECT_EQ(root.shortDescription(),
            "ビットマップ画像をベクターグラフィックスにトレースするツール");
}

TEST(Version, LineAndText) {
  // 43 is also the length of the line below without "arvelin version " and the line feed, its runs
  // of spaces included. A change to the version text must keep both checks in step.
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
  // Counts line feeds and checks the pairing in both directions: a line feed needs a carriage
  // return before it, and a carriage return needs a line feed after it. The tests on i come first,
  // so neither end of the text is overrun.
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
  // 339 of these bytes are carriage returns; with bare line feeds the text would have 18092 bytes.
  // The count thus catches a conversion of line ends or a lost character.
  EXPECT_EQ(text.size(), 18431u);
}

// A colour is dark when its alpha is at least 0x8000 and r + g + b is at most 3 * level * 65535.
// At level 0.5 the limit is 98302.5, so a sum of 98302 is dark and 98303 is not. At level 0 only
// pure black passes, and a negative level lets nothing through. The order of the multiplications
// matters, as the 0.6 cases show.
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
    // mkdtemp writes the final name over the six X characters, so the template has to be a string
    // that can be changed.
    std::string templ = (fs::temp_directory_path() / "arvelin-cli-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  // Also removes whatever the test left in the folder, so a test need not tidy up after itself,
  // even when an ASSERT ends it early.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Only builds a path; nothing is created, which is why it also serves for files that must be
  // missing.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

class EnglishEnvironment : public ::testing::Test {
 protected:
  // Runs before each Driver test, so one that ends with LANG set to "ja" does not change the next.
  // LC_ALL is removed because it outranks LANG in the usual order of the locale variables.
  void SetUp() override {
    setenv("LANG", "en", 1);
    unsetenv("LC_ALL");
  }
};

using Driver = EnglishEnvironment;

TEST_F(Driver, RefusesOutputWithSeveralFilesBeforeOpeningAny) {
  RootCommand root(kEnglish);
  // Neither file exists. Had run tried to open them, the failures would be about opening; the
  // single refusal shows that the check comes first.
  ASSERT_FALSE(root.parse({"-o", "out.svg", "/nonexistent/a.png", "/nonexistent/b.png"}));
  // Returns the one failure's text. The empty case is handled because front() on an empty vector
  // is undefined and EXPECT does not stop the test.
  const auto only = [](const Failures& failures) {
    EXPECT_EQ(failures.size(), 1u);
    return failures.empty() ? std::string() : failures.front().Message();
  };
  EXPECT_EQ(only(run(root, root.positional())),
            "the -o/--output flag cannot be used when processing multiple files; outputs will be "
            "generated automatically");
  // root was built with the English printer and is not rebuilt, so the Japanese text shows that
  // run asks the environment for its language.
  setenv("LANG", "ja", 1);
  EXPECT_EQ(
      only(run(root, root.positional())),
      "複数のファイルを処理する場合、-o/--outputフラグは使用できません。出力は自動的に生成されま"
      "す");
}

TEST_F(Driver, OpenErrorNamesTheFile) {
  TempDir dir;
  const std::string missing = dir.file("missing.png");
  Flags flags;
  EXPECT_EQ(fileTask(contextOf(flags), missing, 1).Message(),
            "open " + missing + ": No such file or directory");
}

TEST_F(Driver, UndecodableInputFailsAndWritesNothing) {
  TempDir dir;
  const std::string pic = dir.file("pic.png");
  std::ofstream(pic) << "this is text, not an image\n";
  Flags flags;
  // The message has two parts: the tool's own words before the first colon, which are translated
  // below, and the decoder's reason, which stays the same in both languages.
  EXPECT_EQ(fileTask(contextOf(flags), pic, 1).Message(),
            "failed to decode image: image: unknown format");
  setenv("LANG", "ja", 1);
  EXPECT_EQ(fileTask(contextOf(flags), pic, 1).Message(),
            "画像のデコードに失敗しました: image: unknown format");
  // Two failed runs must leave no document behind, not even an empty one.
  EXPECT_FALSE(fs::exists(dir.file("pic.svg")));
}

TEST_F(Driver, ReadErrorIsADecodeFailure) {
  TempDir dir;
  Flags flags;
  // A folder can be opened for reading, and only the read itself fails. The error therefore comes
  // from the reading step and is worded as a decode failure, not as "open ...".
  const std::string name = dir.path().string();
  EXPECT_EQ(fileTask(contextOf(flags), name, 1).Message(),
            "failed to decode image: read " + name + ": Is a directory");
}

// A 2x2 RGBA image: black at top left, transparent black top right, grey and
// white below.
image::Image tinyImage() {
  image::Image img = image::MakeImage(image::Kind::NRGBA, 2, 2);
  // Four bytes per pixel, red, green, blue and alpha, top row first. The second pixel is black
  // with alpha 0, so a threshold that ignored alpha would wrongly count it as dark.
  const std::uint8_t px[16] = {0, 0, 0, 255, 0, 0, 0, 0, 128, 128, 128, 255, 255, 255, 255, 255};
  std::copy(std::begin(px), std::end(px), img.Pix.begin());
  return img;
}

TEST(Bitmap, MonochromeBranchThresholdsWithIsDark) {
  const image::Image img = tinyImage();
  // The two levels lie on either side of the grey pixel: its sum 98688 is above the limit 98302.5
  // for 0.5 and below about 117963 for 0.6. Only that pixel may change.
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

TEST_F(Driver, TraceAndWriteFollowsTheOutputRule) {
  TempDir dir;
  // Builds a new picture for each call: a 2x2 dark block inside a 4x4 bitmap. Its four pixels are
  // more than the 2 that -t suppresses by default, so a path must come out.
  const auto square = [] {
    DecodedPicture picture;
    picture.DarkPixels = NewBitmap(4, 4);
    for (int y : {1, 2}) {
      for (int x : {1, 2}) picture.DarkPixels->Put(x, y, true);
    }
    return picture;
  };
  const RunContext run = contextOf(Flags{});
  // This file is never created. traceAndWrite gets the picture already decoded and needs the name
  // only to derive pic.svg from it when no output is given.
  const std::string input = dir.file("pic.png");

  ASSERT_FALSE(traceAndWrite(run, square(), "", input));
  ASSERT_TRUE(fs::exists(dir.file("pic.svg")));
  ASSERT_FALSE(traceAndWrite(run, square(), dir.file("named.svg"), input));

  std::ifstream a(dir.file("pic.svg")), b(dir.file("named.svg"));
  std::string sa((std::istreambuf_iterator<char>(a)), {});
  std::string sb((std::istreambuf_iterator<char>(b)), {});
  // The document must not depend on the name it is written under.
  EXPECT_EQ(sa, sb);
  EXPECT_NE(sa.find("<path"), std::string::npos);

  // Missing folders are not created, and the error names the path that was asked for.
  EXPECT_EQ(traceAndWrite(run, square(), dir.file("no/such/dir.svg"), input).Message(),
            "open " + dir.file("no/such/dir.svg") + ": No such file or directory");
}

// A small PNG of a black square, one of the golden inputs.
std::string squarePng() {
  // Opened as binary so that the bytes arrive unchanged. If the file cannot be opened, the result
  // is an empty string.
  std::ifstream in(std::string(ARVELIN_TEST_DATA) + "/../golden/mono/square.png", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  // The stream is a temporary that is closed at the end of the statement, so the bytes can be read
  // back at once. An existing file is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  // A file that is missing reads as an empty string, just like an empty one; tests that care about
  // the difference ask fs::exists.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the test's body in `dir` and comes back.
class InFolder {
 public:
  // The current folder belongs to the whole process. Declare an InFolder after its TempDir:
  // objects are destroyed in reverse order, so the old folder is restored before the temporary one
  // is deleted.
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST_F(Driver, EveryFailureOfSeveralFilesIsReportedInInputOrder) {
  TempDir dir;
  InFolder here(dir.path());
  writeFile("good.png", squarePng());
  writeFile("text.png", "plain text\n");
  // A PNG's signature and header chunk take 33 bytes, so a cut at 40 falls inside the next chunk.
  // The format is still recognised, and the failure comes from the PNG decoder instead of "unknown
  // format".
  writeFile("cut.png", squarePng().substr(0, 40));
  fs::create_directory("folder.png");
  // The output derived from old.svg is old.svg itself, so this input has to be refused.
  writeFile("old.svg", "an input");
  RootCommand root(kEnglish);
  ASSERT_FALSE(
      root.parse({"text.png", "good.png", "missing.png", "cut.png", "folder.png", "old.svg"}));
  const Failures failures = run(root, root.positional());
  std::vector<std::string> texts;
  for (const Error& e : failures) texts.push_back(e.Message());
  // Five failures for six inputs, since good.png succeeds. The third entry is compared with itself
  // because the decoder's wording is not pinned here; its beginning is checked below. The size
  // test avoids an access past the end when there are fewer texts.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "text.png: failed to decode image: image: unknown format",
                       "open missing.png: No such file or directory",
                       texts.size() > 2 ? texts[2] : "",
                       "failed to decode image: read folder.png: Is a directory",
                       "refusing to overwrite the input file old.svg",
                   }));
  ASSERT_GT(texts.size(), 2u);
  EXPECT_TRUE(texts[2].starts_with("cut.png: failed to decode image: png: ")) << texts[2];
  // A good file between bad ones is still traced to its end.
  EXPECT_TRUE(readFile("good.svg").ends_with("</svg>\n"));
  EXPECT_EQ(readFile("old.svg"), "an input");

  // One file keeps its texts as they were.
  ASSERT_FALSE(root.parse({"text.png"}));
  // The second parse on the same root must have dropped the first six names, or more failures
  // would come back.
  const Failures one = run(root, root.positional());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Message(), "failed to decode image: image: unknown format");
}

// A failure to open or read the input names it already; any other is named by its input.
TEST_F(Driver, OneOfSeveralIsNamedByItsFileOnce) {
  TempDir dir;
  const std::string missing = dir.file("missing.png");
  const std::string folder = dir.path().string();
  const std::string text = dir.file("text.png");
  std::ofstream(text) << "this is text, not an image\n";
  const std::string pic = dir.file("pic.png");
  writeFile(pic, squarePng());
  fs::create_directory(dir.file("pic.svg"));  // the document cannot take its place

  const auto reported = [](const std::string& name) {
    // namingInput puts the file's name in front of an error only where the error lacks it.
    return namingInput(name, fileTask(contextOf(Flags{}), name, 2)).Message();
  };
  EXPECT_EQ(reported(missing), "open " + missing + ": No such file or directory");
  EXPECT_EQ(reported(folder), "failed to decode image: read " + folder + ": Is a directory");
  EXPECT_EQ(reported(text), text + ": failed to decode image: image: unknown format");
  // Only the prefix is compared, because the rest of the text depends on how putting the document
  // in place fails.
  EXPECT_TRUE(reported(pic).starts_with(pic + ": ")) << reported(pic);
  setenv("LANG", "ja", 1);
  // The folder's error still gets no second name in Japanese, so the decision cannot rest on the
  // English wording.
  EXPECT_EQ(reported(folder), "画像のデコードに失敗しました: read " + folder + ": Is a directory");
  EXPECT_EQ(reported(text), text + ": 画像のデコードに失敗しました: image: unknown format");
}

TEST(RunPlan, RefusesOutputsThatAreInputsAndWarnsOfSharedOnes) {
  TempDir dir;
  InFolder here(dir.path());
  for (const char* name : {"a.png", "b.png", "x.png", "x.bmp", "y.png", "z.svg", "w.svg"}) {
    writeFile(name, name);
  }
  // A symbolic and a hard link to a.png: an output must be recognised as an input by the file it
  // leads to, not by its spelling.
  fs::create_symlink("a.png", "link.svg");
  fs::create_hard_link("a.png", "hard.svg");
  fs::create_directory("sub");
  struct Case {
    std::vector<std::string> names;
    std::string output;
    std::vector<std::string> refusals;  // per input; empty text for none
    // Indexes into names. Inputs with the same output stand in one batch in input order, the rest
    // have batches of their own, and refused inputs are in none. For x.png, b.png, ./x.bmp, x.png
    // the result is {0, 2, 3} and {1}.
    std::vector<std::vector<std::size_t>> batches;
    std::vector<std::string> warnings;
  };
  const std::string refusing = "refusing to overwrite the input file ";
  const std::vector<Case> cases = {
      {{"y.png"}, "y.png", {refusing + "y.png"}, {}, {}},
      {{"z.svg"}, "", {refusing + "z.svg"}, {}, {}},
      {{"a.png"}, "link.svg", {refusing + "link.svg"}, {}, {}},  // same file through a link
      {{"a.png"}, "hard.svg", {refusing + "hard.svg"}, {}, {}},  // and under a second name
      {{"a.png"}, "sub/../a.png", {refusing + "sub/../a.png"}, {}, {}},
      {{"a.png"}, "-", {""}, {{0}}, {}},
      {{"a.png"}, "sub/a.svg", {""}, {{0}}, {}},
      {{"a.png", "b.png"}, "", {"", ""}, {{0}, {1}}, {}},
      {{"x.bmp", "x.png"},
       "",
       {"", ""},
       {{0, 1}},
       {"warning: x.bmp, x.png share the output x.svg; the document of the last one is kept"}},
      {{"x.png", "b.png", "./x.bmp", "x.png"},
       "",
       {"", "", "", ""},
       {{0, 2, 3}, {1}},
       {"warning: x.png, ./x.bmp, x.png share the output x.svg; the document of the last one is "
        "kept"}},
      // The document of w.png would overwrite the input w.svg; w.svg's its own.
      {{"w.svg", "w.png", "a.png"},
       "",
       {refusing + "w.svg", "w.png: " + refusing + "w.svg", ""},
       {{2}},
       {}},
  };
  for (const Case& c : cases) {
    const RunPlan plan = planRun(c.names, c.output, kEnglish);
    std::vector<std::string> refusals;
    // refusals has an entry for each input; an Error without a failure gives the empty text that
    // the table uses for "none".
    for (const Error& e : plan.refusals) refusals.push_back(e.Message());
    EXPECT_EQ(refusals, c.refusals) << ::testing::PrintToString(c.names) << " -o " << c.output;
    EXPECT_EQ(plan.batches, c.batches) << ::testing::PrintToString(c.names);
    EXPECT_EQ(plan.warnings, c.warnings) << ::testing::PrintToString(c.names);
  }
  // Names with control characters are quoted, in refusals and warnings alike.
  writeFile("e\nx.png", "e");
  writeFile("e\nx.bmp", "e");
  // A line feed in a name would break the warning over two lines, so it is shown as \n within
  // quotes. Plain names stay without quotes.
  const RunPlan quoted = planRun({"e\nx.png", "e\nx.bmp", "z.svg", "w.png"}, "", kEnglish);
  EXPECT_EQ(quoted.warnings,
            std::vector<std::string>{"warning: \"e\\nx.png\", \"e\\nx.bmp\" share the output "
                                     "\"e\\nx.svg\"; the document of the last one is kept"});
  // Entry 1 belongs to the second input, whose derived output is the first input. Neither file
  // exists here, so the match cannot come from comparing files on disk.
  EXPECT_EQ(planRun({"\x1b.svg", "\x1b.png"}, "", kEnglish).refusals[1].Message(),
            "\"\\x1b.png\": " + refusing + "\"\\x1b.svg\"");
  EXPECT_EQ(planRun({"x\r.png"}, "x\r.png", kEnglish).refusals[0].Message(),
            refusing + "\"x\\r.png\"");
  // The same two inputs in Japanese: the sentence changes, while the file names and their order
  // stay.
  EXPECT_EQ(planRun({"x.bmp", "x.png"}, "", kJapanese).warnings,
            std::vector<std::string>{"警告: x.bmp, x.png は同じ出力ファイル x.svg "
                                     "に書き込みます。最後のファイルの結果が残ります"});
  EXPECT_EQ(planRun({"z.svg"}, "", kJapanese).refusals[0].Message(),
            "入力ファイル z.svg は上書きできません");
}

TEST(ReadInput, StopsAtTheLimit) {
  TempDir dir;
  const std::string png = squarePng();
  ASSERT_GT(png.size(), 20u);
  const std::string file = dir.file("in.png");
  writeFile(file, png);
  const auto readWith = [&](int fd, std::uint64_t limit, std::vector<std::uint8_t>& data) {
    return readInput(fd, "in.png", limit, kEnglish, data).Message();
  };
  struct Case {
    std::uint64_t limit;
    std::string message;
  };
  // The limit is inclusive: an input of exactly that many bytes is read, and one byte more is an
  // error that states the limit.
  const std::vector<Case> cases = {
      {png.size(), ""},
      {png.size() - 1, "input exceeds " + std::to_string(png.size() - 1) +
                           " bytes, more than any image this program can decode"},
  };
  for (const Case& c : cases) {
    // From the file, whose size is known at once, and through a pipe.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(readWith(fd, c.limit, data), c.message) << c.limit;
    ::close(fd);
    if (c.message.empty()) {
      // The content is compared only after success; after an error the test assumes nothing about
      // data.
      EXPECT_EQ(std::string(data.begin(), data.end()), png);
    }

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Writes from a second thread because a pipe holds a limited amount and a write may wait for
    // the reader. Closing the write end is what tells readInput that the input is over.
    std::thread writer([&] {
      (void)!::write(fds[1], png.data(), png.size());
      ::close(fds[1]);
    });
    std::vector<std::uint8_t> piped;
    EXPECT_EQ(readWith(fds[0], c.limit, piped), c.message) << c.limit;
    // Joined before the read end is closed: a write into a pipe without a reader raises SIGPIPE,
    // which is not ignored yet at this point and would end the test program.
    writer.join();
    ::close(fds[0]);
    if (c.message.empty()) {
      EXPECT_EQ(std::string(piped.begin(), piped.end()), png);
    }
  }

  // A stream that never ends, its writer still writing: after a sound header it
  // is given up at the limit; after a header the decoders refuse (or no image's
  // signature) it is left there, with the error its decode would give.
  const std::string junk(65536, 'x');
  // Decodes the same beginning from memory, followed by 131072 bytes of junk, to get the error
  // that the stream must report too.
  const auto decodeError = [&](const std::string& head) {
    const std::string bytes = head + junk + junk;
    return arvelin::image::Decode(
               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        .error;
  };
  // Here the reader leaves while the writer is still busy. With SIGPIPE ignored, write returns an
  // error that ends the thread's loop instead of killing the program.
  const auto oldHandler = ::signal(SIGPIPE, SIG_IGN);
  for (const std::string& head :
       {png.substr(0, 33), png.substr(0, 8), std::string("BM"), std::string("GIF89a")}) {
    // 33 bytes are the PNG signature (8) and a complete header chunk (25), the only sound
    // beginning in the list; for it no early refusal is expected.
    const Error refused = head.size() == 33 ? Error() : decodeError(head);
    // Makes sure that the other beginnings really are refused by the decoders; otherwise the
    // comparison below would prove nothing.
    ASSERT_EQ(refused.Code(), head.size() == 33 ? ErrorCode::None : ErrorCode::Decode);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread endless([&] {
      // The beginning is sent once, then only junk. The thread refers to head and fds of this
      // round, so it must be joined before the round ends.
      std::string chunk = head + junk;
      while (::write(fds[1], chunk.data(), chunk.size()) > 0) chunk = junk;
      ::close(fds[1]);
    });
    std::vector<std::uint8_t> data;
    // With the sound header the limit is passed in the 153rd chunk of 65536 bytes, so the reader
    // has to go through many reads before it gives up.
    const Error err = readInput(fds[0], "-", 10'000'000, kEnglish, data);
    ::close(fds[0]);
    // The reverse of the order used above: only the closed read end makes the writer stop, so a
    // join before the close would wait forever.
    endless.join();
    if (refused) {
      EXPECT_EQ(err.Message(), refused.Message()) << head.size();
      EXPECT_EQ(err.Code(), ErrorCode::Decode) << head.size();
    } else {
      EXPECT_EQ(err.Message(),
                "input exceeds 10000000 bytes, more than any image this program can decode");
    }
  }
  ::signal(SIGPIPE, oldHandler);

  // A file larger than any image is refused before a byte is read; holes make
  // it cost nothing here.
  const std::string huge = dir.file("huge.png");
  writeFile(huge, png);
  // truncate also lengthens a file and leaves a hole. The size becomes one byte more than the
  // limit, while the sound PNG at the start ensures that only the size can be the reason for the
  // refusal.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxInputBytes + 1)), 0);
  const int fd = ::open(huge.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> data;
  EXPECT_EQ(readWith(fd, kMaxInputBytes, data),
            "input exceeds 8 GiB, more than any image this program can decode");
  ::close(fd);
}

// A regular file is read by position rather than whole; a read of it that fails (here,
// the file is open for writing only) is reported as the whole read reports it, in both
// branches.
TEST_F(Driver, AFailedReadOfAFileIsReportedAsTheWholeReadReportsIt) {
  TempDir dir;
  Flags flags;
  const std::string pic = dir.file("pic.png");
  writeFile(pic, squarePng());
  // Reading from a descriptor opened for writing only fails with EBADF whatever the user's rights,
  // so the test also works for root, whom file permissions would not stop.
  const int fd = ::open(pic.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> data;
  // readInput gives the bare read error; traceFile below puts the decode text in front of it.
  EXPECT_EQ(readInput(fd, pic, kMaxInputBytes, kEnglish, data).Message(),
            "read " + pic + ": Bad file descriptor");
  for (const bool color : {false, true}) {
    flags.color = color;
    EXPECT_EQ(traceFile(contextOf(flags), "", pic, fd).Message(),
              "failed to decode image: read " + pic + ": Bad file descriptor");
  }
  ::close(fd);
  EXPECT_FALSE(fs::exists(dir.file("pic.svg")));
}

TEST(ErrorOf, ExceptionsBecomeTexts) {
  // Throws its argument with its own type and hands the caught exception to errorOf, the way a
  // catch-all handler would.
  const auto of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return errorOf(std::current_exception()).Message();
    }
  };
  // bad_alloc gets the fixed out-of-memory error and not its own what() text, while other standard
  // exceptions keep theirs. A thrown int carries no text, so a general one is used.
  EXPECT_EQ(of(std::bad_alloc()), outOfMemoryError().Message());
  EXPECT_EQ(of(std::runtime_error("boom")), "boom");
  EXPECT_EQ(of(42), "unexpected failure");
  EXPECT_EQ(kEnglish.Render("out of memory"), "out of memory");
}

TEST(ProgressLineText, ShareFilesAndTime) {
  using std::chrono::seconds;
  // The delay of one hour keeps the line from drawing itself during the test; text() is called
  // directly with a chosen elapsed time.
  ProgressLine one(
      1, kEnglish, [](std::string_view) {}, std::chrono::hours(1));
  ProgressLine many(
      3, kEnglish, [](std::string_view) {}, std::chrono::hours(1));
  ProgressLine japanese(
      3, kJapanese, [](std::string_view) {}, std::chrono::hours(1));
  EXPECT_EQ(one.text(seconds(0)), "tracing: 0%, 0:00 elapsed");
  EXPECT_EQ(one.text(seconds(75)), "tracing: 0%, 1:15 elapsed");
  // 3 * 3600 + 5 seconds is 3:00:05. Hours appear only when there are some, and minutes then get
  // two digits; 75 seconds is 1:15.
  EXPECT_EQ(one.text(seconds(3 * 3600 + 5)), "tracing: 0%, 3:00:05 elapsed");
  // The count of finished files appears only when the run has more than one.
  EXPECT_EQ(many.text(seconds(9)), "tracing: 0%, 0 of 3 files done, 0:09 elapsed");
  EXPECT_EQ(japanese.text(seconds(9)), "トレース中: 0%、0/3 ファイル完了、経過時間 0:09");
}

TEST_F(Driver, TracesReportTheirShareOfTheProgressLine) {
  TempDir dir;
  const std::string png = dir.file("a.png");
  writeFile(png, squarePng());
  for (bool color : {false, true}) {
    ProgressLine line(
        2, kEnglish, [](std::string_view) {}, std::chrono::hours(1));
    Flags flags;
    flags.color = color;
    {
      // Takes one file's share of the line. The scope matters: its destructor is what counts the
      // file as done.
      FileProgress progress(&line);
      ASSERT_FALSE(fileTask(contextOf(flags), png, 2, &progress));
      // Every trace of the file has reported its end; the file is not done yet.
      EXPECT_EQ(line.text({}), "tracing: 50%, 0 of 2 files done, 0:00 elapsed") << color;
    }
    // The share stays at 50% because this file's half was already full when its traces ended; only
    // the count moves from 0 to 1.
    EXPECT_EQ(line.text({}), "tracing: 50%, 1 of 2 files done, 0:00 elapsed") << color;
    {
      FileProgress failed(&line);  // a file that failed before tracing counts as done
    }
    // No trace reported anything for the second file, so its destructor has to add the missing
    // half as well as the count.
    EXPECT_EQ(line.text({}), "tracing: 100%, 2 of 2 files done, 0:00 elapsed") << color;
  }
}

TEST(ProgressLineDrawing, AppearsAfterTheDelayAndIsErasedAtTheEnd) {
  std::mutex mu;
  std::string shown;
  // The line is drawn while this thread sleeps, so the string is guarded. The checks read it
  // without the lock only after the ProgressLine has been destroyed.
  const auto writer = [&](std::string_view bytes) {
    std::lock_guard lock(mu);
    shown += bytes;
  };
  { ProgressLine quick(1, kEnglish, writer, std::chrono::hours(1)); }
  EXPECT_EQ(shown, "");  // a run shorter than the delay shows nothing
  {
    // No delay and a redraw every 2 ms: the sleep of 30 ms leaves ample time for the two drawings
    // expected below, and the clock still shows 0:00.
    ProgressLine slow(1, kEnglish, writer, std::chrono::milliseconds(0),
                      std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  const std::string line = "\rtracing: 0%, 0:00 elapsed";
  EXPECT_TRUE(shown.starts_with(line + line)) << shown;
  // Erasing means going back to the start of the row, overwriting the text with spaces and going
  // back again. line has 26 characters, but its carriage return takes no column, so 25 spaces are
  // enough.
  EXPECT_TRUE(shown.ends_with(line + "\r" + std::string(line.size() - 1, ' ') + "\r")) << shown;
}

TEST(InterruptDeathTest, UnfinishedDocumentsAreRemovedAndTheSignalEndsTheProgram) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  TempDir dir;
  const std::string doc = dir.file("doc.svg");
  writeFile(doc, "the previous document");
  // EXPECT_EXIT runs its statement in a child process, so the handlers set there and the death by
  // signal do not touch the test program.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // Exit code 2 means that a document could not be opened, 3 that the process outlived the
    // signal. Only death by sig itself passes, so a handler that merely calls exit would fail.
    EXPECT_EXIT(
        {
          cleanUpOnInterrupt();
          FileSink sink;
          if (sink.Open(doc) || sink.Open(dir.file("new.svg"))) std::_Exit(2);
          FileSink other;
          if (other.Open(doc)) std::_Exit(2);
          sink.Write("half a docu");
          ::raise(sig);
          std::_Exit(3);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(readFile(doc), "the previous document");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"doc.svg"}) << sig;
  }
  // A signal ignored by whoever started the program stays ignored.
  EXPECT_EXIT(
      {
        ::signal(SIGTERM, SIG_IGN);
        cleanUpOnInterrupt();
        ::raise(SIGTERM);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(StandardStreamsDeathTest, AClosedStandardOutputStaysClosedToDocuments) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // open gives out the lowest free number, so after the close a new file would become descriptor 1
  // and receive what is meant for standard output. The child exits with 2 if that happens, with 3
  // if the write does not report a bad descriptor, and with 0 if both are as expected.
  EXPECT_EXIT(
      {
        ::close(STDOUT_FILENO);
        os::holdClosedStandardDescriptors();
        // A file opened now does not take the number of standard output.
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd == STDOUT_FILENO) std::_Exit(2);
        const Error err = writeStandardOutput("<svg/>");
        std::_Exit(err.Message() == "write <standard output>: Bad file descriptor" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace arvelin::tool
