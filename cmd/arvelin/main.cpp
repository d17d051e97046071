#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  return arvelin::tool::execute(std::vector<std::string>(argv + 1, argv + argc));
}
