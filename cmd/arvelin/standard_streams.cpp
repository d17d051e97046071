#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "arvelin/sink.h"

namespace arvelin::tool {

void holdClosedStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

Error standardOutputError(int err) {
  return Error("write <standard output>: " + std::system_category().message(err));
}

Error writeStandardOutput(std::string_view bytes) {
  FdSink out(STDOUT_FILENO);
  out.Write(bytes);
  if (out.WriteError() != 0) return standardOutputError(out.WriteError());
  return {};
}

Error closeStandardOutput() {
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) return standardOutputError(errno);
  return {};
}

}  // namespace arvelin::tool
