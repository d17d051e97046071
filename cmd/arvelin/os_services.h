#pragma once

// The operating-system calls of the command-line tool, apart from the rest of it:
// one unit per platform (os_services_posix.cpp, ...), chosen when building. Files
// and streams are named by the C runtime's descriptor numbers on every platform.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arvelin::tool::os {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Opens a named file for reading into fd, not inherited by programs this one
// starts. Returns 0 or the system's error number.
int openForReading(const std::string& name, int& fd);

// Closes a descriptor. Returns 0 or the system's error number; an interrupted
// close counts as done, since the descriptor is released all the same.
int closeFile(int fd);

// Reads at most `size` bytes into `into`, retrying interrupted reads. Returns the
// number read (0 at the end of the input), or -1 with `error` set.
std::ptrdiff_t readSome(int fd, std::uint8_t* into, std::size_t size, int& error);

// Reads at most `size` bytes at `offset` of the file open as fd, retrying
// interrupted reads; where the descriptor's own position is afterwards is not said.
// Returns the number read (0 at the end of the file), or -1 with `error` set.
std::ptrdiff_t readAt(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size,
                      int& error);

// The length of the regular file open as fd; nothing for any other kind of input
// (a pipe, a terminal, a device) or where the system cannot say.
std::optional<std::uint64_t> regularFileSize(int fd);

// Whether fd is closed or is an interactive device (a terminal, a console): no
// document is to be read from it.
bool isClosedOrInteractive(int fd);

// Whether fd is a terminal that shows what is written to it.
bool isTerminal(int fd);

// Writes what one call takes, from a signal handler too (async-signal-safe).
// Returns whether anything was written.
bool writeSome(int fd, std::string_view bytes) noexcept;

// What tells one existing file from every other while the run lasts, whatever
// name reaches it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file a name reaches, following links; nothing when it
// cannot be looked at (missing, no permission).
std::optional<FileIdentity> identityOf(const std::string& path);

// The identity of the file open as fd (a standard stream); nothing when fd is
// closed or cannot be looked at. With `forWriting`, nothing too when fd is not open
// for writing, as the stand-in of a closed standard output is not.
std::optional<FileIdentity> identityOfOpenFile(int fd, bool forWriting);

// Puts a harmless stand-in, opened for reading only, on each of the three standard
// descriptors that was closed when the program started. Files the program opens then
// never take those numbers, so a document meant for a closed standard output cannot
// land in one of them; writing to it fails as it would have.
void holdClosedStandardDescriptors();

// The system's text for an error number.
std::string errorText(int error);

}  // namespace arvelin::tool::os
