// The program's entry on Windows: wide arguments, so that file names in any
// script arrive intact, and the desktop-start guard before anything else.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "heap_setup.h"
#include "interrupt.h"
#include "os_services.h"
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
  try {
    return arvelin::tool::execute(arvelin::tool::argumentsAsUtf8(argc, argv));
  } catch (const std::bad_alloc&) {
    // Not even the report could be put together.
    arvelin::tool::os::writeSome(arvelin::tool::os::kStandardError, "Error: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    const std::string report = std::string("Error: ") + e.what() + "\n";
    arvelin::tool::os::writeSome(arvelin::tool::os::kStandardError, report);
    return 1;
  }
}
