#pragma once

// Replacing a file whole. A document is written to a temporary file in the
// target's folder and moved over the target only once it is complete, so a
// failed or interrupted run leaves the previous file as it was. Every call the
// writers make on the file system is in the platform's unit of these functions
// (replace_file_posix.cpp, replace_file_windows.cpp), chosen when building.

#include <string>
#include <string_view>

#include "arvelin/sink.h"

namespace arvelin::detail {

// Opens r.fd to receive the document for `path`:
// - a target that exists and is no regular file (a device, a pipe, a directory)
//   or that stands for a descriptor (/dev/stdout) is opened itself, created or
//   truncated as a plain write would;
// - otherwise a new temporary file beside the target, where a symbolic link's
//   target is the file it points to, so the link stays a link. A link in a
//   sticky folder that everyone may write is followed only when it is the
//   caller's or the folder owner's, as the kernel's own protection would. A
//   new file gets 0644 before the process's file-creation mask; an existing
//   one is never written in place, and the file that replaces it gets its
//   owner, group, mode and extended attributes on finishing.
// Temporaries of the same target whose writer is gone are removed first.
// Returns 0, or the system's error number for opening `path`, with r.why set
// when the number alone would not say what went wrong.
int beginReplacement(const std::string& path, Replacement& r);

// Closes the file and moves the temporary over the target. Returns 0, or the
// error number with `step` naming the call that failed ("close", "rename"); on
// failure the temporary is gone and the target is as it was.
int finishReplacement(Replacement& r, const char*& step);

// Closes the file and removes the temporary; the target is left as it was.
void abandonReplacement(Replacement& r) noexcept;

// Writes all of `bytes` to the descriptor, retrying short writes and waiting
// while a non-blocking one is full. Returns 0, or the error number of the
// write that failed.
int writeAll(int fd, std::string_view bytes);

// Removes every temporary file that is being written. Async-signal-safe.
void removePendingTemporaries() noexcept;

}  // namespace arvelin::detail
