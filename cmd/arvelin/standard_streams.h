#pragma once

#include <string_view>

#include "arvelin/error.h"

namespace arvelin::tool {

// The report of a failed write of a document to standard output:
// "write <standard output>: " and the system's text.
Error standardOutputError(int err);

// Writes a document to standard output; any failure is reported.
Error writeStandardOutput(std::string_view bytes);

// Closes standard output once the documents are written, so that an error the
// system reports only then is not lost either.
Error closeStandardOutput();

}  // namespace arvelin::tool
