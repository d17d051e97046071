#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "arvelin/error.h"
#include "messages.h"

namespace arvelin::tool {

// What a run of named files will do, settled before any file is read.
struct RunPlan {
  // The output path handed to traceFile for each input ("" for the derived name).
  std::vector<std::string> outputs;
  // Per input: set when its document would overwrite an input of the run; such
  // an input is not processed at all. The text is the final report, naming the
  // input when there are several.
  std::vector<Error> refusals;
  // The inputs to process, grouped by the file their documents go to, groups in
  // order of first appearance and each in input order. Documents of one group
  // are written one after another, so the last one ends up whole in the file.
  std::vector<std::vector<std::size_t>> batches;
  // One warning per output file that several inputs share, naming them.
  std::vector<std::string> warnings;
};

// Plans the run of `names` with the output flag `output` (used only for a
// single name). Files are compared by identity (device and inode) where both
// exist, by their canonical names otherwise.
RunPlan planRun(const std::vector<std::string>& names, const std::string& output,
                const Printer& printer);

// The refusal of a run of standard input whose output flag `output` names the
// file standard input reads ("refusing to overwrite the input file ..."); none
// when it names another file or standard output.
Error refusalOverStandardInput(const std::string& output, const Printer& printer);

}  // namespace arvelin::tool
