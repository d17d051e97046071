// One test per tests/golden/mono/<case>.png: the binary's SVG must equal
// <case>.svg byte for byte. A <case>.args file holds extra flags on one line.
// ARVELIN_UPDATE_GOLDEN=1 rewrites the expected file, and the test still fails
// so that nothing is regenerated without a look at the result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "support/run_arvelin.h"

namespace arvelin::testing {
namespace {

// Runs the binary on each golden PNG and compares the SVG it writes with the stored one. The
// directory is listed when the tests are registered, so a new case needs no code, and each file
// stem becomes the test parameter from which the input, flags and expected paths are built. Names
// are sorted because directory iteration has no specified order.
std::vector<std::string> cases(const char* area) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(ARVELIN_GOLDEN_DIR) / area)) {
    if (entry.path().extension() == ".png") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Splits on whitespace alone, with no quoting, so a single argument cannot contain a space.
std::vector<std::string> extraArgs(const fs::path& argsFile) {
  std::vector<std::string> args;
  std::istringstream in(readFile(argsFile));
  for (std::string word; in >> word;) args.push_back(word);
  return args;
}

class Mono : public ::testing::TestWithParam<std::string> {};

TEST_P(Mono, MatchesExpectedSvg) {
  const fs::path dir = fs::path(ARVELIN_GOLDEN_DIR) / "mono";
  const fs::path input = dir / (GetParam() + ".png");
  const fs::path expectedFile = dir / (GetParam() + ".svg");
  TempDir tmp;
  const fs::path actualFile = tmp / "out.svg";

  RunOptions opt;
  opt.args = extraArgs(dir / (GetParam() + ".args"));
  opt.args.insert(opt.args.end(), {"-o", actualFile.string(), input.string()});
  const RunResult r = runArvelin(opt);
  // Returns on failure, so a failed run never reaches the rewrite below.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string actual = readFile(actualFile);

  const char* update = std::getenv("ARVELIN_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    writeFile(expectedFile, actual);
    // FAIL returns from the test, so the comparison below is skipped.
    FAIL() << "rewrote " << expectedFile
           << "; check it and run again without ARVELIN_UPDATE_GOLDEN";
  }
  ASSERT_TRUE(fs::exists(expectedFile))
      << expectedFile << " is missing; make it with ARVELIN_UPDATE_GOLDEN=1";
  // Compared as a bool so that a mismatch does not print both documents.
  EXPECT_TRUE(actual == readFile(expectedFile)) << "output differs from " << expectedFile;
}

INSTANTIATE_TEST_SUITE_P(Golden, Mono, ::testing::ValuesIn(cases("mono")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must be unique: "a-b" becomes "a_b", so it cannot stand beside
                           // a case called "a_b".
                           std::string name = info.param;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                               '_');
                           return name;
                         });

}  // namespace
}  // namespace arvelin::testing
