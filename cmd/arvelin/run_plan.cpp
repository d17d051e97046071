#include "run_plan.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "os_services.h"
#include "output/message_name.h"
#include "output_rule.h"

namespace arvelin::tool {

namespace {

// Spellings of one file ("a.svg", "./a.svg", "dir/../a.svg") and links to its
// folder meet in this form.
std::string canonicalName(const std::string& path) {
  std::error_code ec;
  // Absolute first: a relative name with no existing part is left relative.
  std::filesystem::path key = std::filesystem::absolute(path, ec);
  if (!ec) key = std::filesystem::weakly_canonical(key, ec);
  if (ec) key = std::filesystem::path(path).lexically_normal();
  return key.string();
}

// The inputs of a run, to recognise an output that is one of them.
class InputFiles {
 public:
  explicit InputFiles(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      std::string canonical = canonicalName(name);
      if (const auto id = os::identityOf(name)) {
        identities_.insert(*id);
      } else {
        unidentified_.insert(canonical);
      }
      names_.insert(std::move(canonical));
    }
  }

  bool contains(const std::string& path, const std::string& canonical) const {
    if (const auto id = os::identityOf(path)) {
      return identities_.contains(*id) || unidentified_.contains(canonical);
    }
    return names_.contains(canonical);
  }

 private:
  std::set<os::FileIdentity> identities_;
  std::set<std::string> unidentified_;  // inputs that could not be looked at
  std::set<std::string> names_;
};

}  // namespace

RunPlan planRun(const std::vector<std::string>& names, const std::string& output,
                const Printer& printer) {
  RunPlan plan;
  const std::size_t n = names.size();
  plan.outputs.assign(n, n == 1 ? output : std::string());
  plan.refusals.resize(n);

  const InputFiles inputs(names);
  std::map<std::string, std::size_t> batchOf;
  std::vector<std::string> batchTarget;
  for (std::size_t i = 0; i < n; ++i) {
    if (writesToStdout(plan.outputs[i], names[i])) {
      plan.batches.push_back({i});  // standard output is never replaced
      batchTarget.emplace_back();
      continue;
    }
    const std::string target = outputFile(plan.outputs[i], names[i]);
    std::string canonical = canonicalName(target);
    if (inputs.contains(target, canonical)) {
      std::string text =
          printer.Render("refusing to overwrite the input file %v", detail::messageName(target));
      // Among several inputs the report names its input, unless that is the
      // file named already.
      if (n > 1 && !InputFiles({names[i]}).contains(target, canonical)) {
        text = detail::messageName(names[i]) + ": " + text;
      }
      plan.refusals[i] = Error(std::move(text));
      continue;
    }
    auto [it, added] = batchOf.try_emplace(std::move(canonical), plan.batches.size());
    if (added) {
      plan.batches.emplace_back();
      batchTarget.push_back(target);
    }
    plan.batches[it->second].push_back(i);
  }

  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    const std::vector<std::size_t>& batch = plan.batches[b];
    if (batch.size() < 2) continue;
    std::string list;
    for (std::size_t i : batch) list += (list.empty() ? "" : ", ") + detail::messageName(names[i]);
    plan.warnings.push_back(
        printer.Render("warning: %v share the output %v; the document of the last one is kept",
                       {list, detail::messageName(batchTarget[b])}));
  }
  return plan;
}

Error refusalOverStandardInput(const std::string& output, const Printer& printer) {
  if (writesToStdout(output, "-")) return {};
  const std::string target = outputFile(output, "-");
  const auto input = os::identityOfOpenFile(os::kStandardInput, false);
  if (!input || os::identityOf(target) != input) return {};
  return Error(
      printer.Render("refusing to overwrite the input file %v", detail::messageName(target)));
}

}  // namespace arvelin::tool
