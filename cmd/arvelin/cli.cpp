/*
 * Turns the tracer's command line into option values and builds its help and version texts. The
 * constructor registers each flag twice, with the CLI11 parser and in a list of help entries. That
 * list drives both the usage text and a first pass over the words, which reports unknown flags and
 * missing values in the tool's own wording. Words that pass go on to CLI11, whose callbacks
 * convert numbers and store results in the shared flag values. Errors come back as Error values;
 * CLI11's parse exceptions are caught in parse.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <system_error>

namespace arvelin::tool {
namespace {

// The shortest text that reads back as the same double, so a default of 0.2 is shown as 0.2 and
// 1.0 as 1. The longest such text fits the 32 characters.
std::string shortestDecimal(double v) {
  std::array<char, 32> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), end);
}

// The cast matters: isspace is undefined for negative values, which bytes of UTF-8 text can be
// where char is signed.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A leading '+' is allowed, but not in front of a '-'.
bool dropPlus(std::string_view& text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  return !text.empty();
}

// Values are read in full or not at all: "2x" is no integer.
bool parseInt64(std::string_view text, std::int64_t& out) {
  if (!dropPlus(text)) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Correctly rounded straight to double; no detour through a wider type.
bool parseDouble(std::string_view text, double& out) {
  if (!dropPlus(text)) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string flagLabel(char shorthand, std::string_view name) {
  return std::string("-") + shorthand + ", --" + std::string(name);
}

CLI::ConversionError badValue(char shorthand, std::string_view name, const std::string& value,
                              std::string_view expected) {
  return CLI::ConversionError("invalid argument \"" + value + "\" for \"" +
                              flagLabel(shorthand, name) + "\" flag: " + std::string(expected) +
                              " expected");
}

// Finds the first unknown flag or missing value, left to right, so that these
// errors read the same whatever the parser underneath would say. The words go
// to `words` as the parser underneath is to see them: "--name=" of a flag that
// takes a value becomes "--name" and an empty word, since that parser would take
// the next word for the value.
Error checkFlagWords(const std::vector<FlagHelp>& flags, const std::vector<std::string>& args,
                     std::vector<std::string>& words) {
  // A null result means that no such flag was registered.
  auto byName = [&](std::string_view name) -> const FlagHelp* {
    for (const FlagHelp& f : flags) {
      if (f.name == name) return &f;
    }
    return nullptr;
  };
  auto byShorthand = [&](char c) -> const FlagHelp* {
    for (const FlagHelp& f : flags) {
      if (f.shorthand == c) return &f;
    }
    return nullptr;
  };
  words.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Each word is copied first and adjusted afterwards through words.back() where needed.
    words.push_back(arg);
    if (arg == "--") {
      // After "--" the remaining words are file names, whatever they look like, and are copied
      // unchecked.
      words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A lone "-" and words without a leading dash are not flags; they pass on as file names.
    if (arg.size() < 2 || arg[0] != '-') continue;
    const bool last = i + 1 == args.size();
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // Without '=' the name runs to the end of the word; in "--output=x" the '=' is at 8, so 6
      // characters are taken from position 2.
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const FlagHelp* f = byName(name);
      if (f == nullptr) return Error("unknown flag: --" + name);
      // An empty type word marks a flag that takes no value, so the next word is looked at on its
      // own.
      if (f->typeWord.empty()) continue;
      if (equals == std::string::npos) {
        if (last) return Error("flag needs an argument: --" + name);
        words.push_back(args[++i]);  // the value, whatever it looks like
      } else if (equals + 1 == arg.size()) {
        // "--output=" becomes the two words "--output" and "", which keeps the following word from
        // being used as the value.
        words.back().pop_back();
        words.emplace_back();  // an empty value
      }
      continue;
    }
    // Goes through a cluster letter by letter until a flag takes a value. In "-Co" the o is the
    // last letter, so the next word is its value; in "-Ct5" the rest, "5", is.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const FlagHelp* f = byShorthand(arg[k]);
      if (f == nullptr) {
        return Error(std::string("unknown shorthand flag: '") + arg[k] + "' in " + arg);
      }
      if (f->typeWord.empty()) continue;
      if (k + 1 == arg.size()) {
        if (last) {
          return Error(std::string("flag needs an argument: '") + arg[k] + "' in " + arg);
        }
        words.push_back(args[++i]);
      }
      break;  // the rest of the word is the value
    }
  }
  return {};
}

}  // namespace

// Registers the flags and fills the help list along the way. Both work on flags_, whose values at
// this moment are the defaults shown in the usage text.
RootCommand::RootCommand(const Printer& printer)
    : short_(printer.Render("A tool to trace bitmap images into vector graphics")),
      long_(printer.Render(
          "Arvelin is a Kestrum-based image tracing tool that converts \nbitmap images into SVG "
          "vector graphics with support for color layers.")),
      centerlineWithColour_(printer.Render(
          "the -L/--centerline flag cannot be used with -C/--color or -F/--faithful")),
      app_(std::make_unique<CLI::App>(short_, std::string(kCommandName))) {
  CLI::App& app = *app_;
  // A file name such as /tmp/a.png is never a Windows-style /option.
  app.allow_windows_style_options(false);
  // Our own help and version flags, so that their precedence and output are ours.
  app.set_help_flag();
  // Options copy these defaults when they are added, so this has to come before the first one. A
  // flag given twice then keeps its last value instead of being an error.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  // Every flag must be entered here too: checkFlagWords knows flags from this list alone and would
  // refuse one that was added just to the parser.
  auto listed = [&](std::string name, char shorthand, std::string typeWord, std::string help,
                    std::string defaultText) {
    flagHelp_.push_back(
        {std::move(name), shorthand, std::move(typeWord), std::move(help), std::move(defaultText)});
  };
  auto names = [](char shorthand, std::string_view name) {
    return std::string("-") + shorthand + ",--" + std::string(name);
  };
  auto stringFlag = [&](std::string_view name, char shorthand, std::string_view key,
                        std::string& target) {
    const std::string help = printer.Render(key);
    app.add_option(names(shorthand, name), target, help);
    // An empty default is left out of the usage text; another is shown in quotes.
    listed(std::string(name), shorthand, "string", help,
           target.empty() ? "" : "\"" + target + "\"");
  };
  // The value is taken as text and converted by parseInt64, so that CLI11's own number reading
  // plays no part. The callback keeps a reference to the target and a view of the name: the target
  // must live as long as the parser, and the name must be a literal or live equally long.
  auto intFlag = [&](std::string_view name, char shorthand, std::string_view key,
                     std::int64_t& target) {
    const std::string help = printer.Render(key);
    app.add_option_function<std::string>(
           names(shorthand, name),
           [&target, shorthand, name](const std::string& value) {
             // The exception leaves through CLI11's parse and is turned into an Error in
             // RootCommand::parse.
             if (!parseInt64(value, target)) throw badValue(shorthand, name, value, "an integer");
           },
           help)
        ->type_name("INT");
    listed(std::string(name), shorthand, "int", help, target == 0 ? "" : std::to_string(target));
  };
  // Works like intFlag, with parseDouble; a default of 0 is likewise not shown.
  auto floatFlag = [&](std::string_view name, char shorthand, std::string_view key,
                       double& target) {
    const std::string help = printer.Render(key);
    app.add_option_function<std::string>(
           names(shorthand, name),
           [&target, shorthand, name](const std::string& value) {
             if (!parseDouble(value, target)) throw badValue(shorthand, name, value, "a number");
           },
           help)
        ->type_name("FLOAT");
    listed(std::string(name), shorthand, "float", help, target == 0 ? "" : shortestDecimal(target));
  };
  // Takes its help text ready to show, unlike the other helpers, which render theirs; this lets
  // the help and version texts stay untranslated.
  auto boolFlag = [&](std::string_view name, char shorthand, std::string help, bool& target) {
    app.add_flag(names(shorthand, name), target, help);
    listed(std::string(name), shorthand, "", help, target ? "true" : "");
  };

  stringFlag("output", 'o', "output file path (only available with a single input source)",
             flags_.output);
  intFlag("turdsize", 't', "suppress speckles of up to this many pixels", flags_.turdsize);
  intFlag("turnpolicy", 'z',
          "how to resolve ambiguities in path decomposition (0:black, 1:white, 2:left, 3:right, "
          "4:minority, 5:majority, 6:random)",
          flags_.turnpolicy);
  floatFlag("alphamax", 'a', "corner threshold parameter", flags_.alphamax);
  boolFlag("no-opticurve", 'n', printer.Render("turn off curve optimization"), flags_.noOpticurve);
  floatFlag("opttolerance", 'O', "curve optimization tolerance", flags_.opttolerance);
  floatFlag("blacklevel", 'k', "threshold for digitizing images", flags_.blacklevel);
  boolFlag("color", 'C', printer.Render("split color image into multiple layers"), flags_.color);
  boolFlag(
      "faithful", 'F',
      printer.Render("split color image into layers that look like it: white kept, transparency "
                     "over white, no gaps filled, no seams (implies -C)"),
      flags_.faithful);
  boolFlag("centerline", 'L',
           printer.Render("trace strokes as single lines along their middle, each with its "
                          "width; ink too wide for a stroke stays filled"),
           flags_.centerline);
  boolFlag("force-black", 'K', printer.Render("force the base layer (outline) to black"),
           flags_.forceBlack);
  intFlag("bg-dilation", 'b', "extra dilation passes for the white background to create an outline",
          flags_.bgDilation);
  boolFlag("license", 'l', printer.Render("display the full license text"), flags_.license);
  // The parser's own flags; their texts are not translated.
  boolFlag("help", 'h', "help for " + std::string(kCommandName), help_);
  boolFlag("version", 'v', "version for " + std::string(kCommandName), version_);

  // Files need their own policy: under the TakeLast default, just the last file name would be
  // kept.
  app.add_option("filename", files_)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  // Sorting waits until the list is complete and sets the order of the usage text. The lookups in
  // checkFlagWords do not depend on it.
  std::sort(flagHelp_.begin(), flagHelp_.end(),
            [](const FlagHelp& a, const FlagHelp& b) { return a.name < b.name; });
}

// Defined here, where CLI::App is a complete type, as a unique_ptr needs that to delete its
// object.
RootCommand::~RootCommand() = default;

// Checks the words first, then lets the parser store the values. An empty Error means success.
Error RootCommand::parse(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (Error err = checkFlagWords(flagHelp_, args, words)) return err;
  // The parser consumes its argument list from the back.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app_->parse(reversed);
    // Has to come before the centerline test below, so that -L with -F is refused just like -L
    // with -C.
    if (flags_.faithful) flags_.color = true;
  } catch (const CLI::ParseError& e) {
    return Error(e.what());
  }
  if (flags_.centerline && flags_.color) return Error(centerlineWithColour_);
  return {};
}

// Works in two passes, because the help column can be placed only once the widest left part is
// known.
std::string RootCommand::usageText() const {
  std::vector<std::string> left;
  std::size_t width = 0;
  for (const FlagHelp& f : flagHelp_) {
    std::string l = "  " + flagLabel(f.shorthand, f.name);
    if (!f.typeWord.empty()) l += " " + f.typeWord;
    width = std::max(width, l.size());
    left.push_back(std::move(l));
  }
  std::string out = "Usage:\n  " + std::string(kUseLine) + "\n\nFlags:\n";
  for (std::size_t i = 0; i < flagHelp_.size(); ++i) {
    const FlagHelp& f = flagHelp_[i];
    out += left[i];
    // Pads to the widest entry plus three spaces. With "  -O, --opttolerance float" at 26
    // characters, the 22 of "  -a, --alphamax float" are followed by 7 spaces.
    out.append(width - left[i].size() + 3, ' ');
    out += f.help;
    if (!f.defaultText.empty()) out += " (default " + f.defaultText + ")";
    out += '\n';
  }
  return out;
}

// The long text is trimmed first, so exactly one blank line separates it from the usage text even
// if a translation ends in line breaks.
std::string RootCommand::helpScreen() const {
  return std::string(trimRight(long_)) + "\n\n" + usageText();
}

std::string versionLine() {
  return std::string(kCommandName) + " version " + std::string(kVersion) + "\n";
}

}  // namespace arvelin::tool
