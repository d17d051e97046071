#include "standard_streams.h"

#include <string>

#include "arvelin/sink.h"
#include "os_services.h"

namespace arvelin::tool {

Error standardOutputError(int err) {
  return Error("write <standard output>: " + os::errorText(err));
}

Error writeStandardOutput(std::string_view bytes) {
  FdSink out(os::kStandardOutput);
  out.Write(bytes);
  if (out.WriteError() != 0) return standardOutputError(out.WriteError());
  return {};
}

Error closeStandardOutput() {
  if (const int err = os::closeFile(os::kStandardOutput)) return standardOutputError(err);
  return {};
}

}  // namespace arvelin::tool
