#pragma once

#include <string>
#include <string_view>

namespace arvelin::detail {

// A file name as the program's messages show it. A name holding a control
// character (C0, DEL, or a C1 control encoded in UTF-8) could move the cursor,
// recolour the terminal or start a line of its own that reads like a message of
// the program; such a name is shown in double quotes with C-style escapes (\n,
// \t, \r, \x1b, \xc2\x9b for a C1 control, \" and \\). Every other name is
// shown as it is.
std::string messageName(std::string_view name);

}  // namespace arvelin::detail
