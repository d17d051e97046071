// The refusal to run when started from the desktop shell: a console program
// opened by a double click would show its help or an error in a window that
// closes at once.
// windows.h first: the process list builds on its types.
#include <windows.h>

#include <tlhelp32.h>

#include <string_view>

#include "windows_startup.h"

namespace arvelin::tool {

namespace {

constexpr char kRefusal[] =
    "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
constexpr DWORD kReadingTime = 5000;  // milliseconds

}  // namespace

bool isDesktopShell(std::wstring_view exeName) {
  constexpr std::wstring_view kShell = L"explorer.exe";
  if (exeName.size() != kShell.size()) return false;
  for (std::size_t i = 0; i < kShell.size(); ++i) {
    wchar_t c = exeName[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kShell[i]) return false;
  }
  return true;
}

bool startedFromDesktop() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  bool desktop = false;
  if (parent != 0) {
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == parent) {
        desktop = isDesktopShell(entry.szExeFile);
        break;
      }
    }
  }
  CloseHandle(snapshot);
  return desktop;
}

void refuseDesktopStart() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    WriteFile(err, kRefusal, sizeof kRefusal - 1, &written, nullptr);
  }
  Sleep(kReadingTime);
}

}  // namespace arvelin::tool
