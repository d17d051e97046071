// UTF-8 in and out of a Windows program: arguments arrive in UTF-16 and are
// kept in UTF-8, the encoding of every text of the program; a console is
// switched to UTF-8 output for as long as the program runs.
#include <windows.h>

#include <cstdlib>

#include "platform/wide_text.h"
#include "windows_startup.h"

namespace arvelin::tool {

namespace {

UINT g_previousOutputCodePage = 0;

void restoreOutputCodePage() {
  if (g_previousOutputCodePage != 0) SetConsoleOutputCP(g_previousOutputCodePage);
}

bool isConsole(DWORD which) {
  DWORD mode = 0;
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

std::vector<std::string> argumentsAsUtf8(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(detail::narrow(argv[i]));
  }
  return args;
}

void useUtf8Console() {
  if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return;
  const UINT previous = GetConsoleOutputCP();
  if (previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  // The console outlives the program: the shell's code page is put back.
  g_previousOutputCodePage = previous;
  std::atexit(restoreOutputCodePage);
}

}  // namespace arvelin::tool
