#pragma once

#include <string>

namespace arvelin::tool {

// The input name with its extension (from the last '.' after the last '/' or
// '\\') replaced by ".svg".
std::string derivedName(const std::string& inputName);

// True when the document goes to standard output: output "-", or no output
// path with input "-".
bool writesToStdout(const std::string& output, const std::string& inputName);

// The file a document goes to when it does not go to standard output.
std::string outputFile(const std::string& output, const std::string& inputName);

}  // namespace arvelin::tool
