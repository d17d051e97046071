// The system's language on Windows: the user's default locale, asked of
// kernel32 by name at run time, so that a system without the call simply
// leaves the choice to the environment and English.
#include <windows.h>

#include <string>

#include "platform/wide_text.h"
#include "system_locale.h"

namespace arvelin::tool {

namespace {

using GetUserDefaultLocaleNameFn = int(WINAPI*)(LPWSTR, int);

// The user's default locale name (such as ja-JP), or empty.
std::string getWindowsLocale() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return {};
  const auto call = reinterpret_cast<GetUserDefaultLocaleNameFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetUserDefaultLocaleName")));
  if (call == nullptr) return {};
  wchar_t buffer[85] = {};  // LOCALE_NAME_MAX_LENGTH
  if (call(buffer, 85) == 0) return {};
  return detail::narrow(buffer);
}

}  // namespace

std::string getSystemLocale() {
  return getWindowsLocale();
}

}  // namespace arvelin::tool
