#include <unistd.h>

#include <cerrno>

#include "arvelin/sink.h"

namespace arvelin {

void FdSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // errors of writing a document are not reported
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace arvelin
