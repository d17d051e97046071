#pragma once

#include <string>

namespace arvelin::detail {

// The text of a C library error number as the GNU C library words it ("No
// such file or directory"), on every system: a document's error reads the same
// whichever build wrote it, and never in a Windows system message's words.
std::string errno_text(int err);

}  // namespace arvelin::detail
