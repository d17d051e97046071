#pragma once

// Windows speaks UTF-16 in its calls and arvelin UTF-8 in all its text: names,
// arguments and messages cross between the two here.

#include <string>
#include <string_view>

namespace arvelin::detail {

// UTF-8 and UTF-16, both ways; invalid sequences and lone surrogates become
// U+FFFD. A text too long for the system's calls (2 GiB and more) comes back
// empty.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace arvelin::detail
