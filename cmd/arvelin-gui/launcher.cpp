/*
 * Holds the launcher's logic that needs no widget: keeping the flag text in a JSON file, reading
 * those flags the way a command line is read, judging dropped files by their first bytes, and
 * wording the notes shown to the user. Flag text goes from loadConfig through splitFlags to
 * readFlags, whose result feeds danglingFlagNote and hintText. Dropped URLs go through sortDropped
 * and checkImage, and the skipped ones end in skippedNote. The functions share no changing state;
 * only FirstLine gathers data between calls, as a child's error output arrives in pieces.
 */
#include "launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <array>
#include <cstdint>
#include <string_view>

#include "tracer_flags.h"

namespace arvelin::gui {

namespace {

// Just enough for the last field needed: the BMP depth takes bytes 28 and 29. Raise this if a
// field further on is ever read, because the buffer has this size too.
constexpr qint64 kHeaderSize = 30;

// Offsets into the first bytes of a file: the bits-per-pixel field of a BMP's
// info header, and the bit depth and colour type of a PNG's IHDR chunk.
constexpr int kBmpBitsPerPixel = 28;
constexpr int kPngBitDepth = 24;
constexpr int kPngColorType = 25;
// The smallest count of bytes read, 26, at which both the depth and the colour type of a PNG are
// present.
constexpr qint64 kPngMinimum = kPngColorType + 1;

constexpr std::array<std::uint8_t, 2> kBmpSignature{0x42, 0x4D};
constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

constexpr std::uint8_t kPngGreyscale = 0;
constexpr std::uint8_t kPngTruecolour = 2;
constexpr std::uint8_t kPngIndexed = 3;
constexpr std::uint8_t kPngGreyscaleAlpha = 4;
constexpr std::uint8_t kPngTruecolourAlpha = 6;

// How many skipped files a note names before it only counts the rest, and how
// long a name may grow there: the note has a few short lines of room.
constexpr int kNamedSkips = 2;
constexpr qsizetype kLongestName = 32;

// A child's first error line is kept up to this many bytes; the rest of what
// it writes is read and dropped.
constexpr qsizetype kFirstLineLimit = 4096;

template <std::size_t N>
bool startsWith(const std::array<std::uint8_t, kHeaderSize>& head, qint64 size,
                const std::array<std::uint8_t, N>& signature) {
  // The buffer starts out zeroed, so bytes past `size` are filler and must not be compared.
  if (size < static_cast<qint64>(N)) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (head[i] != signature[i]) return false;
  return true;
}

ImageCheck accepted() {
  return {true, {}};
}
ImageCheck rejected(const QString& reason) {
  return {false, reason};
}

const TracerFlag* flagNamed(QStringView name) {
  // Must be a named variable: the view passed on points into its bytes and is valid only while it
  // lives.
  const QByteArray utf8 = name.toUtf8();
  return tracerFlagNamed(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

const TracerFlag* flagLettered(QChar letter) {
  // Checked before the narrowing to char, which would keep only the low byte: U+0146 would turn
  // into 0x46, the letter F.
  if (letter.unicode() >= 0x80) return nullptr;
  return tracerFlagLettered(static_cast<char>(letter.unicode()));
}

bool isStandardPngKind(std::uint8_t colorType) {
  return colorType == kPngGreyscale || colorType == kPngTruecolour || colorType == kPngIndexed ||
         colorType == kPngGreyscaleAlpha || colorType == kPngTruecolourAlpha;
}

ImageCheck checkPngKind(std::uint8_t colorType, std::uint8_t bitDepth, ImageRule rule) {
  // The tracer itself refuses a depth that does not go with the colour type.
  if (rule == ImageRule::AnyImage && isStandardPngKind(colorType)) return accepted();
  // Reached under the stricter rule, and under AnyImage only for a colour type outside the five
  // standard ones, which is therefore refused by both rules.
  switch (colorType) {
    case kPngIndexed:
      return accepted();
    case kPngGreyscale:
      if (bitDepth <= 8) return accepted();
      return rejected(QStringLiteral("%1-bit grey PNG").arg(bitDepth));
    case kPngTruecolour:
      return rejected(QStringLiteral("truecolour PNG"));
    case kPngGreyscaleAlpha:
      return rejected(QStringLiteral("grey PNG with alpha"));
    case kPngTruecolourAlpha:
      return rejected(QStringLiteral("truecolour PNG with alpha"));
    default:
      return rejected(QStringLiteral("PNG of unknown colour type %1").arg(colorType));
  }
}

// Cuts the middle out so that both the beginning and the file extension stay visible. With a limit
// of 32, the first 15 and last 16 characters remain around one ellipsis.
QString shortName(const QString& name) {
  if (name.size() <= kLongestName) return name;
  const qsizetype head = (kLongestName - 1) / 2;
  const qsizetype tail = kLongestName - 1 - head;
  return name.left(head) + QChar(0x2026) + name.right(tail);
}

}  // namespace

// Tells two cases apart: a file that cannot be read, is not a JSON object or holds a non-string
// under the key yields the default flags, while a valid object without the key yields no flags at
// all.
QString loadConfig(const QString& path) {
  const QString fallback = QString::fromLatin1(kDefaultFlags);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fallback;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return fallback;

  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return fallback;

  const QJsonObject settings = document.object();
  const QString key = QStringLiteral("flags");
  QJsonValue value = settings.value(key);
  // An exact "flags" wins; only without one is the first key that differs in case alone, such as
  // "Flags", taken.
  for (auto it = settings.constBegin(); value.isUndefined() && it != settings.constEnd(); ++it)
    if (it.key().compare(key, Qt::CaseInsensitive) == 0) value = it.value();

  if (value.isUndefined()) return QString();
  if (!value.isString()) return fallback;
  return value.toString();
}

QByteArray encodeConfig(const QString& flags) {
  // Qt's indented form uses four spaces and a final line break, so only the
  // string itself is left to it: a one-element array, with its brackets cut.
  QByteArray quoted = QJsonDocument(QJsonArray{flags}).toJson(QJsonDocument::Compact);
  // Compact output for -C is ["-C"]; dropping the first and last byte leaves the quoted string
  // with its escapes intact.
  quoted = quoted.mid(1, quoted.size() - 2);
  return QByteArrayLiteral("{\n  \"flags\": ") + quoted + QByteArrayLiteral("\n}");
}

void saveConfig(const QString& flags, const QString& path) {
  QFile file(path);
  const auto mode0644 = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther;
  // The permissions count only when the file is created; an existing one keeps its own. If opening
  // fails, the function returns without a report.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, mode0644)) return;
  file.write(encodeConfig(flags));
}

ImageCheck checkImage(const QString& path, ImageRule rule) {
  const QFileInfo info(path);
  if (info.isDir()) return rejected(QStringLiteral("a folder"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    return rejected(info.exists() ? QStringLiteral("cannot be read") : QStringLiteral("not found"));

  std::array<std::uint8_t, kHeaderSize> head{};
  qint64 size = 0;
  // A read may deliver fewer bytes than asked for, so reading goes on until the header is full or
  // the file ends.
  while (size < kHeaderSize) {
    const qint64 got = file.read(reinterpret_cast<char*>(head.data()) + size, kHeaderSize - size);
    if (got < 0) return rejected(QStringLiteral("cannot be read"));
    if (got == 0) break;  // a short file goes on with what it has
    size += got;
  }
  if (size == 0) return rejected(QStringLiteral("empty file"));

  // A BMP needs all 30 bytes under either rule; a shorter one falls through to the last rejection.
  if (size == kHeaderSize && startsWith(head, size, kBmpSignature)) {
    // Any depth for the faithful mode: the tracer decodes most and names what
    // it cannot, and the field is not where an OS/2 header keeps its depth.
    if (rule == ImageRule::AnyImage) return accepted();
    // The field is little-endian: bytes 0x18 0x00 give 24, hence "24-bit BMP".
    const unsigned bitsPerPixel = head[kBmpBitsPerPixel] | (head[kBmpBitsPerPixel + 1] << 8);
    if (bitsPerPixel <= 8) return accepted();
    return rejected(QStringLiteral("%1-bit BMP").arg(bitsPerPixel));
  }
  if (size >= kPngMinimum && startsWith(head, size, kPngSignature))
    return checkPngKind(head[kPngColorType], head[kPngBitDepth], rule);
  return rejected(QStringLiteral("not a BMP or PNG image"));
}

// Keeps the order of the drop in both lists and does not remove duplicates. Every URL lands in
// exactly one of them.
SortedDrop sortDropped(const QList<QUrl>& dropped, ImageRule rule) {
  SortedDrop sorted;
  for (const QUrl& url : dropped) {
    if (!url.isLocalFile()) {
      const QString name = url.fileName().isEmpty() ? url.toDisplayString() : url.fileName();
      sorted.skipped += SkippedFile{name, QStringLiteral("not a local file")};
      continue;
    }
    const QString path = url.toLocalFile();
    const ImageCheck check = checkImage(path, rule);
    if (check.accepted)
      sorted.accepted += path;
    else
      sorted.skipped += SkippedFile{QFileInfo(path).fileName(), check.reason};
  }
  return sorted;
}

// Splits at white space only. Quotes and backslashes have no special meaning, so a value cannot
// contain a space.
QStringList splitFlags(const QString& flags) {
  QStringList pieces;
  QString piece;
  for (const QChar c : flags) {
    if (!c.isSpace()) {
      piece += c;
    } else if (!piece.isEmpty()) {
      pieces += piece;
      piece.clear();
    }
  }
  if (!piece.isEmpty()) pieces += piece;
  return pieces;
}

// Scans the words as the tracer's flag table describes them, to learn whether the faithful flag is
// set and whether the last flag lacks its value. An unknown flag ends the scan, since it is
// unclear whether the next word would be its value; what was found until then is kept.
FlagReading readFlags(const QStringList& words) {
  FlagReading reading;
  for (qsizetype i = 0; i < words.size(); ++i) {
    const QString& word = words[i];
    if (word == QLatin1StringView("--")) break;  // only file names follow
    if (word.size() < 2 || word[0] != QLatin1Char('-')) continue;
    const bool last = i + 1 == words.size();
    if (word[1] == QLatin1Char('-')) {
      const qsizetype equals = word.indexOf(QLatin1Char('='));
      // For --abc=5 the sign is at index 5, so 3 characters from index 2 give abc. The view points
      // into `word`.
      const QStringView name = QStringView(word).sliced(2, (equals < 0 ? word.size() : equals) - 2);
      const TracerFlag* flag = flagNamed(name);
      if (flag == nullptr) return reading;
      if (flag->shorthand == kFaithful && equals < 0) reading.faithful = true;
      if (!flag->takesValue) continue;
      // A "=" gives the value in the word, even an empty one.
      if (last && equals < 0) {
        reading.danglingWord = word;
        reading.danglingFlag = QStringLiteral("--") + name.toString();
        return reading;
      }
      // Skipping the value keeps one that looks like a flag, such as -F, from being read as a
      // flag.
      if (equals < 0) ++i;  // the value, whatever it looks like
      continue;
    }
    // Letters may be bundled. Those without a value are passed one by one; the first that takes a
    // value claims the rest of the word, or the next word if nothing is left.
    for (qsizetype k = 1; k < word.size(); ++k) {
      const TracerFlag* flag = flagLettered(word[k]);
      if (flag == nullptr) return reading;
      if (!flag->takesValue) {
        if (flag->shorthand == kFaithful) reading.faithful = true;
        continue;
      }
      if (k + 1 == word.size()) {
        if (last) {
          reading.danglingWord = word;
          reading.danglingFlag = QStringLiteral("-") + word[k];
          return reading;
        }
        ++i;
      }
      break;  // the rest of the word is the value
    }
  }
  return reading;
}

QString danglingFlagNote(const FlagReading& reading) {
  if (reading.danglingWord.isEmpty()) return QString();
  // The flag is named separately only when it hides in a bundle: if z takes a value, a final -Cz
  // gives the word -Cz and the flag -z, whereas a lone -z needs no second mention.
  if (reading.danglingWord == reading.danglingFlag ||
      reading.danglingFlag.startsWith(QLatin1StringView("--")))
    return QStringLiteral("The flags end in %1, which needs a value: nothing was run.")
        .arg(reading.danglingWord);
  return QStringLiteral("The flags end in %1, whose %2 needs a value: nothing was run.")
      .arg(reading.danglingWord, reading.danglingFlag);
}

QString hintText(const FlagReading& reading) {
  QString text = QStringLiteral("[Adding flags and values] \nexample: -C -z 5 -a 0.5");
  if (reading.faithful) text += QStringLiteral("\nWith -F, every BMP and PNG is accepted.");
  return text;
}

QString skippedNote(const QList<SkippedFile>& skipped, ImageRule rule) {
  if (skipped.isEmpty()) return QString();
  QStringList named;
  for (qsizetype i = 0; i < skipped.size() && i < kNamedSkips; ++i)
    named += QStringLiteral("%1 (%2)").arg(shortName(skipped[i].name), skipped[i].reason);
  QString list = named.join(QStringLiteral(", "));
  // With five skipped files, two are named and "and 3 more" follows.
  if (skipped.size() > kNamedSkips)
    list += QStringLiteral(" and %1 more").arg(skipped.size() - kNamedSkips);
  if (rule == ImageRule::AnyImage)
    return QStringLiteral("Skipped %1; with -F this window takes every BMP and PNG.").arg(list);
  return QStringLiteral(
             "Skipped %1; this window takes BMPs of at most 8 bits and palette or grey PNGs "
             "of at most 8 bits.")
      .arg(list);
}

// Returns an empty string when nothing is wrong with the file itself. runChild relies on that to
// fall back to the system's own error text.
QString tracerProblem(const QString& folder) {
  const QString where = QDir::toNativeSeparators(folder);
  const QFileInfo tracer(QDir(folder).filePath(QStringLiteral("arvelin")));
  if (!tracer.exists())
    return QStringLiteral(
               "./arvelin is missing from %1; start this window in the folder that holds arvelin.")
        .arg(where);
  if (!tracer.isFile() || !tracer.isExecutable())
    return QStringLiteral("./arvelin in %1 is not a program that can be run.").arg(where);
  return QString();
}

void FirstLine::add(const QByteArray& piece) {
  if (complete_) return;
  // The room left is above zero here, because a line that reaches the limit is marked complete
  // below.
  line_ += piece.left(kFirstLineLimit - line_.size());
  // Blank lines before the first text are passed over.
  qsizetype start = 0;
  // For "\n\nbad\nmore" the two empty lines only move `start` to 2, and then "bad" is kept and the
  // rest dropped.
  for (qsizetype end = line_.indexOf('\n'); end >= 0; end = line_.indexOf('\n', start)) {
    if (!line_.sliced(start, end - start).trimmed().isEmpty()) {
      line_ = line_.sliced(start, end - start);
      complete_ = true;
      return;
    }
    start = end + 1;
  }
  // Drops the blank lines already passed, so they do not use up the limit. What stays is an
  // unfinished line that the next piece continues.
  line_.remove(0, start);
  if (line_.size() >= kFirstLineLimit) complete_ = true;
}

// Can be called before a line break has arrived and then gives the text so far, which covers a
// child whose only line has no break.
QString FirstLine::text() const {
  return QString::fromLocal8Bit(line_.trimmed());
}

}  // namespace arvelin::gui
