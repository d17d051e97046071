// The program's entry on Windows: wide arguments, so that file names in any
// script arrive intact, and the desktop-start guard before anything else.
#include <string>
#include <vector>

#include "cli.h"
#include "heap_setup.h"
#include "interrupt.h"
#include "os_services.h"
#include "run_command.h"
#include "windows_startup.h"

int wmain(int argc, wchar_t** argv) {
  if (arvelin::tool::startedFromDesktop()) {
    arvelin::tool::refuseDesktopStart();
    return 1;
  }
  arvelin::tool::PrepareHeap();
  arvelin::tool::os::holdClosedStandardDescriptors();
  arvelin::tool::useUtf8Console();
  arvelin::tool::cleanUpOnInterrupt();
  return arvelin::tool::runReportingEscapes(
      [&] { return arvelin::tool::execute(arvelin::tool::argumentsAsUtf8(argc, argv)); });
}
