#pragma once

#include <string>
#include <string_view>

#include "system_locale.h"

namespace arvelin::tool {

// getSystemLocale here reads the user's POSIX locale: the first non-empty of
// LC_ALL, LC_MESSAGES and LANG, the way the C library picks the language of
// messages.

// A POSIX locale name (language[_territory][.codeset][@modifier]) as a
// language tag: ja_JP.UTF-8@x gives ja-JP. C and POSIX name no language and
// give an empty string.
std::string languageTagFromPosix(std::string_view posix);

}  // namespace arvelin::tool
