#pragma once

#include <string>
#include <vector>

namespace arvelin::tool {

// The tool's whole run on POSIX systems, for its entry point and for a host program
// that offers the tool as a command of its own: the heap tuned, closed standard
// descriptors held, unfinished documents removed on an interrupt, then the command run
// on `args` (the words after the program's name). Returns the exit status.
int runTool(const std::vector<std::string>& args);

}  // namespace arvelin::tool
