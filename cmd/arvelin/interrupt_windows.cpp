// Ctrl+C, Ctrl+Break and closing the console window on Windows: the temporary
// files of the documents being written are removed and the progress line
// erased, then the default handling ends the program as it would have ended.
#include <windows.h>

#include "arvelin/sink.h"
#include "interrupt.h"
#include "progress_line.h"

namespace arvelin::tool {

namespace {

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RemoveUnfinishedFiles();
      eraseProgressLine();
      return FALSE;  // on to the default handler, which ends the process
    default:
      return FALSE;
  }
}

}  // namespace

// A Ctrl+C that was ignored when the program started stays ignored: Windows
// then calls no handler for it.
void cleanUpOnInterrupt() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace arvelin::tool
