/*
 * Turns settings text, image headers and flag text into the answers a launcher acts on, with no
 * window code and no shared state. Flag text comes out of the settings JSON, is cut into words at
 * white space, and is then walked by the tracer's own flag table; the reading that results
 * supplies both the hint and the message about a missing value. Images are judged by their first
 * bytes alone, never by file name. Quoting is the last step before a word joins a Windows command
 * line.
 */
#include "launcher_rules.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>

#include "../tracer_flags.h"

namespace arvelin::gui {

namespace {

// Just enough for both formats: the BMP depth field fills bytes 28 and 29, and the PNG colour type
// is byte 25.
constexpr std::size_t kHeaderSize = 30;

// Offsets into the first bytes of a file: the bits-per-pixel field of a BMP's
// info header, and the bit depth and colour type of a PNG's IHDR chunk.
constexpr std::size_t kBmpBitsPerPixel = 28;
constexpr std::size_t kPngBitDepth = 24;
constexpr std::size_t kPngColorType = 25;

constexpr std::array<unsigned char, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47,
                                                     0x0D, 0x0A, 0x1A, 0x0A};
constexpr unsigned char kPngGreyscale = 0;
constexpr unsigned char kPngTruecolour = 2;
constexpr unsigned char kPngIndexed = 3;
constexpr unsigned char kPngGreyscaleAlpha = 4;
constexpr unsigned char kPngTruecolourAlpha = 6;

// A JSON text read just far enough to find the settings: the whole text must
// be valid, and only the top-level object's string members are kept. Nesting
// is followed with a counter, not recursion, so no input can exhaust the stack.
class SettingsReader {
 public:
  explicit SettingsReader(std::string_view text) : s_(text) {}

  // Strings are decoded copies, so members stay valid after the reader and its text are gone.
  struct Member {
    std::string key;
    std::optional<std::string> string;  // empty for any other kind of value
  };

  // The top-level object's members in order, or nothing when the text is not
  // a JSON object.
  std::optional<std::vector<Member>> members() {
    // Duplicate keys are all kept, in order, which leaves the choice between them to the caller.
    std::vector<Member> out;
    skipSpace();
    if (!take('{')) return std::nullopt;
    skipSpace();
    if (!take('}')) {
      for (;;) {
        skipSpace();
        Member m;
        auto key = string();
        // This also refuses a trailing comma: after the comma in {"a":1,} a key must follow, and
        // the brace is not one.
        if (!key) return std::nullopt;
        m.key = std::move(*key);
        skipSpace();
        if (!take(':')) return std::nullopt;
        skipSpace();
        if (peek() == '"') {
          m.string = string();
          if (!m.string) return std::nullopt;
        } else if (!skipValue()) {
          return std::nullopt;
        }
        out.push_back(std::move(m));
        skipSpace();
        if (take(',')) continue;
        if (take('}')) break;
        return std::nullopt;
      }
    }
    skipSpace();
    // Anything but white space after the closing brace makes the whole text invalid.
    if (pos_ != s_.size()) return std::nullopt;
    return out;
  }

 private:
  // The end of the text reads as '\0', which starts no JSON token, so callers can test a character
  // without a bounds check of their own.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool take(char c) {
    if (peek() != c || pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool literal(std::string_view word) {
    // What follows the word is not checked here: in "truex" the x fails later, where a comma or
    // closing bracket is expected.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // Splits the code point into groups of six bits, lowest last, under a lead byte that tells the
  // length. For example 0xE9 becomes C3 A9.
  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Expects pos_ just after the "u" and reads exactly four digits of either case. On a bad digit
  // pos_ stays past it, so a caller that wants to go on must restore the position.
  std::optional<std::uint32_t> hex4() {
    if (pos_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }
  // Reads a quoted string and decodes its escapes. Bytes from 0x20 up are copied as they are,
  // without checking that they form valid UTF-8. Nothing is returned for an unknown escape or a
  // missing closing quote.
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return out;
      // JSON allows control characters in a string only as escapes. The cast keeps UTF-8 bytes
      // from 0x80 up from counting as negative, and so as controls, where char is signed.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return std::nullopt;
      switch (s_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return std::nullopt;
          std::uint32_t cp = *unit;
          // Code points above 0xFFFF are written as two escapes, high half first: D83D and DE00
          // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            const std::size_t back = pos_;
            pos_ += 2;
            auto low = hex4();
            if (low && *low >= 0xDC00 && *low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              // The second escape was no low half, so it is read again on its own: D800 followed
              // by 0041 yields the replacement character and then "A".
              pos_ = back;
            }
          }
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
          appendUtf8(out, cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // Follows the JSON grammar and only moves past the number; its value is never computed.
  bool number() {
    const std::size_t start = pos_;
    take('-');
    // A leading zero ends the integer part, so "01" leaves the 1 behind and the caller fails on
    // it.
    if (take('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return false;
    }
    if (take('.')) {
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (!take('+')) take('-');
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    return pos_ > start;
  }
  // One value of any kind, nested arrays and objects included.
  bool skipValue() {
    // Its size is the nesting depth, and its last entry tells whether the current container needs
    // keys. For [1,{"a":2}] it grows to two entries, shrinks at each closing bracket, and the
    // value is complete once it is empty.
    std::vector<char> open;  // the closing brackets still expected
    for (;;) {
      skipSpace();
      const char c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        open.push_back(c == '{' ? '}' : ']');
        skipSpace();
        if (take(open.back())) {
          open.pop_back();
        } else {
          // Keys are consumed here and after each comma, so the outer loop always stands at the
          // start of a value.
          if (open.back() == '}' && !memberKey()) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string()) return false;
      } else if (literal("true") || literal("false") || literal("null")) {
      } else if (!number()) {
        return false;
      }
      // After a complete value: close containers or move to the next element.
      for (;;) {
        if (open.empty()) return true;
        skipSpace();
        if (take(open.back())) {
          open.pop_back();
          continue;
        }
        // After the comma the outer loop demands another value, which is why "[1,]" fails.
        if (!take(',')) return false;
        if (open.back() == '}' && !memberKey()) return false;
        break;
      }
    }
  }
  bool memberKey() {
    skipSpace();
    if (!string()) return false;
    skipSpace();
    return take(':');
  }

  std::string_view s_;
  // Never exceeds s_.size(): substr would throw beyond the end.
  std::size_t pos_ = 0;
};

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Decodes one UTF-8 sequence at s[i], advancing i; invalid bytes count singly.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  // A stray continuation byte, or a sequence cut off by the end of the text, uses up only its
  // first byte.
  if (extra == 0 || i + static_cast<std::size_t>(extra) > s.size()) return 0xFFFD;
  std::uint32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The offending byte is not consumed, so a space after a broken sequence is still seen as a
    // space.
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

// Takes code points, not bytes: the A0 inside "à" (C3 A0) must not split a word, while U+00A0
// itself does.
bool isSpace(std::uint32_t cp) {
  switch (cp) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

// Text that is not a valid JSON object, or a value that is not a string, gives the default flags.
// A valid object without the key gives no flags at all.
std::string flagsFromConfig(std::string_view bytes) {
  auto members = SettingsReader(bytes).members();
  if (!members) return kDefaultFlags;
  const SettingsReader::Member* found = nullptr;
  for (const auto& m : *members) {
    // No break here: among exact duplicates the last one wins.
    if (m.key == "flags") found = &m;
  }
  for (const auto& m : *members) {
    // Other spellings such as "Flags" count only when there is no exact key, and then the first
    // one wins.
    if (found == nullptr && equalsIgnoringAsciiCase(m.key, "flags")) found = &m;
  }
  if (found == nullptr) return {};
  if (!found->string) return kDefaultFlags;
  return *found->string;
}

// Escapes what JSON requires and copies every other byte, so flagsFromConfig reads back the same
// bytes.
std::string encodeConfig(std::string_view flags) {
  std::string out = "{\n  \"flags\": \"";
  for (char c : flags) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += "\"\n}";
  return out;
}

bool isTraceableImage(const std::filesystem::path& path, ImageRule rule) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::array<unsigned char, kHeaderSize> head{};
  in.read(reinterpret_cast<char*>(head.data()), kHeaderSize);
  const auto size = static_cast<std::size_t>(in.gcount());
  // A short file goes on with what it has; any other failure rejects it.
  if (in.bad() || (!in && !in.eof()) || size == 0) return false;

  // A BMP shorter than the full 30 bytes is refused under either rule, since its depth field would
  // be incomplete.
  if (size == kHeaderSize && head[0] == 'B' && head[1] == 'M') {
    // Any depth for the faithful mode: the tracer decodes most and names what
    // it cannot, and the field is not where an OS/2 header keeps its depth.
    if (rule == ImageRule::AnyImage) return true;
    // The depth is little-endian: bytes 08 00 give 8 and pass, 18 00 give 24 and fail.
    return (head[kBmpBitsPerPixel] | (head[kBmpBitsPerPixel + 1] << 8)) <= 8;
  }
  if (size > kPngColorType &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), head.begin())) {
    const unsigned char colorType = head[kPngColorType];
    // The tracer itself refuses a depth that does not go with the colour type.
    if (rule == ImageRule::AnyImage) {
      return colorType == kPngGreyscale || colorType == kPngTruecolour ||
             colorType == kPngIndexed || colorType == kPngGreyscaleAlpha ||
             colorType == kPngTruecolourAlpha;
    }
    // A palette holds at most 256 colours, so only greyscale needs its depth checked: 16 bits
    // would allow 65536 levels.
    return colorType == kPngIndexed || (colorType == kPngGreyscale && head[kPngBitDepth] <= 8);
  }
  return false;
}

// Quotes have no special meaning here, so a value cannot contain white space. Runs of spaces
// produce no empty words.
std::vector<std::string> splitFlags(std::string_view flags) {
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t i = 0; i < flags.size();) {
    const std::size_t start = i;
    if (isSpace(nextCodePoint(flags, i))) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      // The original bytes are copied, not the decoded code point, so invalid UTF-8 passes through
      // unchanged.
      piece.append(flags.substr(start, i - start));
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// Values must be skipped exactly as the tracer skips them, or one could be taken for a flag: in
// "-t -F" the second word is the value of -t, and faithful stays false.
FlagReading readFlags(const std::vector<std::string>& words) {
  FlagReading reading;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;  // only file names follow
    if (word.size() < 2 || word[0] != '-') continue;
    const bool last = i + 1 == words.size();
    if (word[1] == '-') {
      const std::size_t equals = word.find('=');
      const TracerFlag* flag = tracerFlagNamed(std::string_view(word).substr(
          2, equals == std::string::npos ? std::string::npos : equals - 2));
      // Reading stops at an unknown flag, because it cannot be told whether the next word is its
      // value. What was found before it is kept.
      if (flag == nullptr) return reading;
      if (flag->shorthand == kFaithful && equals == std::string::npos) reading.faithful = true;
      if (!flag->takesValue) continue;
      // A "=" gives the value in the word, even an empty one.
      if (last && equals == std::string::npos) {
        reading.danglingWord = word;
        reading.danglingFlag = "--" + std::string(flag->name);
        return reading;
      }
      if (equals == std::string::npos) ++i;  // the value, whatever it looks like
      continue;
    }
    // Letters may be bundled: "-Cz5" is -C, then -z with the value 5. In "-Cz" the value is the
    // next word, and if there is none, the dangling word is "-Cz" and the flag "-z".
    for (std::size_t k = 1; k < word.size(); ++k) {
      const TracerFlag* flag = tracerFlagLettered(word[k]);
      if (flag == nullptr) return reading;
      if (!flag->takesValue) {
        if (flag->shorthand == kFaithful) reading.faithful = true;
        continue;
      }
      if (k + 1 == word.size()) {
        if (last) {
          reading.danglingWord = word;
          reading.danglingFlag = std::string("-") + word[k];
          return reading;
        }
        ++i;
      }
      break;  // the rest of the word is the value
    }
  }
  return reading;
}

std::string danglingFlagNote(const FlagReading& reading) {
  if (reading.danglingWord.empty()) return {};
  // The flag is named separately only when it ends a bundle, as -z does in "-Cz".
  if (reading.danglingWord == reading.danglingFlag || reading.danglingFlag.starts_with("--")) {
    return "The flags end in " + reading.danglingWord + ", which needs a value: nothing was run.";
  }
  return "The flags end in " + reading.danglingWord + ", whose " + reading.danglingFlag +
         " needs a value: nothing was run.";
}

std::string hintText(const FlagReading& reading) {
  std::string text = "[Adding flags and values] \nexample: -C -z 5 -a 0.5";
  if (reading.faithful) text += "\nWith -F, every BMP and PNG is accepted.";
  return text;
}

std::wstring quoteArgument(std::wstring_view arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  // Backslashes are literal unless they precede a quote; those before a quote,
  // or before the closing one, are doubled.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Two for each pending backslash and one to escape the quote: a single backslash before a
      // quote becomes three.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Without doubling, a trailing backslash, as in "C:\my dir\", would escape the closing quote and
  // run into the next argument.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace arvelin::gui
