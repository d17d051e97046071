/*
 * Reduces the environment's message locale to a language tag by cutting codeset and modifier and
 * turning underscores into hyphens.
 */
#include "locale_linux.h"

#include <cstdlib>

namespace arvelin::tool {

std::string languageTagFromPosix(std::string_view posix) {
  std::size_t end = posix.find_first_of(".@");
  if (end != std::string_view::npos) posix = posix.substr(0, end);
  if (posix.empty() || posix == "C" || posix == "POSIX") return {};
  std::string tag(posix);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::string getSystemLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides even when it names no language: LC_ALL=C with
    // LANG=ja_JP.UTF-8 gives an empty string.
    if (value != nullptr && value[0] != '\0') return languageTagFromPosix(value);
  }
  return {};
}

}  // namespace arvelin::tool
