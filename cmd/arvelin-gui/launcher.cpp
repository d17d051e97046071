#include "launcher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <array>
#include <cstdint>

namespace arvelin::gui {

namespace {

constexpr qint64 kHeaderSize = 30;

// Offsets into the first bytes of a file: the bits-per-pixel field of a BMP's
// info header, and the bit depth and colour type of a PNG's IHDR chunk.
constexpr int kBmpBitsPerPixel = 28;
constexpr int kPngBitDepth = 24;
constexpr int kPngColorType = 25;
constexpr qint64 kPngMinimum = kPngColorType + 1;

constexpr std::array<std::uint8_t, 2> kBmpSignature{0x42, 0x4D};
constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

constexpr std::uint8_t kPngGreyscale = 0;
constexpr std::uint8_t kPngIndexed = 3;

template <std::size_t N>
bool startsWith(const std::array<std::uint8_t, kHeaderSize>& head, qint64 size,
                const std::array<std::uint8_t, N>& signature) {
  if (size < static_cast<qint64>(N)) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (head[i] != signature[i]) return false;
  return true;
}

}  // namespace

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
  quoted = quoted.mid(1, quoted.size() - 2);
  return QByteArrayLiteral("{\n  \"flags\": ") + quoted + QByteArrayLiteral("\n}");
}

void saveConfig(const QString& flags, const QString& path) {
  QFile file(path);
  const auto mode0644 = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, mode0644)) return;
  file.write(encodeConfig(flags));
}

bool isTraceableImage(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;

  std::array<std::uint8_t, kHeaderSize> head{};
  qint64 size = 0;
  while (size < kHeaderSize) {
    const qint64 got = file.read(reinterpret_cast<char*>(head.data()) + size, kHeaderSize - size);
    if (got < 0) return false;
    if (got == 0) break;  // a short file goes on with what it has
    size += got;
  }

  if (size == kHeaderSize && startsWith(head, size, kBmpSignature)) {
    const unsigned bitsPerPixel = head[kBmpBitsPerPixel] | (head[kBmpBitsPerPixel + 1] << 8);
    return bitsPerPixel <= 8;
  }
  if (size >= kPngMinimum && startsWith(head, size, kPngSignature)) {
    const std::uint8_t colorType = head[kPngColorType];
    return colorType == kPngIndexed || (colorType == kPngGreyscale && head[kPngBitDepth] <= 8);
  }
  return false;
}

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

std::optional<QStringList> tracerArguments(const QString& flags, const QStringList& dropped) {
  QStringList accepted;
  for (const QString& path : dropped)
    if (isTraceableImage(path)) accepted += path;
  if (accepted.isEmpty()) return std::nullopt;
  return splitFlags(flags) + accepted;
}

}  // namespace arvelin::gui
