#pragma once

#include <string>
#include <string_view>

namespace arvelin::tool {

// The user's POSIX locale as a language tag (such as ja-JP): the first
// non-empty of LC_ALL, LC_MESSAGES and LANG, the way the C library picks the
// language of messages. Empty when none is set or it names no language.
std::string getSystemLocale();

// A POSIX locale name (language[_territory][.codeset][@modifier]) as a
// language tag: ja_JP.UTF-8@x gives ja-JP. C and POSIX name no language and
// give an empty string.
std::string languageTagFromPosix(std::string_view posix);

}  // namespace arvelin::tool
