#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::tool {

// The user's configured locale as a language tag (such as ja-JP), or an empty
// string when none is configured. Sources, first found wins: the user's
// locale.conf under $XDG_CONFIG_HOME (default ~/.config), /etc/locale.conf,
// /etc/default/locale.
std::string getSystemLocale();

// The files getSystemLocale reads, in the order it reads them.
std::vector<std::filesystem::path> localeFiles();

// The LANG value of the first file that sets one, as a language tag.
std::string localeFromFiles(const std::vector<std::filesystem::path>& files);

// A POSIX locale name (language[_territory][.codeset][@modifier]) as a
// language tag: ja_JP.UTF-8@x gives ja-JP. C and POSIX name no language and
// give an empty string.
std::string languageTagFromPosix(std::string_view posix);

}  // namespace arvelin::tool
