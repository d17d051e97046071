#pragma once

#include <string>
#include <string_view>

#include "arvelin/error.h"

namespace arvelin::tool {

// The report of a failed write of a document to standard output:
// "write <standard output>: " and the system's text.
Error standardOutputError(int err);

// Writes a document (or any text of the program) to standard output; any
// failure is reported.
Error writeStandardOutput(std::string_view bytes);

// Closes standard output once the documents are written, so that an error the
// system reports only then is not lost either.
Error closeStandardOutput();

// Writes a message to standard error. A failure there has nowhere to be
// reported; it is remembered, for the run to end with status 1.
void writeStandardError(std::string_view bytes);

// Whether a write to standard error has failed in this process.
bool standardErrorFailed();

// Whether `path` names the file the program's standard output is open on (as
// /dev/stdout does, or the file that standard output appends to): a document for
// it is written through standard output rather than by replacing the file.
bool isStandardOutput(const std::string& path);

}  // namespace arvelin::tool
