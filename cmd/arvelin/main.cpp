#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "heap_setup.h"
#include "interrupt.h"
#include "os_services.h"

int main(int argc, char** argv) {
  arvelin::tool::PrepareHeap();
  arvelin::tool::os::holdClosedStandardDescriptors();
  arvelin::tool::cleanUpOnInterrupt();
  try {
    return arvelin::tool::execute(std::vector<std::string>(argv + 1, argv + argc));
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
