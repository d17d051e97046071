#include "locale_linux.h"

#include <cstdlib>
#include <fstream>
#include <optional>

namespace arvelin::tool {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The value of the last LANG assignment in a shell-style variable file, as
// the shell that sources it would see it; nothing when the file sets none.
std::optional<std::string> langAssignment(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::optional<std::string> value;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view s = trimmed(line);
    if (s.starts_with("export ")) s = trimmed(s.substr(7));
    if (!s.starts_with("LANG=")) continue;
    s = s.substr(5);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
      s = s.substr(1, s.size() - 2);
    }
    value = std::string(s);
  }
  return value;
}

}  // namespace

std::string languageTagFromPosix(std::string_view posix) {
  std::size_t end = posix.find_first_of(".@");
  if (end != std::string_view::npos) posix = posix.substr(0, end);
  if (posix.empty() || posix == "C" || posix == "POSIX") return {};
  std::string tag(posix);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::vector<std::filesystem::path> localeFiles() {
  std::vector<std::filesystem::path> files;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is invalid and ignored, like an unset one.
  if (config && config[0] == '/') {
    files.emplace_back(std::filesystem::path(config) / "locale.conf");
  } else if (home && home[0] != '\0') {
    files.emplace_back(std::filesystem::path(home) / ".config" / "locale.conf");
  }
  files.emplace_back("/etc/locale.conf");
  files.emplace_back("/etc/default/locale");
  return files;
}

std::string localeFromFiles(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    // An empty assignment leaves the choice to the next file.
    if (auto value = langAssignment(file); value && !value->empty()) {
      return languageTagFromPosix(*value);
    }
  }
  return {};
}

std::string getSystemLocale() {
  return localeFromFiles(localeFiles());
}

}  // namespace arvelin::tool
