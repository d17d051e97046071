#pragma once

#include <string>

namespace arvelin::tool {

// The language the user has chosen for messages, as a language tag (such as ja-JP);
// empty when none is set or it names no language. Each platform has its own unit
// (locale_linux.cpp, ...), chosen when building.
std::string getSystemLocale();

}  // namespace arvelin::tool
