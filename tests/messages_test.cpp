/*
 * Checks which language the messages come out in and what text a printer then gives. Preference
 * strings and POSIX locale names go through the matching functions alone first, and the last test
 * drives the same choice through getPrinter and real environment variables. The printer tests
 * build a Printer for a fixed language, so they do not depend on the environment. An English text
 * serves as the lookup key for its Japanese one, which is why English output is the key itself.
 * The environment is the one state shared here, and EnvVar puts it back after each case.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "locale_linux.h"
#include "messages.h"

namespace arvelin::tool {
namespace {

TEST(Catalog, HoldsTheJapaneseTextsByteForByte) {
  EXPECT_EQ(catalogSize(), 19u);
  // Keys must match to the byte, including the newline before "bitmap". Adjacent literals join
  // without a gap, so a word cut across two source lines is whole in the text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Arvelin is a Kestrum-based image tracing tool that converts \nbitmap images into SVG "
       "vector graphics with support for color layers.",
       "Arvelinは、ビットマップ画像をカラーレイヤー対応のSVGベクターグラフィックスに変換するKest"
       "rumベースの画像トレースツールです。"},
      {"output file path (only available with a single input source)",
       "出力ファイルパス（単一入力ソースの場合のみ有効）"},
      {"how to resolve ambiguities in path decomposition (0:black, 1:white, 2:left, 3:right, "
       "4:minority, 5:majority, 6:random)",
       "パス分解時の分岐方向の決定ポリシー (0:黒, 1:白, 2:左, 3:右, 4:少数派, 5:多数派, "
       "6:ランダム)"},
      {"the -o/--output flag cannot be used when processing multiple files; outputs will be "
       "generated automatically",
       "複数のファイルを処理する場合、-o/--outputフラグは使用できません。出力は自動的に生成されま"
       "す"},
      {"image contains more than 256 unique colors, which exceeds the limit for color splitting",
       "画像に256色を超えるユニークな色が含まれています。これはカラー分解の制限を超えています"},
      {"tracing incomplete", "トレースが不完全です"},
  };
  for (const auto& [key, japanese] : cases) {
    EXPECT_EQ(Printer(Language::Japanese).Render(key), japanese) << key;
    EXPECT_EQ(Printer(Language::English).Render(key), key);
  }
}

TEST(Catalog, EveryTextBeyondItHasAJapaneseTranslation) {
  const std::vector<std::string_view> keys = extensionKeys();
  // With no keys the loop below would check nothing and still pass.
  EXPECT_FALSE(keys.empty());
  const auto placeholders = [](std::string_view text) {
    std::size_t n = 0;
    // The search resumes two bytes on, past the "%v" just found, so "%v, %v" counts as 2.
    for (auto at = text.find("%v"); at != std::string_view::npos; at = text.find("%v", at + 2)) {
      ++n;
    }
    return n;
  };
  for (std::string_view key : keys) {
    const auto japanese = japaneseText(key);
    // Has to stop the test here, because the next lines dereference the optional.
    ASSERT_TRUE(japanese) << key;
    EXPECT_NE(*japanese, key);
    // The same arguments, in the same order, fill both texts.
    EXPECT_EQ(placeholders(*japanese), placeholders(key)) << key;
  }
  EXPECT_EQ(catalogSize(), 19u);  // the catalog itself is unchanged
}

TEST(Printer, SubstitutesSeveralArgumentsInOrder) {
  const Printer en(Language::English);
  const Printer ja(Language::Japanese);
  EXPECT_EQ(en.Render("tracing: %v, %v of %v files done, %v elapsed", {"5%", "1", "3", "0:07"}),
            "tracing: 5%, 1 of 3 files done, 0:07 elapsed");
  // The Japanese sentence words "1 of 3" as "1/3" but takes the arguments in the same order, as
  // substitution goes by position.
  EXPECT_EQ(ja.Render("tracing: %v, %v of %v files done, %v elapsed", {"5%", "1", "3", "0:07"}),
            "トレース中: 5%、1/3 ファイル完了、経過時間 0:07");
  // Arguments are final text; a missing one leaves its "%v".
  EXPECT_EQ(en.Render("a %v b %v c", {"%v"}), "a %v b %v c");
}

TEST(Printer, SubstitutesTheArgumentOnceAndLeavesUnknownTextsAlone) {
  const Printer ja(Language::Japanese);
  const Printer en(Language::English);
  EXPECT_EQ(ja.Render("failed to decode image: %v", "image: unknown format"),
            "画像のデコードに失敗しました: image: unknown format");
  EXPECT_EQ(en.Render("failed to decode image: %v", "image: unknown format"),
            "failed to decode image: image: unknown format");
  // The argument is final text: a "%v" inside it stays.
  EXPECT_EQ(en.Render("failed to decode image: %v", "bad %v 100%"),
            "failed to decode image: bad %v 100%");

  EXPECT_EQ(ja.LibraryError("tracing failed"), "トレースに失敗しました");
  EXPECT_EQ(en.LibraryError("tracing failed"), "tracing failed");
  // A text without a translation comes back unchanged in either language, so a library error
  // unknown to the catalog is still shown.
  for (const Printer& p : {ja, en}) {
    EXPECT_EQ(p.LibraryError("unsupported backend: \"pdf\""), "unsupported backend: \"pdf\"");
    EXPECT_EQ(p.Render("no such key"), "no such key");
  }
}

TEST(LanguageMatching, ReadsEachPreferenceAsAnAcceptLanguageValue) {
  const std::optional<Language> none;
  const std::optional<Language> en = Language::English;
  const std::optional<Language> ja = Language::Japanese;
  // A language without a weight counts as 1, so in "fr;q=0.9, en;q=0.8, ja" Japanese wins although
  // it stands last. Equal weights fall back to position, and a weight of 0 rules the language out.
  // One malformed entry spoils the whole string: "ja, foo.bar" gives nothing, although "ja" alone
  // would match.
  const std::vector<std::pair<std::string, std::optional<Language>>> cases = {
      {"ja", ja},
      {"JA", ja},
      {"en", en},
      {"ja-JP", ja},
      {"ja_JP", ja},
      {"en_US", en},
      {"ja-Jpan-JP-x-private", ja},
      {"en-GB-oed", en},
      {"fr", none},
      {"de-CH-1901", none},
      {"ja_JP.UTF-8", none},  // a codeset makes the whole string malformed
      {"ja_JP@euro", none},
      {"C", none},
      {"POSIX", none},
      {"*", none},
      {"x-private", none},
      {"ja-", none},
      {"fr, ja;q=0.5", ja},
      {"en-US, ja", en},
      {"fr;q=0.9, en;q=0.8, ja", ja},  // the weight orders, not the position
      {"en;q=0.5, ja;q=0.5", en},
      {"ja;q=0, en;q=0.1", en},
      {"ja;q=0", none},
      {"ja ; Q=0.7 ,, fr", ja},
      {"ja;q=1.5", none},
      {"ja;q=0.1234", none},
      {"ja;level=1", none},
      {"ja, foo.bar", none},
      {" , ", none},
  };
  for (const auto& [preference, expected] : cases) {
    // The quotes make a preference of blanks, such as " , ", visible in a failure message.
    EXPECT_EQ(preferredLanguage(preference), expected) << '"' << preference << '"';
  }
}

TEST(LanguageMatching, FirstPreferenceThatMatchesDecides) {
  using L = Language;
  // English is the fallback, both for an empty list and for one in which nothing matches.
  EXPECT_EQ(matchLanguage({}), L::English);
  EXPECT_EQ(matchLanguage({"fr", "", "ja-JP"}), L::Japanese);
  EXPECT_EQ(matchLanguage({"en", "", "ja-JP"}), L::English);
  // The malformed first string and the empty second one are passed over, so the third decides. The
  // next case differs only in that third string, which shows that the first has no say.
  EXPECT_EQ(matchLanguage({"ja_JP.UTF-8", "", "en-US"}), L::English);
  EXPECT_EQ(matchLanguage({"ja_JP.UTF-8", "", "ja-JP"}), L::Japanese);
  EXPECT_EQ(matchLanguage({"fr", "de", ""}), L::English);
}

TEST(SystemLocale, ConvertsPosixNamesToLanguageTags) {
  // The codeset after "." and the modifier after "@" are dropped and "_" becomes "-". C and POSIX
  // name no language, so they give an empty tag, with or without a codeset.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ja_JP.UTF-8", "ja-JP"},
      {"ja_JP.UTF-8@x", "ja-JP"},
      {"de_DE@euro", "de-DE"},
      {"en", "en"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
  };
  for (const auto& [posix, tag] : cases) EXPECT_EQ(languageTagFromPosix(posix), tag) << posix;
}

// Sets or unsets an environment variable for one scope.
class EnvVar {
 public:
  // The old value is copied before the change, since setenv or unsetenv may invalidate the pointer
  // getenv returned. A null value unsets the variable, whereas "" sets it to an empty string.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    // Tests whether a value was saved, not whether it is empty: a variable that was set to "" is
    // set to "" again, not removed.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive this object; the string literals used below do.
  const char* name_;
  // Empty when the variable was not set before.
  std::optional<std::string> old_;
};

TEST(GetPrinter, LangThenLcAllThenThePosixLocale) {
  struct Case {
    const char* lang;
    const char* lcAll;
    const char* lcMessages;
    Language expected;
  };
  // LANG and then LC_ALL are tried as preferences. If neither matches, the POSIX locale decides,
  // where LC_ALL goes before LC_MESSAGES and that before LANG. With LANG=fr and
  // LC_MESSAGES=ja_JP.UTF-8, "fr" matches nothing, so the locale gives ja-JP and Japanese.
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, Language::English},
      {"ja", nullptr, nullptr, Language::Japanese},
      // Skipped as a preference (the codeset), but it is also the POSIX locale.
      {"ja_JP.UTF-8", nullptr, nullptr, Language::Japanese},
      {"fr", nullptr, "ja_JP.UTF-8", Language::Japanese},
      {"en", nullptr, "ja_JP.UTF-8", Language::English},
      {"en", "ja", nullptr, Language::English},
      {"", "ja", nullptr, Language::Japanese},
      // LC_ALL overrides the rest of the POSIX locale.
      {"ja_JP.UTF-8", "en_US.UTF-8", nullptr, Language::English},
      {"ja_JP.UTF-8", "C", nullptr, Language::English},
      {"fr_FR.UTF-8", nullptr, "ja_JP.UTF-8", Language::Japanese},
  };
  for (const Case& c : cases) {
    // All three variables are set or unset for each case, so the values of the shell running the
    // tests cannot leak in. They are restored at the end of each pass.
    EnvVar lang("LANG", c.lang);
    EnvVar lcAll("LC_ALL", c.lcAll);
    EnvVar lcMessages("LC_MESSAGES", c.lcMessages);
    // The printer must be asked for while the three objects are alive, and getPrinter has to read
    // the environment anew on each call for the later cases to hold.
    EXPECT_EQ(getPrinter().language(), c.expected)
        << (c.lang ? c.lang : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
        << (c.lcMessages ? c.lcMessages : "-");
  }
}

}  // namespace
}  // namespace arvelin::tool
