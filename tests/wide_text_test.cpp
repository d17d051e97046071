// Text between UTF-8 and Windows' UTF-16.
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace arvelin::detail {
namespace {

using namespace std::string_view_literals;

TEST(WideText, BothWays) {
  struct Case {
    std::string_view utf8;
    std::wstring_view utf16;
  };
  const Case cases[] = {
      {""sv, L""sv},
      {"plain.png"sv, L"plain.png"sv},
      {"\xC3\xA9t\xC3\xA9"sv, L"\u00E9t\u00E9"sv},                // two-byte sequences
      {"\xE6\x97\xA5\xE6\x9C\xAC.svg"sv, L"\u65E5\u672C.svg"sv},  // three-byte sequences
      {"\xF0\x9F\x96\x8B"sv, L"\xD83D\xDD8B"sv},                  // a surrogate pair
      {"a\0b"sv, L"a\0b"sv},                                      // the length, not a NUL, ends
  };
  for (const Case& c : cases) {
    EXPECT_EQ(widen(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(narrow(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(WideText, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(widen("a\xFF\x62"sv), L"a\xFFFD\x62"sv);           // a byte no sequence starts with
  EXPECT_EQ(narrow(L"a\xD800\x62"sv), "a\xEF\xBF\xBD\x62"sv);  // a lone surrogate
}

}  // namespace
}  // namespace arvelin::detail
