// The launcher's logic without its window: the test on dropped files, the flag
// splitting and the settings file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "launcher.h"
#include "test_files.h"

using namespace arvelin::gui;

namespace {

// The first bytes of a BMP file: the signature and the bits-per-pixel field of
// the info header at offset 28, everything else zero.
QByteArray bmp(quint16 bitsPerPixel, int size = 54) {
  QByteArray bytes(std::max(size, 30), '\0');
  bytes[0] = 'B';
  bytes[1] = 'M';
  bytes[28] = static_cast<char>(bitsPerPixel & 0xff);
  bytes[29] = static_cast<char>(bitsPerPixel >> 8);
  return bytes.left(size);
}

// The signature and IHDR chunk of a 16 x 16 PNG, cut to `size` bytes.
QByteArray png(quint8 colorType, quint8 bitDepth, int size = 33) {
  QByteArray bytes = QByteArray::fromHex("89504e470d0a1a0a 0000000d 49484452 00000010 00000010");
  bytes += static_cast<char>(bitDepth);
  bytes += static_cast<char>(colorType);
  bytes += QByteArray::fromHex("000000 deadbeef");
  return bytes.left(size);
}

}  // namespace

class LauncherTest : public QObject {
  Q_OBJECT

 private slots:
  void fileTest_data();
  void fileTest();
  void fileTestOnWhatIsNoFile();
  void splitFlags_data();
  void splitFlags();
  void tracerArgumentsKeepDropOrder();
  void loadConfig_data();
  void loadConfig();
  void loadConfigWithoutUsableFile();
  void saveConfigWritesTheIndentedForm();
  void saveConfigRoundTrips_data();
  void saveConfigRoundTrips();
  void saveConfigReplacesTheFile();
  void saveConfigIgnoresFailure();

 private:
  QTemporaryDir dir_;
};

void LauncherTest::fileTest_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<bool>("accepted");

  QTest::newRow("1-bit BMP") << "a.bmp" << bmp(1) << true;
  QTest::newRow("4-bit BMP") << "a.bmp" << bmp(4) << true;
  QTest::newRow("8-bit BMP") << "a.bmp" << bmp(8) << true;
  QTest::newRow("16-bit BMP") << "a.bmp" << bmp(16) << false;
  QTest::newRow("24-bit BMP") << "a.bmp" << bmp(24) << false;
  QTest::newRow("32-bit BMP") << "a.bmp" << bmp(32) << false;
  QTest::newRow("BMP depth read little-endian") << "a.bmp" << bmp(0x0108) << false;
  QTest::newRow("BMP of exactly 30 bytes") << "a.bmp" << bmp(8, 30) << true;
  QTest::newRow("BMP of 29 bytes") << "a.bmp" << bmp(8, 29) << false;
  QTest::newRow("BMP of 2 bytes") << "a.bmp" << bmp(8, 2) << false;

  QTest::newRow("1-bit palette PNG") << "a.png" << png(3, 1) << true;
  QTest::newRow("8-bit palette PNG") << "a.png" << png(3, 8) << true;
  QTest::newRow("palette PNG, depth not looked at") << "a.png" << png(3, 16) << true;
  QTest::newRow("1-bit grey PNG") << "a.png" << png(0, 1) << true;
  QTest::newRow("8-bit grey PNG") << "a.png" << png(0, 8) << true;
  QTest::newRow("16-bit grey PNG") << "a.png" << png(0, 16) << false;
  QTest::newRow("RGB PNG") << "a.png" << png(2, 8) << false;
  QTest::newRow("grey-alpha PNG") << "a.png" << png(4, 8) << false;
  QTest::newRow("RGBA PNG") << "a.png" << png(6, 8) << false;
  QTest::newRow("PNG of 26 bytes") << "a.png" << png(3, 8, 26) << true;
  QTest::newRow("PNG of 29 bytes") << "a.png" << png(0, 8, 29) << true;
  QTest::newRow("PNG of 25 bytes") << "a.png" << png(3, 8, 25) << false;
  QByteArray damaged = png(3, 8);
  damaged[7] = '\0';
  QTest::newRow("PNG with damaged signature") << "a.png" << damaged << false;

  QTest::newRow("JPEG") << "a.jpg"
                        << QByteArray::fromHex("ffd8ffe000104a46494600").leftJustified(64, '\0')
                        << false;
  QTest::newRow("empty file") << "a.bmp" << QByteArray() << false;
  QTest::newRow("text") << "a.txt" << QByteArray("BM is not enough for a bitmap") << false;
  QTest::newRow("BMP data named .png") << "photo.png" << bmp(8) << true;
  QTest::newRow("24-bit BMP named .png") << "photo.png" << bmp(24) << false;
  QTest::newRow("palette PNG named .bmp") << "photo.bmp" << png(3, 4) << true;
  QTest::newRow("palette PNG without extension") << "image" << png(3, 4) << true;
}

void LauncherTest::fileTest() {
  QFETCH(QString, name);
  QFETCH(QByteArray, content);
  QFETCH(bool, accepted);
  const QString path = dir_.filePath(name);
  writeFile(path, content);
  QCOMPARE(isTraceableImage(path), accepted);
}

void LauncherTest::fileTestOnWhatIsNoFile() {
  QVERIFY(!isTraceableImage(dir_.filePath(QStringLiteral("missing.png"))));
  QVERIFY(!isTraceableImage(dir_.path()));
  QVERIFY(!isTraceableImage(QString()));
}

void LauncherTest::splitFlags_data() {
  QTest::addColumn<QString>("flags");
  QTest::addColumn<QStringList>("arguments");

  QTest::newRow("runs of blanks, line break, trailing blank")
      << "  -C   -z 5\n-a 0.5 " << QStringList{"-C", "-z", "5", "-a", "0.5"};
  QTest::newRow("empty") << "" << QStringList{};
  QTest::newRow("white space only") << " \t\r\n " << QStringList{};
  QTest::newRow("tabs") << "-C\t-k\t0.3" << QStringList{"-C", "-k", "0.3"};
  QTest::newRow("quotes are plain characters")
      << R"(-o "my file.svg")" << QStringList{"-o", "\"my", "file.svg\""};
  QTest::newRow("no-break space") << QString::fromUtf8("-C\u00a0-z") << QStringList{"-C", "-z"};
}

void LauncherTest::splitFlags() {
  QFETCH(QString, flags);
  QFETCH(QStringList, arguments);
  QCOMPARE(arvelin::gui::splitFlags(flags), arguments);
}

void LauncherTest::tracerArgumentsKeepDropOrder() {
  const QString first = dir_.filePath(QStringLiteral("z first.png"));
  const QString rejected = dir_.filePath(QStringLiteral("rgb.png"));
  const QString third = dir_.filePath(QStringLiteral("-a third.bmp"));
  writeFile(first, png(3, 8));
  writeFile(rejected, png(2, 8));
  writeFile(third, bmp(4));

  QCOMPARE(tracerArguments(QStringLiteral(" -C  -z 5 "), {first, rejected, third}),
           (QStringList{"-C", "-z", "5", first, third}));
  QCOMPARE(tracerArguments(QString(), {third}), QStringList{third});
  QVERIFY(!tracerArguments(QStringLiteral("-C"), {rejected}).has_value());
  QVERIFY(!tracerArguments(QStringLiteral("-C"), {}).has_value());
}

void LauncherTest::loadConfig_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("flags");

  QTest::newRow("written form") << QByteArray("{\n  \"flags\": \"-z 5\"\n}") << "-z 5";
  QTest::newRow("empty object") << QByteArray("{}") << "";
  QTest::newRow("empty flags") << QByteArray(R"({"flags": ""})") << "";
  QTest::newRow("other keys ignored")
      << QByteArray(R"({"size": 3, "flags": "-C -a 1"})") << "-C -a 1";
  QTest::newRow("key in capitals") << QByteArray(R"({"FLAGS": "-a 0.5"})") << "-a 0.5";
  QTest::newRow("key in mixed case") << QByteArray(R"({"Flags": "-a 0.5"})") << "-a 0.5";
  QTest::newRow("exact key preferred") << QByteArray(R"({"Flags": "x", "flags": "y"})") << "y";
  QTest::newRow("escapes") << QByteArray(R"({"flags": "a\"b\\c\nd\u00e9"})")
                           << QString::fromUtf8("a\"b\\c\nd\u00e9");
  QTest::newRow("invalid JSON") << QByteArray("{\"flags\": \"-z 5\"") << "-C";
  QTest::newRow("empty file") << QByteArray() << "-C";
  QTest::newRow("not an object") << QByteArray(R"(["-z 5"])") << "-C";
  QTest::newRow("number for flags") << QByteArray(R"({"flags": 5})") << "-C";
  QTest::newRow("list for flags") << QByteArray(R"({"flags": ["-z", "5"]})") << "-C";
  QTest::newRow("null for flags") << QByteArray(R"({"flags": null})") << "-C";
}

void LauncherTest::loadConfig() {
  QFETCH(QByteArray, content);
  QFETCH(QString, flags);
  const QString path = dir_.filePath(QStringLiteral("config.json"));
  writeFile(path, content);
  QCOMPARE(arvelin::gui::loadConfig(path), flags);
}

void LauncherTest::loadConfigWithoutUsableFile() {
  QCOMPARE(arvelin::gui::loadConfig(dir_.filePath(QStringLiteral("absent.json"))),
           QStringLiteral("-C"));
  QCOMPARE(arvelin::gui::loadConfig(dir_.path()), QStringLiteral("-C"));
}

void LauncherTest::saveConfigWritesTheIndentedForm() {
  const QString path = dir_.filePath(QStringLiteral("written.json"));
  const mode_t previous = ::umask(022);
  saveConfig(QStringLiteral("-C"), path);
  ::umask(previous);

  QCOMPARE(readFile(path), QByteArray("{\n  \"flags\": \"-C\"\n}"));
  struct stat info {};
  QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
  QCOMPARE(info.st_mode & 07777, mode_t{0644});

  saveConfig(QString::fromUtf8("-o \"x\\y\"\t\u00e9"), path);
  QCOMPARE(readFile(path), QByteArray("{\n  \"flags\": \"-o \\\"x\\\\y\\\"\\t\xc3\xa9\"\n}"));
}

void LauncherTest::saveConfigRoundTrips_data() {
  QTest::addColumn<QString>("flags");
  QTest::newRow("empty") << "";
  QTest::newRow("typical") << "-C -z 5 -a 0.5";
  QTest::newRow("line breaks and tabs") << "-C\n\t-z 5\r\n";
  QTest::newRow("markup characters") << "<&>'";
  QTest::newRow("control character") << QStringLiteral("a\x01z");
  QTest::newRow("non-ASCII") << QString::fromUtf8("-o \u65e5\u672c.svg \U0001F58B");
}

void LauncherTest::saveConfigRoundTrips() {
  QFETCH(QString, flags);
  const QString path = dir_.filePath(QStringLiteral("roundtrip.json"));
  saveConfig(flags, path);
  QVERIFY(!readFile(path).endsWith('\n'));
  QCOMPARE(arvelin::gui::loadConfig(path), flags);
}

void LauncherTest::saveConfigReplacesTheFile() {
  const QString path = dir_.filePath(QStringLiteral("replaced.json"));
  writeFile(path, QByteArray(4096, ' ') + "{\"flags\": \"old and much longer\"}");
  saveConfig(QStringLiteral("-z 1"), path);
  QCOMPARE(readFile(path), QByteArray("{\n  \"flags\": \"-z 1\"\n}"));
}

void LauncherTest::saveConfigIgnoresFailure() {
  // A folder where the file should be, and a folder that does not exist.
  const QString folder = dir_.filePath(QStringLiteral("taken.json"));
  QVERIFY(QDir().mkdir(folder));
  saveConfig(QStringLiteral("-C"), folder);
  QVERIFY(QFileInfo(folder).isDir());

  const QString nowhere = dir_.filePath(QStringLiteral("no/such/dir/config.json"));
  saveConfig(QStringLiteral("-C"), nowhere);
  QVERIFY(!QFile::exists(nowhere));
}

QTEST_GUILESS_MAIN(LauncherTest)
#include "launcher_test.moc"
