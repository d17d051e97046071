#include "child_process.h"

#include <thread>

#include "launcher_rules.h"

namespace arvelin::gui {

namespace {

// The tracer in the current directory, by its full name: CreateProcessW would
// otherwise search the launcher's own folder and the system folders first.
std::wstring tracerPath() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  dir.resize(GetCurrentDirectoryW(n, dir.data()));
  if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
  return dir + kTracerProgram;
}

HANDLE nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                     nullptr);
}

}  // namespace

void runTracer(HWND window, UINT done, const std::vector<std::wstring>& args) {
  const std::wstring program = tracerPath();
  // The program's own name needs no escapes: a path holds no quotes.
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const std::wstring& arg : args) commandLine += L" " + quoteArgument(arg);

  HANDLE in = nullDevice(GENERIC_READ);
  HANDLE out = nullDevice(GENERIC_WRITE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!started) {
    PostMessageW(window, done, 0, 0);
    return;
  }
  CloseHandle(child.hThread);
  std::thread([window, done, process = child.hProcess] {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    PostMessageW(window, done, 0, 0);
  }).detach();
}

}  // namespace arvelin::gui
