/*
 * Checks the launcher's rules without opening a window or running the tracer. Most tests walk a
 * table of inputs and expected results, with the failing input printed where the table alone would
 * not show it. Flag texts go through splitFlags and readFlags in the order the window uses, and
 * the reading then feeds the notes and hints. The image test is the one that touches the disk: it
 * writes small files to a temporary folder and removes them at the end.
 */
#include "launcher_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace arvelin::gui;

// Separates the two fallbacks: a valid object without the key gives empty flags, while broken
// JSON, a non-object or a value that is no string gives "-C". Text after the closing brace also
// counts as broken.
TEST(WindowsLauncher, FlagsFromSettings) {
  struct Case {
    std::string bytes;
    std::string flags;
  };
  const Case cases[] = {
      {"{\n  \"flags\": \"-C -z 5\"\n}", "-C -z 5"},
      {"{}", ""},
      {"{\"FLAGS\": \"-n\"}", "-n"},
      {"{\"Flags\": \"-n\", \"flags\": \"-t 3\"}", "-t 3"},  // the exact spelling wins
      {"{\"other\": [1, {\"a\": null}], \"flags\": \"x\"}", "x"},
      {"{\"flags\": \"\\u65e5\\ud83d\\ude00\\n\\\"\"}", "\xe6\x97\xa5\xf0\x9f\x98\x80\n\""},
      {"{\"flags\": 5}", "-C"},
      {"{\"flags\": null}", "-C"},
      {"not json", "-C"},
      {"{\"flags\": \"-C\"", "-C"},
      {"{\"flags\": \"-n\"} trailing", "-C"},
      {"[\"-n\"]", "-C"},
      {"", "-C"},
      {"{\"a\": " + std::string(100000, '['), "-C"},  // deep nesting fails, never overflows
  };
  // Prints just the first 40 bytes, as the nesting case is over 100000 bytes long.
  for (const Case& c : cases) EXPECT_EQ(flagsFromConfig(c.bytes), c.flags) << c.bytes.substr(0, 40);
}

TEST(WindowsLauncher, SettingsRoundTrip) {
  EXPECT_EQ(encodeConfig("-C"), "{\n  \"flags\": \"-C\"\n}");
  // Quotes, backslashes, line breaks, tabs and control bytes have to be escaped on writing and
  // come back the same; text outside ASCII must survive as well.
  for (std::string flags : {"", "-C -z 5", "a\"b\\c\nd\te\x01", "\xe6\x97\xa5\xe6\x9c\xac"}) {
    EXPECT_EQ(flagsFromConfig(encodeConfig(flags)), flags);
  }
}

TEST(WindowsLauncher, SplitsFlagsAtWhiteSpace) {
  EXPECT_EQ(splitFlags("  -C   -z 5\n-a 0.5 "),
            (std::vector<std::string>{"-C", "-z", "5", "-a", "0.5"}));
  EXPECT_TRUE(splitFlags("").empty());
  // Quotes do not hold words together, so "a b" is cut in two with a quote left on each half. The
  // three bytes before -n are the wide space U+3000, which separates words like an ASCII space.
  EXPECT_EQ(splitFlags("\"a b\"\xe3\x80\x80-n"), (std::vector<std::string>{"\"a", "b\"", "-n"}));
}

// The table follows one question through each text: is a word a flag, or the value of the flag
// before it? In "-o -F" the -F is the value of -o, so the mode is not faithful. In "-CFo" the F
// counts and the o is left waiting. After "--" or an unknown flag nothing is read any more.
TEST(WindowsLauncher, ReadsFlagsAsTheTracerDoes) {
  struct Case {
    std::string flags;
    bool faithful;
    std::string danglingWord, danglingFlag;
  };
  const Case cases[] = {
      {"", false, "", ""},
      {"-C -z 5 -a 0.5", false, "", ""},
      {"-C -o", false, "-o", "-o"},
      {"-Co", false, "-Co", "-o"},
      {"-C --output", false, "--output", "--output"},
      {"-o out.svg", false, "", ""},
      {"-Coout.svg", false, "", ""},
      {"--output=out.svg", false, "", ""},
      {"--output out.svg -C", false, "", ""},
      {"-C --output=", false, "", ""},
      {"--turdsize=", false, "", ""},
      {"--output= -C", false, "", ""},
      {"-t", false, "-t", "-t"},
      {"-C -z", false, "-z", "-z"},
      {"-t 2 -a", false, "-a", "-a"},
      {"-O", false, "-O", "-O"},
      {"-k", false, "-k", "-k"},
      {"-CKb", false, "-CKb", "-b"},
      {"--bg-dilation", false, "--bg-dilation", "--bg-dilation"},
      {"--turdsize", false, "--turdsize", "--turdsize"},
      {"-o -C", false, "", ""},
      {"-o -t", false, "", ""},
      {"-C -- -o", false, "", ""},
      {"- -o", false, "-o", "-o"},
      {"pic.png -o", false, "-o", "-o"},
      {"-x -o", false, "", ""},  // an unknown flag: the tracer refuses the run
      {"-Co -Xo", false, "", ""},
      {"--frobnicate -o", false, "", ""},
      {"--out", false, "", ""},
      {"-n -K -l -h -v -o", false, "-o", "-o"},
      {"-F", true, "", ""},
      {"-C --faithful -z 5", true, "", ""},
      {"-FK", true, "", ""},
      {"-KF", true, "", ""},
      {"-CFo", true, "-CFo", "-o"},
      {"-o -F", false, "", ""},
      {"-oF", false, "", ""},
      {"-k -F -C", false, "", ""},
      {"-- -F", false, "", ""},
  };
  for (const Case& c : cases) {
    // Splitting is part of the check, so each case is written as a user would type it.
    const FlagReading reading = readFlags(splitFlags(c.flags));
    EXPECT_EQ(reading.faithful, c.faithful) << c.flags;
    EXPECT_EQ(reading.danglingWord, c.danglingWord) << c.flags;
    EXPECT_EQ(reading.danglingFlag, c.danglingFlag) << c.flags;
    EXPECT_EQ(reading.imageRule(), c.faithful ? ImageRule::AnyImage : ImageRule::FewColours);
  }
  // The wording depends on whether the waiting flag is the whole word or sits in a cluster: "-Co"
  // is named together with its "-o".
  EXPECT_EQ(danglingFlagNote(readFlags({"-C", "-o"})),
            "The flags end in -o, which needs a value: nothing was run.");
  EXPECT_EQ(danglingFlagNote(readFlags({"-Co"})),
            "The flags end in -Co, whose -o needs a value: nothing was run.");
  EXPECT_EQ(danglingFlagNote(readFlags({"--output"})),
            "The flags end in --output, which needs a value: nothing was run.");
  EXPECT_EQ(danglingFlagNote(readFlags({"-o", "x.svg"})), "");
}

TEST(WindowsLauncher, HintMentionsTheFaithfulModeOnlyWithIt) {
  const std::string plain = "[Adding flags and values] \nexample: -C -z 5 -a 0.5";
  EXPECT_EQ(hintText(readFlags({"-C"})), plain);
  // Here -F is the output name taken by -o, so the hint must not mention the faithful mode.
  EXPECT_EQ(hintText(readFlags({"-o", "-F"})), plain);
  EXPECT_EQ(hintText(readFlags({"-CF"})), plain + "\nWith -F, every BMP and PNG is accepted.");
}

// Backslashes are doubled only in front of a quote: those in C:\My Pictures stay single, while the
// one ending "dir with space\" is doubled, or it would escape the closing quote. Two backslashes
// and a quote become five backslashes and a quote. An empty argument needs quotes to exist at all.
TEST(WindowsLauncher, QuotesArgumentsForTheRuntimeParser) {
  struct Case {
    std::wstring arg, quoted;
  };
  const Case cases[] = {
      {L"-C", L"-C"},
      {L"", L"\"\""},
      {L"C:\\My Pictures\\a.png", L"\"C:\\My Pictures\\a.png\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"dir with space\\", L"\"dir with space\\\\\""},
      {L"x\\\\\"y", L"\"x\\\\\\\\\\\"y\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteArgument(c.arg), c.quoted);
}

TEST(WindowsLauncher, AcceptsOnlyFewColourImagesByContent) {
  const fs::path dir = fs::temp_directory_path() / "arvelin-gui-rules";
  fs::create_directories(dir);
  // Writes the bytes unchanged and returns the path; the stream is closed by the end of its
  // statement, so the file is complete when it is tested.
  auto file = [&](const std::string& name, std::string bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  auto bmp = [](int bits, std::size_t size) {
    std::string b(size, '\0');
    b[0] = 'B';
    b[1] = 'M';
    // Byte 28 is the low byte of the bit count. The 29-byte case ends inside that two-byte field
    // and has to be refused, although it starts like a BMP.
    if (size > 29) b[28] = static_cast<char>(bits);
    return b;
  };
  auto png = [](int depth, int type, std::size_t size) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b.resize(size, '\0');
    b[24] = static_cast<char>(depth);
    b[25] = static_cast<char>(type);
    return b;
  };
  struct Case {
    fs::path path;
    // Expected under the default rule, FewColours.
    bool accepted;
    bool acceptedAnyImage;  // with -F among the flags
  };
  // The files are created while this table is built, so the folder must exist before it. Colour
  // type 5 is no standard type and fails under both rules, as do an empty file, a missing one and
  // a folder.
  const Case cases[] = {
      {file("1bit.bmp", bmp(1, 60)), true, true},
      {file("8bit.bmp", bmp(8, 60)), true, true},
      {file("16bit.bmp", bmp(16, 60)), false, true},
      {file("24bit.bmp", bmp(24, 60)), false, true},
      {file("32bit.bmp", bmp(32, 60)), false, true},
      {file("short.bmp", bmp(1, 29)), false, false},
      {file("palette.png", png(8, 3, 40)), true, true},
      {file("grey8.png", png(8, 0, 40)), true, true},
      {file("grey16.png", png(16, 0, 40)), false, true},
      {file("rgb.png", png(8, 2, 40)), false, true},
      {file("rgb16.png", png(16, 2, 40)), false, true},
      {file("greyalpha.png", png(8, 4, 40)), false, true},
      {file("rgba.png", png(8, 6, 40)), false, true},
      {file("type5.png", png(8, 5, 40)), false, false},
      {file("short26.png", png(1, 3, 26)), true, true},
      {file("short25.png", png(1, 3, 25)), false, false},
      {file("photo.png", bmp(4, 60)), true, true},  // judged by content
      {file("empty.bmp", ""), false, false},
      {dir / "missing.png", false, false},
      {dir, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTraceableImage(c.path), c.accepted) << c.path.string();
    EXPECT_EQ(isTraceableImage(c.path, ImageRule::AnyImage), c.acceptedAnyImage) << c.path.string();
  }
  // Reached even when a case fails, because EXPECT_EQ records the failure and goes on.
  fs::remove_all(dir);
}

}  // namespace
