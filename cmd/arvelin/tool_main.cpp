/*
 * Sets up process-wide state, then runs the command inside the exception guard.
 */
#include "tool_main.h"

#include "heap_setup.h"
#include "interrupt.h"
#include "os_services.h"
#include "run_command.h"

namespace arvelin::tool {

int runTool(const std::vector<std::string>& args) {
  PrepareHeap();
  // Must precede execute: a file opened there could otherwise take a closed descriptor 0, 1 or 2.
  os::holdClosedStandardDescriptors();
  cleanUpOnInterrupt();
  return runReportingEscapes([&] { return execute(args); });
}

}  // namespace arvelin::tool
