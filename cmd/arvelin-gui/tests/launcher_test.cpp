// The launcher's logic without its window: the test on dropped files, the flag
// splitting, the settings file and the texts that report what happened.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include "launcher.h"
#include "test_files.h"

using namespace arvelin::gui;

// Lets skippedNote_data hold a QList<SkippedFile> in a table column: Qt supplies the metatype of a
// list once its element type has one. The macro has to stand outside every namespace, which is why
// it names the type in full in spite of the using directive above.
Q_DECLARE_METATYPE(arvelin::gui::SkippedFile)

namespace {

// The first bytes of a BMP file: the signature and the bits-per-pixel field of
// the info header at offset 28, everything else zero.
QByteArray bmp(quint16 bitsPerPixel, int size = 54) {
  // The buffer has at least 30 bytes whatever `size` says, so that the writes at offsets 28 and 29
  // stay in range; the cut to the wanted length comes last. bmp(8, 2) thus fills 30 bytes and
  // returns just "BM".
  QByteArray bytes(std::max(size, 30), '\0');
  bytes[0] = 'B';
  bytes[1] = 'M';
  // Low byte first, as BMP stores its numbers: 24 becomes 18 00 in hexadecimal, and 0x0108 becomes
  // 08 01.
  bytes[28] = static_cast<char>(bitsPerPixel & 0xff);
  bytes[29] = static_cast<char>(bitsPerPixel >> 8);
  return bytes.left(size);
}

// The signature and IHDR chunk of a 16 x 16 PNG, cut to `size` bytes.
QByteArray png(quint8 colorType, quint8 bitDepth, int size = 33) {
  // fromHex skips the blanks, which only set the fields apart: 8 bytes of signature, 4 of chunk
  // length, 4 of chunk type, 4 each of width and height. That makes 24 bytes, so the bit depth
  // appended next lies at offset 24 and the colour type at offset 25. With the 7 bytes after them
  // the whole is 33 long, the default `size`.
  QByteArray bytes = QByteArray::fromHex("89504e470d0a1a0a 0000000d 49484452 00000010 00000010");
  bytes += static_cast<char>(bitDepth);
  bytes += static_cast<char>(colorType);
  bytes += QByteArray::fromHex("000000 deadbeef");
  return bytes.left(size);
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration; one whose name ends in _data
// fills a table, and the slot without that ending then runs once for each row and gets the row's
// cells through QFETCH. Several slots bear the name of the function they test and hide it inside
// the class, so those calls are written with arvelin::gui:: in front; checkImage, sortDropped and
// saveConfig have no such namesake and are called plainly. The slots share only the temporary
// folder.
class LauncherTest : public QObject {
  Q_OBJECT

 private slots:
  void fileTest_data();
  void fileTest();
  void fileTestOnWhatIsNoFile();
  void fileTestForAnyImage_data();
  void fileTestForAnyImage();
  void splitFlags_data();
  void splitFlags();
  void readFlags_data();
  void readFlags();
  void readFlagsKnowsEveryFlagOfTheTracer();
  void sortDroppedKeepsDropOrder();
  void skippedNote_data();
  void skippedNote();
  void firstLine_data();
  void firstLine();
  void tracerProblem();
  void loadConfig_data();
  void loadConfig();
  void loadConfigWithoutUsableFile();
  void saveConfigWritesTheIndentedForm();
  void saveConfigRoundTrips_data();
  void saveConfigRoundTrips();
  void saveConfigReplacesTheFile();
  void saveConfigIgnoresFailure();

 private:
  // One folder for the whole run, removed with its contents when the test object is destroyed.
  // What one slot or row writes is still there for the next, so a test that needs a path to be
  // absent must use a name that no other test creates, as missing.png and absent.json do.
  QTemporaryDir dir_;
};

// The rows run under the default rule, FewColours. An accepted file has an empty reason, and a
// refused one must give exactly the words in the last column, since the window shows them to the
// user.
void LauncherTest::fileTest_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<QString>("reason");

  QTest::newRow("1-bit BMP") << "a.bmp" << bmp(1) << true << "";
  QTest::newRow("4-bit BMP") << "a.bmp" << bmp(4) << true << "";
  QTest::newRow("8-bit BMP") << "a.bmp" << bmp(8) << true << "";
  QTest::newRow("16-bit BMP") << "a.bmp" << bmp(16) << false << "16-bit BMP";
  QTest::newRow("24-bit BMP") << "a.bmp" << bmp(24) << false << "24-bit BMP";
  QTest::newRow("32-bit BMP") << "a.bmp" << bmp(32) << false << "32-bit BMP";
  // Offset 28 holds 08 and offset 29 holds 01, so the depth is 8 + 256 = 264. A test that looked
  // at the low byte alone would see 8 and accept the file; one that read the high byte first would
  // report 2049.
  QTest::newRow("BMP depth read little-endian") << "a.bmp" << bmp(0x0108) << false << "264-bit BMP";
  // The depth field takes up offsets 28 and 29, so 30 bytes is the shortest BMP that can be
  // judged. The next row is one byte shorter, cuts the field in half and is no longer taken for a
  // BMP at all.
  QTest::newRow("BMP of exactly 30 bytes") << "a.bmp" << bmp(8, 30) << true << "";
  QTest::newRow("BMP of 29 bytes") << "a.bmp" << bmp(8, 29) << false << "not a BMP or PNG image";
  QTest::newRow("BMP of 2 bytes") << "a.bmp" << bmp(8, 2) << false << "not a BMP or PNG image";

  QTest::newRow("1-bit palette PNG") << "a.png" << png(3, 1) << true << "";
  QTest::newRow("8-bit palette PNG") << "a.png" << png(3, 8) << true << "";
  // Colour type 3 is enough for acceptance. The PNG standard has no 16-bit palette images, so this
  // row shows that the depth is ignored here, while for grey images, as three rows further down,
  // it decides.
  QTest::newRow("palette PNG, depth not looked at") << "a.png" << png(3, 16) << true << "";
  QTest::newRow("1-bit grey PNG") << "a.png" << png(0, 1) << true << "";
  QTest::newRow("8-bit grey PNG") << "a.png" << png(0, 8) << true << "";
  QTest::newRow("16-bit grey PNG") << "a.png" << png(0, 16) << false << "16-bit grey PNG";
  QTest::newRow("RGB PNG") << "a.png" << png(2, 8) << false << "truecolour PNG";
  QTest::newRow("16-bit RGB PNG") << "a.png" << png(2, 16) << false << "truecolour PNG";
  QTest::newRow("grey-alpha PNG") << "a.png" << png(4, 8) << false << "grey PNG with alpha";
  QTest::newRow("RGBA PNG") << "a.png" << png(6, 8) << false << "truecolour PNG with alpha";
  // The PNG standard defines the colour types 0, 2, 3, 4 and 6. Any other number is put into the
  // reason as it was read.
  QTest::newRow("PNG of colour type 5")
      << "a.png" << png(5, 8) << false << "PNG of unknown colour type 5";
  // The colour type at offset 25 is the last byte the verdict needs, so 26 bytes will do for a PNG
  // although a BMP needs 30. At 25 bytes, two rows below, the type is missing and the file counts
  // as no image.
  QTest::newRow("PNG of 26 bytes") << "a.png" << png(3, 8, 26) << true << "";
  QTest::newRow("PNG of 29 bytes") << "a.png" << png(0, 8, 29) << true << "";
  QTest::newRow("PNG of 25 bytes") << "a.png" << png(3, 8, 25) << false << "not a BMP or PNG image";
  // Only the last of the eight signature bytes is changed and the IHDR chunk stays intact, so a
  // test comparing just the first few bytes, or only the letters PNG, would wrongly accept this
  // file.
  QByteArray damaged = png(3, 8);
  damaged[7] = '\0';
  QTest::newRow("PNG with damaged signature")
      << "a.png" << damaged << false << "not a BMP or PNG image";

  // Padded to 64 bytes so that the refusal comes from the content and not from a file too short to
  // judge.
  QTest::newRow("JPEG") << "a.jpg"
                        << QByteArray::fromHex("ffd8ffe000104a46494600").leftJustified(64, '\0')
                        << false << "not a BMP or PNG image";
  QTest::newRow("empty file") << "a.bmp" << QByteArray() << false << "empty file";
  // The text begins with the BMP signature but is 29 bytes long, one short of the end of the depth
  // field. Lengthening it to 30 or more would turn its last letters into a bit depth and change
  // the reason.
  QTest::newRow("text") << "a.txt" << QByteArray("BM is not enough for a bitmap") << false
                        << "not a BMP or PNG image";
  QTest::newRow("BMP data named .png") << "photo.png" << bmp(8) << true << "";
  QTest::newRow("24-bit BMP named .png") << "photo.png" << bmp(24) << false << "24-bit BMP";
  QTest::newRow("palette PNG named .bmp") << "photo.bmp" << png(3, 4) << true << "";
  QTest::newRow("palette PNG without extension") << "image" << png(3, 4) << true << "";
}

// Checks both entry points on the same file, so that the yes or no of isTraceableImage cannot
// drift from the verdict of checkImage. Rows reuse names such as a.bmp, each writing its own
// content first.
void LauncherTest::fileTest() {
  QFETCH(QString, name);
  QFETCH(QByteArray, content);
  QFETCH(bool, accepted);
  QFETCH(QString, reason);
  const QString path = dir_.filePath(name);
  writeFile(path, content);
  const ImageCheck check = checkImage(path);
  QCOMPARE(check.accepted, accepted);
  QCOMPARE(check.reason, reason);
  QCOMPARE(isTraceableImage(path), accepted);
}

// What cannot be opened as a file gets a reason of its own rather than the one for foreign
// content, so that the user can tell a wrong path from a wrong format. For the empty path only the
// refusal is fixed, not its wording.
void LauncherTest::fileTestOnWhatIsNoFile() {
  QCOMPARE(checkImage(dir_.filePath(QStringLiteral("missing.png"))).reason,
           QStringLiteral("not found"));
  QCOMPARE(checkImage(dir_.path()).reason, QStringLiteral("a folder"));
  QVERIFY(!isTraceableImage(QString()));
}

// The first five rows are PNGs that FewColours refuses or, for the RGBA one, would refuse at any
// depth. The wider rule lifts limits on colour and depth only: an unknown colour type, a header
// cut short, a JPEG and an empty file are refused with the same reasons as before.
void LauncherTest::fileTestForAnyImage_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<QString>("reason");

  QTest::newRow("RGB PNG") << png(2, 8) << true << "";
  QTest::newRow("16-bit RGB PNG") << png(2, 16) << true << "";
  QTest::newRow("grey-alpha PNG") << png(4, 8) << true << "";
  QTest::newRow("RGBA PNG") << png(6, 16) << true << "";
  QTest::newRow("16-bit grey PNG") << png(0, 16) << true << "";
  QTest::newRow("palette PNG") << png(3, 8) << true << "";
  QTest::newRow("PNG of colour type 5") << png(5, 8) << false << "PNG of unknown colour type 5";
  QTest::newRow("PNG of 25 bytes") << png(2, 8, 25) << false << "not a BMP or PNG image";
  QTest::newRow("24-bit BMP") << bmp(24) << true << "";
  QTest::newRow("32-bit BMP") << bmp(32) << true << "";
  QTest::newRow("16-bit BMP") << bmp(16) << true << "";
  QTest::newRow("8-bit BMP") << bmp(8) << true << "";
  QTest::newRow("BMP of 29 bytes") << bmp(24, 29) << false << "not a BMP or PNG image";
  QTest::newRow("JPEG") << QByteArray::fromHex("ffd8ffe000104a46494600").leftJustified(64, '\0')
                        << false << "not a BMP or PNG image";
  QTest::newRow("empty file") << QByteArray() << false << "empty file";
}

void LauncherTest::fileTestForAnyImage() {
  QFETCH(QByteArray, content);
  QFETCH(bool, accepted);
  QFETCH(QString, reason);
  const QString path = dir_.filePath(QStringLiteral("any"));
  writeFile(path, content);
  const ImageCheck check = checkImage(path, ImageRule::AnyImage);
  QCOMPARE(check.accepted, accepted);
  QCOMPARE(check.reason, reason);
}

void LauncherTest::splitFlags_data() {
  QTest::addColumn<QString>("flags");
  QTest::addColumn<QStringList>("arguments");

  QTest::newRow("runs of blanks, line break, trailing blank")
      << "  -C   -z 5\n-a 0.5 " << QStringList{"-C", "-z", "5", "-a", "0.5"};
  QTest::newRow("empty") << "" << QStringList{};
  QTest::newRow("white space only") << " \t\r\n " << QStringList{};
  QTest::newRow("tabs") << "-C\t-k\t0.3" << QStringList{"-C", "-k", "0.3"};
  // Unlike in a shell, the quotes neither join words nor disappear: a value with a blank in it
  // arrives as two arguments, each keeping its quote character. A file name with blanks therefore
  // cannot be given in the flags box.
  QTest::newRow("quotes are plain characters")
      << R"(-o "my file.svg")" << QStringList{"-o", "\"my", "file.svg\""};
  // U+00A0 can slip in when flags are pasted from a web page or a document. It has to separate
  // words like an ordinary blank, or the tracer would get one odd argument.
  QTest::newRow("no-break space") << QString::fromUtf8("-C\u00a0-z") << QStringList{"-C", "-z"};
}

void LauncherTest::splitFlags() {
  QFETCH(QString, flags);
  QFETCH(QStringList, arguments);
  QCOMPARE(arvelin::gui::splitFlags(flags), arguments);
}

// In each row the last two cells are both empty or both filled. They differ when the waiting flag
// ends a cluster: "-CKb" is the word and "-b" the flag in it, after the switches C and K have been
// passed over.
void LauncherTest::readFlags_data() {
  QTest::addColumn<QString>("flags");
  QTest::addColumn<bool>("faithful");
  QTest::addColumn<QString>("danglingWord");
  QTest::addColumn<QString>("danglingFlag");

  QTest::newRow("none") << "" << false << ""
                        << "";
  QTest::newRow("-C") << "-C -z 5 -a 0.5" << false << ""
                      << "";
  QTest::newRow("ends in -o") << "-C -o" << false << "-o"
                              << "-o";
  QTest::newRow("only -o") << "-o" << false << "-o"
                           << "-o";
  QTest::newRow("cluster ending in o") << "-Co" << false << "-Co"
                                       << "-o";
  QTest::newRow("ends in --output") << "-C --output" << false << "--output"
                                    << "--output";
  QTest::newRow("-o with its value") << "-o out.svg" << false << ""
                                     << "";
  // Within a cluster, the first letter that takes a value claims the rest of the word. Here C is a
  // switch and o takes "out.svg", so nothing is left waiting; with nothing after the o, as in
  // "-Co" above, the next word would be the value.
  QTest::newRow("-o with its value in the word") << "-Coout.svg" << false << ""
                                                 << "";
  QTest::newRow("--output=value") << "--output=out.svg" << false << ""
                                  << "";
  QTest::newRow("--output with its value") << "--output out.svg -C" << false << ""
                                           << "";
  // The equals sign supplies a value, though an empty one, so the flag does not wait and a dropped
  // path after it stays a path.
  QTest::newRow("--output= at the end") << "-C --output=" << false << ""
                                        << "";
  QTest::newRow("--turdsize= at the end") << "--turdsize=" << false << ""
                                          << "";
  QTest::newRow("--output= before a flag") << "--output= -C" << false << ""
                                           << "";
  QTest::newRow("ends in -t") << "-t" << false << "-t"
                              << "-t";
  QTest::newRow("ends in -z") << "-C -z" << false << "-z"
                              << "-z";
  QTest::newRow("ends in -a") << "-t 2 -a" << false << "-a"
                              << "-a";
  QTest::newRow("ends in -O") << "-O" << false << "-O"
                              << "-O";
  QTest::newRow("ends in -k") << "-k" << false << "-k"
                              << "-k";
  QTest::newRow("ends in -b") << "-CKb" << false << "-CKb"
                              << "-b";
  QTest::newRow("ends in --bg-dilation") << "--bg-dilation" << false << "--bg-dilation"
                                         << "--bg-dilation";
  QTest::newRow("ends in --turdsize") << "--turdsize" << false << "--turdsize"
                                      << "--turdsize";
  // A flag that needs a value takes the next word whatever it looks like. "-C" is the output name
  // here and not a switch, and in the next row "-t" is likewise used up and cannot itself be left
  // waiting.
  QTest::newRow("a flag as -o's value") << "-o -C" << false << ""
                                        << "";
  QTest::newRow("a value flag as -o's value") << "-o -t" << false << ""
                                              << "";
  QTest::newRow("-o after --") << "-C -- -o" << false << ""
                               << "";
  // A lone dash and a plain file name are operands, and reading goes on past them, so a flag later
  // in the text can still be left without its value. Only "--" or an unknown flag ends the
  // reading.
  QTest::newRow("- is a file name") << "- -o" << false << "-o"
                                    << "-o";
  QTest::newRow("a file name among the flags") << "pic.png -o" << false << "-o"
                                               << "-o";
  // The reading stops at -x, so the -o behind it is not reported. The tracer gets these flags,
  // refuses them and gives its own message, which is more to the point than a note on the missing
  // value.
  QTest::newRow("unknown flag: refused by the tracer") << "-x -o" << false << ""
                                                       << "";
  QTest::newRow("unknown letter in a cluster") << "-Co -Xo" << false << ""
                                               << "";
  QTest::newRow("unknown long flag") << "--frobnicate -o" << false << ""
                                     << "";
  // The prefix is not completed to --output. It counts as an unknown flag and ends the reading,
  // with nothing left waiting.
  QTest::newRow("long flag named by a prefix") << "--out" << false << ""
                                               << "";
  QTest::newRow("switches passed over") << "-n -K -l -h -v -o" << false << "-o"
                                        << "-o";

  QTest::newRow("-F") << "-F" << true << ""
                      << "";
  QTest::newRow("--faithful") << "-C --faithful -z 5" << true << ""
                              << "";
  QTest::newRow("-F in a cluster") << "-FK" << true << ""
                                   << "";
  QTest::newRow("-F late in a cluster") << "-KF" << true << ""
                                        << "";
  // The two results are independent: the same word can turn the faithful mode on and still end in
  // a flag without its value.
  QTest::newRow("-F and a dangling -o") << "-CFo" << true << "-CFo"
                                        << "-o";
  QTest::newRow("-F as -o's value") << "-o -F" << false << ""
                                    << "";
  // The same letter counts as the mode switch or as plain text depending on what stands before it:
  // in "-FK" it is a switch, in "-oF" it is the value of o. Searching the flags for an F would get
  // this row and its neighbours wrong.
  QTest::newRow("F as the value in -o's word") << "-oF" << false << ""
                                               << "";
  QTest::newRow("-F as -k's value") << "-k -F -C" << false << ""
                                    << "";
  QTest::newRow("-F after --") << "-- -F" << false << ""
                               << "";
}

// Takes the text through splitFlags first, as the window does, and checks the note made from the
// reading along with the reading itself.
void LauncherTest::readFlags() {
  QFETCH(QString, flags);
  QFETCH(bool, faithful);
  QFETCH(QString, danglingWord);
  QFETCH(QString, danglingFlag);
  const FlagReading reading = arvelin::gui::readFlags(arvelin::gui::splitFlags(flags));
  QCOMPARE(reading.faithful, faithful);
  QCOMPARE(reading.danglingWord, danglingWord);
  QCOMPARE(reading.danglingFlag, danglingFlag);
  QCOMPARE(reading.imageRule(), faithful ? ImageRule::AnyImage : ImageRule::FewColours);
  // The note has three forms: nothing when no flag waits; for "-o" the text "The flags end in -o,
  // which needs a value: nothing was run."; and for "-Co", where the word alone would not show
  // which letter is meant, "The flags end in -Co, whose -o needs a value: nothing was run."
  if (danglingWord.isEmpty()) {
    QCOMPARE(danglingFlagNote(reading), QString());
  } else if (danglingWord == danglingFlag || danglingFlag.startsWith("--")) {
    QCOMPARE(danglingFlagNote(reading),
             "The flags end in " + danglingWord + ", which needs a value: nothing was run.");
  } else {
    QCOMPARE(danglingFlagNote(reading), "The flags end in " + danglingWord + ", whose " +
                                            danglingFlag + " needs a value: nothing was run.");
  }
}

// The window reads the flags the way the tracer does, so it must know each
// flag the tracer lists in its help, and whether it takes a value.
void LauncherTest::readFlagsKnowsEveryFlagOfTheTracer() {
  // Runs the built tracer itself, so the test needs that program at the path the build puts into
  // ARVELIN_TOOL_BINARY. A program that cannot be started makes waitForFinished return false,
  // which ends the test here.
  QProcess tracer;
  tracer.start(QStringLiteral(ARVELIN_TOOL_BINARY), {QStringLiteral("--help")});
  QVERIFY(tracer.waitForFinished(60000));
  const QString help = QString::fromUtf8(tracer.readAllStandardOutput());
  // Matches one flag per help line: two blanks, the short form, the long form, a type word if the
  // flag takes a value, and at least two blanks before the description. A line starting "  -o,
  // --output string  " yields "o", "output" and a filled third group; for a switch that group
  // stays uncaptured. The multiline option lets ^ match at every line start and not only at the
  // start of the text.
  static const QRegularExpression line(
      QStringLiteral("^  -(.), --([a-z-]+)( (?:string|int|float))?  "),
      QRegularExpression::MultilineOption);
  int flags = 0;
  for (auto it = line.globalMatch(help); it.hasNext(); ++flags) {
    const QRegularExpressionMatch match = it.next();
    const bool takesValue = match.hasCaptured(3);
    for (const QString& word : {"-" + match.captured(1), "--" + match.captured(2)}) {
      // A switch is passed over to the -o after it; a flag taking a value
      // waits for one.
      const FlagReading reading = arvelin::gui::readFlags({word, QStringLiteral("-o")});
      // Neither comparison would do alone, because an unknown flag ends the reading and leaves
      // danglingFlag empty. This one catches an unknown switch, after which -o should have been
      // reported; the next one catches an unknown flag that takes a value, which should have been
      // reported itself.
      QCOMPARE(reading.danglingFlag, takesValue ? QString() : QStringLiteral("-o"));
      QCOMPARE(arvelin::gui::readFlags({word}).danglingFlag, takesValue ? word : QString());
    }
  }
  // Without the count, a change in the layout of the help text could make the pattern match
  // nothing and the loop pass without a single check. A flag added to or removed from the tracer's
  // help needs this number changed as well.
  QCOMPARE(flags, 15);
}

// The names contain a blank and a leading dash on purpose: both must come through unchanged. The
// files left out keep the order of the drop too, the remote one before rgb.png, and a remote
// address is named by its last part only.
void LauncherTest::sortDroppedKeepsDropOrder() {
  const QString first = dir_.filePath(QStringLiteral("z first.png"));
  const QString rejected = dir_.filePath(QStringLiteral("rgb.png"));
  const QString third = dir_.filePath(QStringLiteral("-a third.bmp"));
  writeFile(first, png(3, 8));
  writeFile(rejected, png(2, 8));
  writeFile(third, bmp(4));
  const QUrl remote(QStringLiteral("https://example.invalid/pictures/remote.png"));

  const SortedDrop sorted =
      sortDropped({QUrl::fromLocalFile(first), remote, QUrl::fromLocalFile(rejected),
                   QUrl::fromLocalFile(third)});
  QCOMPARE(sorted.accepted, (QStringList{first, third}));
  QCOMPARE(sorted.skipped.size(), 2);
  QCOMPARE(sorted.skipped[0].name, QStringLiteral("remote.png"));
  QCOMPARE(sorted.skipped[0].reason, QStringLiteral("not a local file"));
  QCOMPARE(sorted.skipped[1].name, QStringLiteral("rgb.png"));
  QCOMPARE(sorted.skipped[1].reason, QStringLiteral("truecolour PNG"));

  // The same files under the wider rule: rgb.png moves from the skipped ones to its place between
  // the other two, so the rule reaches the check of each file.
  const SortedDrop faithful = sortDropped(
      {QUrl::fromLocalFile(first), QUrl::fromLocalFile(rejected), QUrl::fromLocalFile(third)},
      ImageRule::AnyImage);
  QCOMPARE(faithful.accepted, (QStringList{first, rejected, third}));
  QVERIFY(faithful.skipped.isEmpty());

  QVERIFY(sortDropped({}).accepted.isEmpty());
  QVERIFY(sortDropped({}).skipped.isEmpty());
}

void LauncherTest::skippedNote_data() {
  QTest::addColumn<QList<SkippedFile>>("skipped");
  QTest::addColumn<QString>("note");

  const QString takes = QStringLiteral(
      "; this window takes BMPs of at most 8 bits and palette or grey PNGs of at most 8 bits.");
  const SkippedFile photo{"photo.png", "truecolour PNG"};
  const SkippedFile scan{"scan.bmp", "24-bit BMP"};
  const SkippedFile notes{"notes.txt", "not a BMP or PNG image"};

  QTest::newRow("nothing skipped") << QList<SkippedFile>{} << QString();
  QTest::newRow("one") << QList<SkippedFile>{photo} << "Skipped photo.png (truecolour PNG)" + takes;
  QTest::newRow("two") << QList<SkippedFile>{photo, scan}
                       << "Skipped photo.png (truecolour PNG), scan.bmp (24-bit BMP)" + takes;
  // Two files are named and the others only counted, which keeps the note short for a large drop:
  // of four, photo.png and scan.bmp appear and the rest becomes "2 more".
  QTest::newRow("four: the rest counted")
      << QList<SkippedFile>{photo, scan, notes, photo}
      << "Skipped photo.png (truecolour PNG), scan.bmp (24-bit BMP) and 2 more" + takes;
  // The name's 44 characters shrink to 32: the first 15, an ellipsis and the last 16. Cutting in
  // the middle keeps the number and the extension, by which such files are told apart.
  QTest::newRow("long name shortened in the middle")
      << QList<SkippedFile>{{"a-very-long-file-name-from-a-camera-0001.png", "truecolour PNG"}}
      << QString::fromUtf8("Skipped a-very-long-fil\u2026-camera-0001.png (truecolour PNG)") +
             takes;
}

void LauncherTest::skippedNote() {
  QFETCH(QList<SkippedFile>, skipped);
  QFETCH(QString, note);
  QCOMPARE(arvelin::gui::skippedNote(skipped), note);
  if (!skipped.isEmpty()) {
    QString faithful = note;
    // The part up to the semicolon is the same under both rules, so the expected text for AnyImage
    // is built from the row's own note. This works as long as no name or reason in the table
    // contains a semicolon. The empty list has none to find, hence the condition above.
    faithful.truncate(note.indexOf(QLatin1Char(';')));
    QCOMPARE(arvelin::gui::skippedNote(skipped, ImageRule::AnyImage),
             faithful + "; with -F this window takes every BMP and PNG.");
  }
}

// A child's output arrives in pieces cut at arbitrary points, so the rows put the cuts inside a
// word, between the carriage return and the line feed, and between blank lines. White space around
// the line is dropped, and a line without a break at its end counts as well.
void LauncherTest::firstLine_data() {
  QTest::addColumn<QList<QByteArray>>("pieces");
  QTest::addColumn<QString>("line");

  QTest::newRow("nothing") << QList<QByteArray>{} << QString();
  QTest::newRow("one line and the usage after it")
      << QList<QByteArray>{"Error: open a.png: no such file or directory\nUsage:\n  arvelin\n"}
      << "Error: open a.png: no such file or directory";
  QTest::newRow("split across pieces")
      << QList<QByteArray>{"Err", "or: bad", " flag\r", "\nmore\n"} << "Error: bad flag";
  QTest::newRow("blank lines first")
      << QList<QByteArray>{"\n  \n", "\r\n  late start \nx"} << "late start";
  QTest::newRow("no line break at the end") << QList<QByteArray>{"Error: cut"} << "Error: cut";
  QTest::newRow("UTF-8") << QList<QByteArray>{"Error: \xe7\x94\xbb\xe5\x83\x8f\n"}
                         << QString::fromUtf8("Error: \u753b\u50cf");
  // The limit is 4096 bytes, counted over the pieces together: 3000 of x leave room for 1096 of y.
  // The text after the line break must not be added once the line has been cut.
  QTest::newRow("kept to its limit")
      << QList<QByteArray>{QByteArray(3000, 'x'), QByteArray(3000, 'y'), "\nnext\n"}
      << QString(QByteArray(3000, 'x') + QByteArray(1096, 'y'));
}

void LauncherTest::firstLine() {
  QFETCH(QList<QByteArray>, pieces);
  QFETCH(QString, line);
  FirstLine first;
  for (const QByteArray& piece : pieces) first.add(piece);
  QCOMPARE(first.text(), line);
}

// Takes one folder through four states: no tracer, a file without execute permission, the same
// file made executable, and a folder bearing the tracer's name. Only the third gives an empty
// text. The steps build on each other, so their order matters.
void LauncherTest::tracerProblem() {
  const QString folder = dir_.filePath(QStringLiteral("tracer home"));
  QVERIFY(QDir().mkpath(folder));
  QCOMPARE(arvelin::gui::tracerProblem(folder),
           "./arvelin is missing from " + folder +
               "; start this window in the folder that holds arvelin.");

  const QString tracer = folder + QStringLiteral("/arvelin");
  writeFile(tracer, "#!/bin/sh\n");
  const QString notRunnable = "./arvelin in " + folder + " is not a program that can be run.";
  QCOMPARE(arvelin::gui::tracerProblem(folder), notRunnable);
  QVERIFY(QFile::setPermissions(tracer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  QCOMPARE(arvelin::gui::tracerProblem(folder), QString());

  // Folders normally carry execute permission as well, so a check of the permission alone would
  // take this one for a program.
  QVERIFY(QFile::remove(tracer));
  QVERIFY(QDir().mkdir(tracer));
  QCOMPARE(arvelin::gui::tracerProblem(folder), notRunnable);
}

void LauncherTest::loadConfig_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("flags");

  QTest::newRow("written form") << QByteArray("{\n  \"flags\": \"-z 5\"\n}") << "-z 5";
  // A missing key means that no flags are set, so the result is empty and not the default "-C".
  // The default is for files that cannot be understood, including, in the last three rows, a
  // "flags" key with a number, a list or null as its value.
  QTest::newRow("empty object") << QByteArray("{}") << "";
  QTest::newRow("empty flags") << QByteArray(R"({"flags": ""})") << "";
  QTest::newRow("other keys ignored")
      << QByteArray(R"({"size": 3, "flags": "-C -a 1"})") << "-C -a 1";
  QTest::newRow("key in capitals") << QByteArray(R"({"FLAGS": "-a 0.5"})") << "-a 0.5";
  QTest::newRow("key in mixed case") << QByteArray(R"({"Flags": "-a 0.5"})") << "-a 0.5";
  // The other spelling stands first, so taking the first key that matches without regard to case
  // would give "x".
  QTest::newRow("exact key preferred") << QByteArray(R"({"Flags": "x", "flags": "y"})") << "y";
  QTest::newRow("escapes") << QByteArray(R"({"flags": "a\"b\\c\nd\u00e9"})")
                           << QString::fromUtf8("a\"b\\c\nd\u00e9");
  // Only the closing brace is missing and the value could still be picked out, but a file that
  // does not parse as a whole is not used in part.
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
  // The umask lowers the mode of a new file, so it is fixed here to make the result independent of
  // the user's own setting: 022 takes away write permission for group and others, which 0644 does
  // not grant anyway. It belongs to the whole process and is put back right after the call.
  const mode_t previous = ::umask(022);
  saveConfig(QStringLiteral("-C"), path);
  ::umask(previous);

  QCOMPARE(readFile(path), QByteArray("{\n  \"flags\": \"-C\"\n}"));
  struct stat info {};
  QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
  // st_mode also holds the file type; the mask keeps only the permission bits and the three
  // special bits above them.
  QCOMPARE(info.st_mode & 07777, mode_t{0644});

  saveConfig(QString::fromUtf8("-o \"x\\y\"\t\u00e9"), path);
  QCOMPARE(readFile(path), QByteArray("{\n  \"flags\": \"-o \\\"x\\\\y\\\"\\t\xc3\xa9\"\n}"));
}

// Checks that loadConfig returns exactly what saveConfig was given, including line breaks, a
// control character and a character outside the 16-bit range, which QString holds as two units.
// Nothing may be trimmed or tidied on the way, and the empty text must come back empty and not as
// the default.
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
  // The old file is over 4096 bytes long and the new one far shorter, so writing over the start
  // without cutting the rest would leave old bytes behind and fail the comparison.
  writeFile(path, QByteArray(4096, ' ') + "{\"flags\": \"old and much longer\"}");
  saveConfig(QStringLiteral("-z 1"), path);
  QCOMPARE(readFile(path), QByteArray("{\n  \"flags\": \"-z 1\"\n}"));
}

// saveConfig has no return value, so the test can only look at what is on the disk afterwards: the
// folder is still a folder, and the missing parent folders have not been created.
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

// Sets up an application object without a graphical interface, so these tests run on machines
// without a display. A test that needs a widget cannot be added here.
QTEST_GUILESS_MAIN(LauncherTest)
#include "launcher_test.moc"
