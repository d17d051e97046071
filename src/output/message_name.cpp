/*
 * Makes a file name fit to print in a message. A first pass looks for a control character and
 * returns the name unchanged if there is none. Otherwise a second pass builds the quoted form byte
 * by byte, sharing the same two tests.
 */
#include "output/message_name.h"

namespace arvelin::detail {

namespace {

bool isC0OrDelete(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// U+0080..U+009F in UTF-8: 0xC2 followed by 0x80..0x9F.
bool startsC1(std::string_view s, std::size_t i) {
  // The length test comes before the read of the second byte, so a name ending in 0xc2 is not
  // overrun.
  return static_cast<unsigned char>(s[i]) == 0xc2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9f;
}

void appendHexEscape(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xf];
}

}  // namespace

std::string messageName(std::string_view name) {
  bool needsQuotes = false;
  for (std::size_t i = 0; i < name.size() && !needsQuotes; ++i) {
    // A quote or backslash alone does not trigger quoting: a"b comes back as it is.
    needsQuotes = isC0OrDelete(static_cast<unsigned char>(name[i])) || startsC1(name, i);
  }
  if (!needsQuotes) return std::string(name);

  std::string out = "\"";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (isC0OrDelete(c)) {
          appendHexEscape(out, c);
        } else if (startsC1(name, i)) {
          appendHexEscape(out, c);
          // Advancing `i` consumes the second byte, which would otherwise be written raw next time
          // round.
          appendHexEscape(out, static_cast<unsigned char>(name[++i]));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace arvelin::detail
