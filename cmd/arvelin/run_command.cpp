#include "run_command.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "license_text.h"
#include "os_services.h"
#include "output/message_name.h"
#include "output_rule.h"
#include "progress_line.h"
#include "run_plan.h"
#include "standard_streams.h"
#include "trace_file.h"
#include "worker_pool.h"

namespace arvelin::tool {

Error fileTask(const RunContext& run, const std::string& name, std::size_t count,
               FileProgress* progress) {
  int fd = -1;
  if (const int err = os::openForReading(name, fd)) {
    return Error(ErrorCode::Io, "open " + detail::messageName(name) + ": " + os::errorText(err));
  }
  const std::string output = count == 1 ? run.flags.output : std::string();
  Error err = traceFile(run, output, name, fd, progress);
  os::closeFile(fd);
  return err;
}

Error namingInput(const std::string& name, const Error& err) {
  if (err.Code() == ErrorCode::Io) return err;
  return Error(err.Code(), detail::messageName(name) + ": " + err.Message());
}

namespace {

// Whether the run writes to standard output: the license, the help screen of a
// run without input, or some document.
bool usesStandardOutput(const Flags& flags, const std::vector<std::string>& args) {
  if (flags.license) return true;
  if (args.empty()) {
    return os::isClosedOrInteractive(os::kStandardInput) || writesToStdout(flags.output, "-");
  }
  const std::string output = args.size() == 1 ? flags.output : std::string();
  return std::any_of(args.begin(), args.end(),
                     [&](const std::string& name) { return writesToStdout(output, name); });
}

Failures runFiles(const RunContext& run, const std::vector<std::string>& args) {
  const Printer& printer = run.printer;
  const RunPlan plan = planRun(args, run.flags.output, printer);
  for (const std::string& warning : plan.warnings) writeStandardError(warning + "\n");

  // Each batch is one piece of work on the tool's pool and writes the results of its
  // own inputs only. The pool hands batches out in order, and the traces inside them
  // share its threads rather than start their own.
  std::vector<Error> results(args.size());
  std::size_t toProcess = 0;
  for (const auto& batch : plan.batches) toProcess += batch.size();
  {
    const std::unique_ptr<ProgressLine> line = progressLineForTerminal(toProcess, printer);
    runOnPool(plan.batches.size(), [&](std::size_t b) {
      for (std::size_t i : plan.batches[b]) {
        try {
          FileProgress progress(line.get());
          results[i] = fileTask(run, args[i], args.size(), &progress);
        } catch (...) {
          // An escaped exception would end the whole run; it fails its file.
          results[i] = errorOf(std::current_exception());
        }
      }
    });
  }

  Failures failures;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (plan.refusals[i]) {
      failures.push_back(plan.refusals[i]);
    } else if (results[i]) {
      failures.push_back(args.size() > 1 ? namingInput(args[i], results[i]) : results[i]);
    }
  }
  return failures;
}

// The flags as the run uses them: an output that is the program's own standard
// output is written through it, as "-" is, so that it appends where standard
// output appends and is never replaced under it.
Flags resolvedFlags(const Flags& given) {
  Flags flags = given;
  static const std::string kThroughStandardOutput = "-";
  if (isStandardOutput(flags.output)) flags.output = kThroughStandardOutput;
  return flags;
}

// Closes standard output once everything is written to it: a failure the system
// reports only then (a full disk behind a network file system) is a failure of
// what was written too.
void closeAfterWriting(Failures& failures) {
  Error err = closeStandardOutput();
  if (err && failures.empty()) failures.push_back(err);
}

Failures runResolved(const RootCommand& root, const Flags& flags,
                     const std::vector<std::string>& args) {
  const Printer printer = getPrinter();
  if (flags.license) {
    if (Error err = writeStandardOutput(std::string(licenseText()) + "\n")) return {err};
    return {};
  }
  RunContext run = makeRunContext(flags, printer);

  if (!args.empty()) {
    if (args.size() > 1 && !flags.output.empty()) {
      return {Error(printer.Render(
          "the -o/--output flag cannot be used when processing multiple files; outputs will be "
          "generated automatically"))};
    }
    run.options.Executor = &toolPool();
    return runFiles(run, args);
  }

  // Without a file, an interactive console gets the help screen; so does a
  // process with no standard input at all, since there is nothing to read.
  if (os::isClosedOrInteractive(os::kStandardInput)) {
    if (Error err = writeStandardOutput(root.helpScreen())) return {err};
    return {};
  }
  // Checked on the flag as given: a document written through standard output
  // onto the image being read would spoil it all the same.
  if (Error err = refusalOverStandardInput(root.flags().output, printer)) return {err};
  run.options.Executor = &toolPool();
  const std::unique_ptr<ProgressLine> line = progressLineForTerminal(1, printer);
  FileProgress progress(line.get());
  if (Error err = traceFile(run, flags.output, "-", os::kStandardInput, &progress)) return {err};
  return {};
}

}  // namespace

Failures run(const RootCommand& root, const std::vector<std::string>& args) {
  return runResolved(root, resolvedFlags(root.flags()), args);
}

int execute(const std::vector<std::string>& args) {
  outOfMemoryError();  // made while there is memory to make it
  const Printer printer = getPrinter();
  RootCommand root(printer);
  Failures failures;
  if (Error parseError = root.parse(args)) {
    failures.push_back(parseError);
  } else if (root.helpRequested() || root.versionRequested()) {
    if (Error err = writeStandardOutput(root.helpRequested() ? root.helpScreen() : versionLine()))
      failures.push_back(err);
    closeAfterWriting(failures);
  } else {
    const Flags flags = resolvedFlags(root.flags());
    try {
      failures = runResolved(root, flags, root.positional());
    } catch (...) {
      failures = {errorOf(std::current_exception())};
    }
    if (usesStandardOutput(flags, root.positional())) closeAfterWriting(failures);
  }
  if (failures.empty()) return standardErrorFailed() ? 1 : 0;
  std::string report;
  for (const Error& failure : failures) report += "Error: " + failure.Message() + "\n";
  writeStandardError(report + root.usageText() + "\n");
  return 1;
}

int runReportingEscapes(const std::function<int()>& program) {
  try {
    return program();
  } catch (const std::bad_alloc&) {
    // Not even the report could be put together.
    os::writeSome(os::kStandardError, "Error: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    const std::string report = std::string("Error: ") + e.what() + "\n";
    os::writeSome(os::kStandardError, report);
    return 1;
  }
}

}  // namespace arvelin::tool
