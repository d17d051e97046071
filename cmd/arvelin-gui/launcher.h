#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// The launcher's logic apart from its window: the settings file, the test on
// dropped files, the argument list handed to the tracer and the texts that
// tell the user what happened.
namespace arvelin::gui {

// Both are relative on purpose: the launcher works in its current directory,
// where the tracer and the settings are expected to sit side by side.
inline constexpr char kConfigFile[] = "config.json";
inline constexpr char kTracerProgram[] = "./arvelin";

// What the flags box holds when there are no usable settings.
inline constexpr char kDefaultFlags[] = "-C";

// The flags kept in the settings file: kDefaultFlags when the file cannot be
// read, is not a JSON object or holds a "flags" value that is not a string; an
// empty text when the key is absent. The key is matched without regard to
// letter case, an exact "flags" winning over other spellings.
QString loadConfig(const QString& path = QString::fromLatin1(kConfigFile));

// The settings file's bytes: the object {"flags": ...} indented by two spaces,
// with no line break after the closing brace.
QByteArray encodeConfig(const QString& flags);

// Replaces the settings file (created with mode 0644, less the umask). A file
// that cannot be written is left as it is; there is nobody to tell.
void saveConfig(const QString& flags, const QString& path = QString::fromLatin1(kConfigFile));

// The verdict on one dropped file: accepted, or the short reason why not
// ("truecolour PNG", "24-bit BMP", ...).
struct ImageCheck {
  bool accepted = false;
  QString reason;
};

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

ImageCheck checkImage(const QString& path, ImageRule rule = ImageRule::FewColours);
inline bool isTraceableImage(const QString& path, ImageRule rule = ImageRule::FewColours) {
  return checkImage(path, rule).accepted;
}

struct SkippedFile {
  QString name;  // as the user knows it: the file's name, or the dropped address
  QString reason;
};

// A drop sorted into the files to trace, in drop order, and those left out.
struct SortedDrop {
  QStringList accepted;
  QList<SkippedFile> skipped;
};

// Only local files can be tested and traced; any other address is skipped.
SortedDrop sortDropped(const QList<QUrl>& dropped, ImageRule rule = ImageRule::FewColours);

// The flags text cut at runs of white space; quotes have no meaning.
QStringList splitFlags(const QString& flags);

// The flag words as the tracer reads them when the dropped paths follow them,
// word by word and letter by letter through clusters of short flags, up to
// "--" or a flag it does not know (which it refuses, running nothing).
struct FlagReading {
  // -F or --faithful is among the flags, not as another flag's value.
  bool faithful = false;
  // Set when the last word is a flag still waiting for its value, which would
  // make the first dropped path that value: the word ("-Co") and the flag in
  // it that takes the value ("-o").
  QString danglingWord;
  QString danglingFlag;

  ImageRule imageRule() const { return faithful ? ImageRule::AnyImage : ImageRule::FewColours; }
};
FlagReading readFlags(const QStringList& words);

// What the window says instead of running flags that end in a flag waiting
// for its value; empty for any other flags.
QString danglingFlagNote(const FlagReading& reading);

// The label above the flags box: the example, and for the faithful mode a
// sentence saying that every BMP and PNG is taken.
QString hintText(const FlagReading& reading);

// One line naming the files left out of a drop and why, and what the window
// takes instead; empty when nothing was left out.
QString skippedNote(const QList<SkippedFile>& skipped, ImageRule rule = ImageRule::FewColours);

// Empty when `folder`, the launcher's working directory, holds the tracer as
// a program that can be started; otherwise says what is wrong with it.
QString tracerProblem(const QString& folder);

// Collects the first non-blank line of a child's standard error from the
// pieces it arrives in, keeping a bounded amount whatever the child writes.
class FirstLine {
 public:
  void add(const QByteArray& piece);
  QString text() const;

 private:
  QByteArray line_;
  bool complete_ = false;
};

}  // namespace arvelin::gui
