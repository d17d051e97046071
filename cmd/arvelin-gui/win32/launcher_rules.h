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

// True for a file whose first 30 bytes show a BMP of at most 8 bits per
// pixel, a palette PNG, or a greyscale PNG of at most 8 bits per sample. Only
// the content counts, never the name.
bool isTraceableImage(const std::filesystem::path& path);

// The flags text cut at runs of white space; quotes have no meaning.
std::vector<std::string> splitFlags(std::string_view flags);

// One argument quoted for a Windows command line so that the C runtime's
// parser gives it back unchanged, whatever characters it holds.
std::wstring quoteArgument(std::wstring_view arg);

// UTF-8 and UTF-16, both ways; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace arvelin::gui
