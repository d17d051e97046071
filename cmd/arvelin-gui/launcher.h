#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The launcher's logic apart from its window: the settings file, the test on
// dropped files and the argument list handed to the tracer.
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

// True for a file whose first 30 bytes show a BMP of at most 8 bits per pixel,
// a palette PNG, or a greyscale PNG of at most 8 bits per sample. Only the
// content counts, never the name.
bool isTraceableImage(const QString& path);

// The flags text cut at runs of white space; quotes have no meaning.
QStringList splitFlags(const QString& flags);

// The tracer's arguments for one drop: the flags, then the accepted files in
// drop order. Empty when no file is accepted, as nothing is to be run then.
std::optional<QStringList> tracerArguments(const QString& flags, const QStringList& dropped);

}  // namespace arvelin::gui
