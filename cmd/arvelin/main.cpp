#include <string>
#include <vector>

#include "cli.h"
#include "heap_setup.h"

int main(int argc, char** argv) {
  arvelin::tool::PrepareHeap();
  return arvelin::tool::execute(std::vector<std::string>(argv + 1, argv + argc));
}
