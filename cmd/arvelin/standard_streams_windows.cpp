// The standard streams on Windows: binary mode, so that documents and images
// pass through pipes byte for byte instead of gaining or losing carriage
// returns, and error texts worded as on Linux.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>

#include "arvelin/sink.h"
#include "errno_text.h"
#include "standard_streams.h"

namespace arvelin::tool {

void holdClosedStandardDescriptors() {
  for (int fd : {0, 1, 2}) {
    if (_get_osfhandle(fd) == -1) {
      const int held = _wopen(L"NUL", _O_RDONLY | _O_BINARY | _O_NOINHERIT);
      if (held >= 0 && held != fd) {
        _dup2(held, fd);
        _close(held);
      }
    }
    _setmode(fd, _O_BINARY);
  }
}

Error standardOutputError(int err) {
  return Error("write <standard output>: " + detail::errno_text(err));
}

Error writeStandardOutput(std::string_view bytes) {
  FdSink out(1);
  out.Write(bytes);
  if (out.WriteError() != 0) return standardOutputError(out.WriteError());
  return {};
}

Error closeStandardOutput() {
  if (_close(1) != 0) return standardOutputError(errno);
  return {};
}

}  // namespace arvelin::tool
