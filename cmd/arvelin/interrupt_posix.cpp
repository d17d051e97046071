#include "interrupt.h"

#include <signal.h>

#include <cerrno>

#include "arvelin/sink.h"
#include "progress_line.h"

namespace arvelin::tool {

namespace {

extern "C" void onInterrupt(int sig) {
  const int saved = errno;
  RemoveUnfinishedFiles();
  eraseProgressLine();
  // The handler was reset to the default on entry and the signal is blocked
  // until this returns; then it is delivered again and ends the program.
  ::raise(sig);
  errno = saved;
}

}  // namespace

void cleanUpOnInterrupt() {
  // A document past the file size limit is a failed write, reported and
  // cleaned up as any other, not the end of the program with its temporary
  // left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace arvelin::tool
