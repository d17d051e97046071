/*
 * Hands runTool the arguments after argv[0]; its result is the exit status.
 */
#include <string>
#include <vector>

#include "tool_main.h"

int main(int argc, char** argv) {
  return arvelin::tool::runTool(std::vector<std::string>(argv + 1, argv + argc));
}
