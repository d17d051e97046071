#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What the Windows launcher decides apart from its window: the settings file,
// the test on dropped files and the tracer's command line. Texts are UTF-8.
namespace arvelin::gui {

// Both relative on purpose: the launcher works in its current directory, where
// the tracer and the settings sit side by side (Explorer starts it in the
// folder of the program).
inline constexpr wchar_t kConfigFile[] = L"config.json";
inline constexpr wchar_t kTracerProgram[] = L"arvelin.exe";

// The flags box's text when there are no usable settings.
inline constexpr char kDefaultFlags[] = "-C";

// The flags held by a settings file's bytes: kDefaultFlags when they are not a
// JSON object or the "flags" value is not a string; empty when there is no such
// key. The key is matched without regard to ASCII letter case, an exact
// "flags" winning over other spellings.
std::string flagsFromConfig(std::string_view bytes);

// The settings file's bytes: {"flags": ...} indented by two spaces, with no
// line break after the closing brace.
std::string encodeConfig(std::string_view flags);

// Which files the window takes, judged by their first 30 bytes; only the
// content counts, never the name.
enum class ImageRule {
  // A BMP of at most 8 bits per pixel, a palette PNG, or a greyscale PNG of at
  // most 8 bits per sample.
  FewColours,
  // Every BMP and every PNG of a standard colour type, for the faithful mode,
  // which traces any image the tracer decodes.
  AnyImage,
};

bool isTraceableImage(const std::filesystem::path& path, ImageRule rule = ImageRule::FewColours);

// The flags text cut at runs of white space; quotes have no meaning.
std::vector<std::string> splitFlags(std::string_view flags);

// The flag words as the tracer reads them when the dropped paths follow them,
// word by word and letter by letter through clusters of short flags, up to
// "--" or a flag it does not know (which it refuses, running nothing).
struct FlagReading {
  // -F or --faithful is among the flags, not as another flag's value.
  bool faithful = false;
  // Set when the last word is a flag still waiting for its value, which would
  // make the first dropped path that value: the word ("-Co") and the flag in
  // it that takes the value ("-o").
  std::string danglingWord;
  std::string danglingFlag;

  ImageRule imageRule() const { return faithful ? ImageRule::AnyImage : ImageRule::FewColours; }
};
FlagReading readFlags(const std::vector<std::string>& words);

// What the window says instead of running flags that end in a flag waiting
// for its value; empty for any other flags.
std::string danglingFlagNote(const FlagReading& reading);

// The label above the flags box: the example, and for the faithful mode a
// sentence saying that every BMP and PNG is taken.
std::string hintText(const FlagReading& reading);

// One argument quoted for a Windows command line so that the C runtime's
// parser gives it back unchanged, whatever characters it holds.
std::wstring quoteArgument(std::wstring_view arg);

}  // namespace arvelin::gui
