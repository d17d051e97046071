#pragma once

#include <string_view>

namespace arvelin::tool {

// The GNU General Public License, version 2, verbatim; every line ends in CR LF.
std::string_view licenseText();

}  // namespace arvelin::tool
