#pragma once

// The table of temporary files being written, shared by every platform's file
// replacement. A signal handler (or, on Windows, a console control handler on a
// thread of its own) may read it at any moment, so it is a fixed array of
// lock-free atomics: no allocation, no lock. A temporary without a place here
// (a very long name, more writers than places) is still written and moved; an
// interruption would just leave it behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace arvelin::detail {

// The longest name the table holds, its final zero included.
inline constexpr std::size_t kTemporaryNameBytes = 4096;

// Puts a temporary's name in the table; returns its place, or -1 when it has none.
int armTemporary(const std::string& name);

// Takes the name at `place` out of the table (nothing for -1).
void disarmTemporary(int place);

// Six characters for a temporary name, mixed from a counter of this process's
// names, a clock reading and the process number: unpredictable enough that another
// program's file of the same name is not met, and tried again when it is.
std::string temporarySuffix(std::uint64_t clock, std::uint64_t process);

// Creates a new file in `folder` (empty or ending in a separator) named
// ".<base>.XXXXXX", or ".arvelin.XXXXXX" when the base leaves no room, with the
// suffixes `suffix` gives. `openNew(name)` makes the file, failing (-1, errno set)
// when the name is taken. The name is put in the table before the file exists, so
// that an interruption just after it is made still finds it; a name that turns out
// to be taken is taken out again. Returns the descriptor with `name` and `place`
// set, or -1 with errno set.
int createTemporary(const std::string& folder, const std::string& base,
                    const std::function<std::string()>& suffix,
                    const std::function<int(const std::string&)>& openNew, std::string& name,
                    int& place);

// Whether `name` (without a folder) is one that createTemporary gives a
// temporary of `base`: ".<base>." and six letters or digits.
bool isTemporaryOf(std::string_view name, std::string_view base);

// A temporary younger than this, in seconds, may be one whose writer has made
// it and not yet marked it as being written; no later run removes it yet.
inline constexpr int kSettledSeconds = 5;

// Calls remove(name) for every name in the table that was read whole.
// Async-signal-safe when `remove` is.
void forEachPendingTemporary(void (*remove)(const char* name)) noexcept;

}  // namespace arvelin::detail
