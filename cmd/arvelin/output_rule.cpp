/*
 * Decides where a document goes: a given output wins, otherwise the input name settles it.
 */
#include "output_rule.h"

namespace arvelin::tool {

std::string derivedName(const std::string& inputName) {
  for (std::size_t i = inputName.size(); i-- > 0;) {
    char c = inputName[i];
    // A dot in a directory name does not count: "a.b/c" becomes "a.b/c.svg".
    if (c == '/' || c == '\\') break;
    if (c == '.') return inputName.substr(0, i) + ".svg";
  }
  return inputName + ".svg";
}

bool writesToStdout(const std::string& output, const std::string& inputName) {
  return output == "-" || (output.empty() && inputName == "-");
}

std::string outputFile(const std::string& output, const std::string& inputName) {
  return output.empty() ? derivedName(inputName) : output;
}

}  // namespace arvelin::tool
