#include <unistd.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "heap_setup.h"
#include "interrupt.h"
#include "standard_streams.h"

int main(int argc, char** argv) {
  arvelin::tool::PrepareHeap();
  arvelin::tool::holdClosedStandardDescriptors();
  arvelin::tool::cleanUpOnInterrupt();
  try {
    return arvelin::tool::execute(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    // Not even the report could be put together.
    constexpr char kReport[] = "Error: out of memory\n";
    (void)!write(STDERR_FILENO, kReport, sizeof kReport - 1);
    return 1;
  } catch (const std::exception& e) {
    const std::string report = std::string("Error: ") + e.what() + "\n";
    (void)!write(STDERR_FILENO, report.data(), report.size());
    return 1;
  }
}
