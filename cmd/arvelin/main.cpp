#include <string>
#include <vector>

#include "cli.h"
#include "heap_setup.h"
#include "interrupt.h"
#include "os_services.h"
#include "run_command.h"

int main(int argc, char** argv) {
  arvelin::tool::PrepareHeap();
  arvelin::tool::os::holdClosedStandardDescriptors();
  arvelin::tool::cleanUpOnInterrupt();
  return arvelin::tool::runReportingEscapes(
      [&] { return arvelin::tool::execute(std::vector<std::string>(argv + 1, argv + argc)); });
}
