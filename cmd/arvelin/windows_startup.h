#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the Windows program does before the command line is read.
namespace arvelin::tool {

// The arguments, without the program's name, from UTF-16 to UTF-8: file names
// in any script reach the program as they were typed.
std::vector<std::string> argumentsAsUtf8(int argc, wchar_t** argv);

// True when the parent process is the desktop shell (explorer.exe): a double
// click on the program, or files dropped onto its icon.
bool startedFromDesktop();

// Whether a process's executable name is the desktop shell's.
bool isDesktopShell(std::wstring_view exeName);

// Writes the refusal to standard error and waits 5 seconds, so that the
// window the shell opened stays long enough to be read; the caller then ends
// the program with status 1.
void refuseDesktopStart();

// Makes a console show the program's UTF-8 texts (the Japanese help) as
// characters, until the program ends. Pipes and files are left alone: they
// receive the bytes unchanged.
void useUtf8Console();

}  // namespace arvelin::tool
