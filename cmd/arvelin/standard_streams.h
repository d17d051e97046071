#pragma once

#include <string_view>

#include "arvelin/error.h"

namespace arvelin::tool {

// Puts /dev/null, opened for reading only, on each of the three standard
// descriptors that was closed when the program started. Files the program opens
// then never take those numbers, so a document meant for a closed standard
// output cannot land in one of them; writing to it fails as it would have.
void holdClosedStandardDescriptors();

// The report of a failed write of a document to standard output:
// "write <standard output>: " and the system's text.
Error standardOutputError(int err);

// Writes a document to standard output; any failure is reported.
Error writeStandardOutput(std::string_view bytes);

// Closes standard output once the documents are written, so that an error the
// system reports only then is not lost either.
Error closeStandardOutput();

}  // namespace arvelin::tool
