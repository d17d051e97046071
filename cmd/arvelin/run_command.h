#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "arvelin/error.h"
#include "cli.h"
#include "progress_line.h"
#include "run_context.h"

namespace arvelin::tool {

// A run of the command after parsing: its plan, then per input reading, tracing
// through the front door and writing.

// The failures of a run, each final text for one "Error: " line, in the order
// of the inputs; empty on success.
using Failures = std::vector<Error>;

// Runs the command with its positional arguments: the license, the files on the
// tool's pool, or standard input. A run of several files reports every failure,
// each naming its file; any other run reports at most one.
Failures run(const RootCommand& root, const std::vector<std::string>& args);

// Processes one named file; count is the number of positional arguments.
// `progress`, when given, receives the file's share of the progress line.
Error fileTask(const RunContext& run, const std::string& name, std::size_t count,
               FileProgress* progress = nullptr);

// A failure of one input among several, named by the input unless its text
// names it already: a failure to open or read the input, the only ones of
// ErrorCode::Io.
Error namingInput(const std::string& name, const Error& err);

// Parses the command line, acts on it and reports. Returns the exit status.
int execute(const std::vector<std::string>& args);

// Runs `program` (a program's whole run, as the entry points make it) and returns its
// status; an exception that escapes it is reported on standard error, status 1.
int runReportingEscapes(const std::function<int()>& program);

}  // namespace arvelin::tool
