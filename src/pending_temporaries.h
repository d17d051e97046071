#pragma once

// The table of temporary files being written, shared by every platform's file
// replacement. A signal handler (or, on Windows, a console control handler on a
// thread of its own) may read it at any moment, so it is a fixed array of
// lock-free atomics: no allocation, no lock. A temporary without a place here
// (a very long name, more writers than places) is still written and moved; an
// interruption would just leave it behind.

#include <cstddef>
#include <string>

namespace arvelin::detail {

// The longest name the table holds, its final zero included.
inline constexpr std::size_t kTemporaryNameBytes = 4096;

// Puts a temporary's name in the table; returns its place, or -1 when it has none.
int armTemporary(const std::string& name);

// Takes the name at `place` out of the table (nothing for -1).
void disarmTemporary(int place);

// Calls remove(name) for every name in the table that was read whole.
// Async-signal-safe when `remove` is.
void forEachPendingTemporary(void (*remove)(const char* name)) noexcept;

}  // namespace arvelin::detail
