#include "launcher_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace arvelin::gui;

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
  for (const Case& c : cases) EXPECT_EQ(flagsFromConfig(c.bytes), c.flags) << c.bytes.substr(0, 40);
}

TEST(WindowsLauncher, SettingsRoundTrip) {
  EXPECT_EQ(encodeConfig("-C"), "{\n  \"flags\": \"-C\"\n}");
  for (std::string flags : {"", "-C -z 5", "a\"b\\c\nd\te\x01", "\xe6\x97\xa5\xe6\x9c\xac"}) {
    EXPECT_EQ(flagsFromConfig(encodeConfig(flags)), flags);
  }
}

TEST(WindowsLauncher, SplitsFlagsAtWhiteSpace) {
  EXPECT_EQ(splitFlags("  -C   -z 5\n-a 0.5 "),
            (std::vector<std::string>{"-C", "-z", "5", "-a", "0.5"}));
  EXPECT_TRUE(splitFlags("").empty());
  EXPECT_EQ(splitFlags("\"a b\"\xe3\x80\x80-n"), (std::vector<std::string>{"\"a", "b\"", "-n"}));
}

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
  auto file = [&](const std::string& name, std::string bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  auto bmp = [](int bits, std::size_t size) {
    std::string b(size, '\0');
    b[0] = 'B';
    b[1] = 'M';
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
    bool accepted;
  };
  const Case cases[] = {
      {file("1bit.bmp", bmp(1, 60)), true},
      {file("8bit.bmp", bmp(8, 60)), true},
      {file("24bit.bmp", bmp(24, 60)), false},
      {file("short.bmp", bmp(1, 29)), false},
      {file("palette.png", png(8, 3, 40)), true},
      {file("grey8.png", png(8, 0, 40)), true},
      {file("grey16.png", png(16, 0, 40)), false},
      {file("rgb.png", png(8, 2, 40)), false},
      {file("short26.png", png(1, 3, 26)), true},
      {file("short25.png", png(1, 3, 25)), false},
      {file("photo.png", bmp(4, 60)), true},  // judged by content
      {file("empty.bmp", ""), false},
      {dir / "missing.png", false},
      {dir, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTraceableImage(c.path), c.accepted) << c.path.string();
  fs::remove_all(dir);
}

}  // namespace
