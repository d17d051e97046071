#pragma once

#include <string>
#include <string_view>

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

}  // namespace arvelin::tool
