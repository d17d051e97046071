#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arvelin/error.h"
#include "arvelin/version.h"
#include "flags.h"
#include "messages.h"

namespace CLI {
class App;
}

namespace arvelin::tool {

inline constexpr std::string_view kCommandName = "arvelin";
inline constexpr std::string_view kUseLine = "arvelin [flags] [filename...]";
// The library's version, then the tracing engine's; the blanks are part of the text.
inline constexpr std::string_view kVersion =
    "v" ARVELIN_VERSION "    is based on Kestrum  version 1.16";

// One line of the flag listing in the help screen.
struct FlagHelp {
  std::string name;  // long name
  char shorthand = 0;
  std::string typeWord;     // "string", "int", "float"; empty for a boolean
  std::string help;         // already rendered by the printer
  std::string defaultText;  // empty when the default is the type's zero value
};

// The root command: the flag definitions, the parser bound to them, and the
// texts it shows. Parsed once; afterwards only read.
class RootCommand {
 public:
  explicit RootCommand(const Printer& printer);
  ~RootCommand();
  RootCommand(const RootCommand&) = delete;
  RootCommand& operator=(const RootCommand&) = delete;

  // Parses the arguments that follow the program name.
  Error parse(const std::vector<std::string>& args);

  const Flags& flags() const { return flags_; }
  const std::vector<std::string>& positional() const { return files_; }
  bool helpRequested() const { return help_; }
  bool versionRequested() const { return version_; }

  std::string shortDescription() const { return short_; }
  // The long description, a blank line, then the usage text.
  std::string helpScreen() const;
  // "Usage:", the use line, "Flags:" and one line per flag, by long name.
  std::string usageText() const;
  const std::vector<FlagHelp>& flagHelp() const { return flagHelp_; }

 private:
  Flags flags_;
  std::vector<std::string> files_;
  bool help_ = false;
  bool version_ = false;
  std::string short_;
  std::string long_;
  std::string centerlineWithColour_;  // the refusal of -L with -C or -F, rendered
  std::vector<FlagHelp> flagHelp_;
  std::unique_ptr<CLI::App> app_;
};

// "arvelin version <version text>\n"
std::string versionLine();

}  // namespace arvelin::tool
