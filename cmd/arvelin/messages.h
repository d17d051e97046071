#pragma once

#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arvelin/error.h"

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
  // Same, with each "%v" replaced by the next argument, in order.
  std::string Render(std::string_view key, std::initializer_list<std::string_view> args) const;
  // A library error text: translated when it is a catalog key, else unchanged.
  std::string LibraryError(std::string_view text) const;

 private:
  Language lang_;
};

// Chooses the language from LANG, then LC_ALL, then the system locale.
Printer getPrinter();

// The localized "out of memory" error. Made on the first call, so a first call
// at start leaves later ones nothing to allocate: copies share the text.
Error outOfMemoryError();

// The error for an exception that ended a piece of work: "out of memory" for a
// failed allocation, the exception's text for others. Allocates nothing when
// memory has run out.
Error errorOf(std::exception_ptr failure) noexcept;

// The Japanese text stored for an English key, if any.
std::optional<std::string_view> japaneseText(std::string_view key);
// Number of entries in the catalog the program started with.
std::size_t catalogSize();
// The keys translated beyond that catalog (an extension of the same table).
std::vector<std::string_view> extensionKeys();

// Reads one preference string as an Accept-Language value ('_' standing for
// '-') and returns the supported language it asks for, if any. A malformed
// string asks for nothing.
std::optional<Language> preferredLanguage(std::string_view preference);

// The first preference that asks for a supported language decides; English
// when none does. Empty strings are passed over.
Language matchLanguage(const std::vector<std::string>& preferences);

}  // namespace arvelin::tool
