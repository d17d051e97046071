#include "output/message_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A name reaches a message unchanged unless it holds a control character; then
// it is quoted, so that it can neither end the line nor drive the terminal.
TEST(MessageName, QuotedOnlyWhenItHoldsControlCharacters) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"a.png", "a.png"},
      {"dir/x y.bmp", "dir/x y.bmp"},
      {"\"quoted\" and back\\slash.png", "\"quoted\" and back\\slash.png"},
      {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},               // é: no control
      {"\xa0\xc2\xa0.png", "\xa0\xc2\xa0.png"},             // not UTF-8; U+00A0 is no control
      {"x\nError: forged", "\"x\\nError: forged\""},        // a line of its own
      {"tab\t\"q\"\\.png", "\"tab\\t\\\"q\\\"\\\\.png\""},  // inside quotes, \" and \\ too
      {"cr\r.png", "\"cr\\r.png\""},
      {"\x1b[31mred.png", "\"\\x1b[31mred.png\""},
      {std::string("nul\0.png", 8), "\"nul\\x00.png\""},
      {"del\x7f.png", "\"del\\x7f.png\""},
      {"csi\xc2\x9b"
       "2J.png",
       "\"csi\\xc2\\x9b2J.png\""},  // U+009B, a C1 control
      {"\xc2\x80\xc2\x9f", "\"\\xc2\\x80\\xc2\\x9f\""},
      {"end\xc2", "end\xc2"},  // a cut sequence is no C1 control
  };
  for (const Case& c : cases) EXPECT_EQ(arvelin::detail::messageName(c.name), c.shown) << c.name;
}

}  // namespace
