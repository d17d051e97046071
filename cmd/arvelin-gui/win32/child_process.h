#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace arvelin::gui {

// Starts the tracer in the current directory with the arguments, hidden and
// with its standard streams on the null device, and posts `done` to `window`
// once it has ended, or at once when it could not be started. Returns at once:
// a background thread waits for the child. Nothing waits for that thread, so
// closing the window never waits for a tracer still running.
void runTracer(HWND window, UINT done, const std::vector<std::wstring>& args);

}  // namespace arvelin::gui
