#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::tool {

enum class Language { English, Japanese };

// Renders English message keys in one language. Made afresh wherever texts are
// needed; read-only once made, so tasks may share one.
class Printer {
 public:
  explicit Printer(Language lang) : lang_(lang) {}
  Language language() const { return lang_; }

  // The translation of key, or the key itself when there is none.
  std::string Render(std::string_view key) const;
  // Same, with "%v" replaced by arg.
  std::string Render(std::string_view key, std::string_view arg) const;
  // A library error text: translated when it is a catalog key, else unchanged.
  std::string LibraryError(std::string_view text) const;

 private:
  Language lang_;
};

// Chooses the language from LANG, then LC_ALL, then the system locale.
Printer getPrinter();

// The Japanese text stored for an English key, if any.
std::optional<std::string_view> japaneseText(std::string_view key);
// Number of entries in the catalog.
std::size_t catalogSize();

// Reads one preference string as an Accept-Language value ('_' standing for
// '-') and returns the supported language it asks for, if any. A malformed
// string asks for nothing.
std::optional<Language> preferredLanguage(std::string_view preference);

// The first preference that asks for a supported language decides; English
// when none does. Empty strings are passed over.
Language matchLanguage(const std::vector<std::string>& preferences);

}  // namespace arvelin::tool
