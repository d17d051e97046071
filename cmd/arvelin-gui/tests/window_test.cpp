// The launcher's window driven as a user would: files dropped on it start a
// stand-in "./arvelin" script in a scratch working directory, and what the
// window shows afterwards is read back from its widgets.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "launcher.h"
#include "main_window.h"
#include "test_files.h"

using arvelin::gui::MainWindow;

namespace {

// A generous bound on a stand-in's run, for a loaded machine; not a speed goal.
constexpr int kChildEnd = 30000;

const QByteArray kPalettePng =
    QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000100000001008030000009d");
// The launcher is expected to skip a file with these bytes as a truecolour PNG unless the flags
// ask for the faithful mode.
const QByteArray kRgbPng =
    QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000010000000100802000000a5");

// Records its arguments (NUL-terminated) and where its standard streams lead,
// and makes some noise that must go nowhere.
constexpr char kRecordingTracer[] = R"(#!/bin/sh
streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
printf '%s\n' "$streams" > streams.txt
for arg in "$@"; do printf '%s\0' "$arg"; done > args.tmp
echo "noise on stdout"
echo "noise on stderr" >&2
mv args.tmp args.txt
)";

// Runs until a file named after its last argument plus ".go" appears, then
// fails if there is also one with ".fail".
constexpr char kWaitingTracer[] = R"(#!/bin/sh
for last in "$@"; do :; done
while [ ! -e "$last.go" ]; do sleep 0.02; done
if [ -e "$last.fail" ]; then echo "Error: $last broke" >&2; exit 1; fi
)";

// The error line comes before the usage text, so a report that starts with it shows that the
// launcher picked the first line and not the last.
constexpr char kFailingTracer[] = R"(#!/bin/sh
echo "Error: unknown flag: --frobnicate" >&2
printf 'Usage:\n  arvelin [flags] [filename...]\n\n' >&2
exit 1
)";

// Puts the script at ./arvelin in the working directory, which init() has already moved to the
// scratch folder. Removing the old file first gives the new script a file of its own instead of
// rewriting one that an earlier run may still be using. The result of the removal is ignored
// because on a first install there is nothing to remove.
void installTracer(const char* script, bool executable = true) {
  QFile::remove(QStringLiteral("arvelin"));
  writeFile(QStringLiteral("arvelin"), script);
  const auto readWrite = QFile::ReadOwner | QFile::WriteOwner;
  // A newly written file has no execute permission, so it is set here. With executable false the
  // script exists but cannot be run, which the launcher must report differently from a missing
  // one.
  QVERIFY(QFile::setPermissions(QStringLiteral("arvelin"),
                                executable ? readWrite | QFile::ExeOwner : readWrite));
}

// Delivers a drag entering the window and the drop, as a file manager would.
void dropUrls(MainWindow& window, const QList<QUrl>& urls) {
  // The events keep only a pointer to this object, so it must outlive both of them. sendEvent()
  // delivers at once and returns after handling, which makes a local object enough.
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint where(20, 20);
  QDragEnterEvent enter(where, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  // A failed check returns from this helper before the drop is sent; the caller still carries on.
  QVERIFY(enter.isAccepted());
  // The source offers copy and move, and the window has to settle on copy. Answering with move
  // could lead a file manager to delete the user's originals.
  QCOMPARE(enter.dropAction(), Qt::CopyAction);
  QDropEvent event(where, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &event);
}

void drop(MainWindow& window, const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& path : paths) urls += QUrl::fromLocalFile(path);
  dropUrls(window, urls);
}

// Qt draws a progress bar whose minimum and maximum are both 0 as a moving busy indicator, which
// is how the window shows a run in progress.
bool isMarquee(const QProgressBar* bar) {
  return bar->minimum() == 0 && bar->maximum() == 0;
}

// The bar reaches this state when the last tracer has ended, whether it succeeded or failed. Tests
// therefore wait on it for the end of a run and check the outcome separately. A newly built window
// has the same range but value 0, so it does not count as full.
bool isFull(const QProgressBar* bar) {
  return bar->minimum() == 0 && bar->maximum() == 100 && bar->value() == 100;
}

// Whether the bar, as drawn, is mostly the red of a failure: what the user
// sees, whatever property the window sets to get there.
bool looksFailed(QProgressBar* bar) {
  const QImage image = bar->grab().toImage();
  qsizetype red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Both other channels must be low, so that light colours do not count as red: (200, 40, 40)
      // passes, while white (255, 255, 255) fails on green and blue.
      if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++red;
    }
  // More than half of the pixels must be red, which leaves room for the border and the text drawn
  // over the bar. A bar of 200 by 20 has 4000 pixels and needs at least 2001 red ones. The width
  // is widened first so that the product is computed in qsizetype.
  return red * 2 > qsizetype{image.width()} * image.height();
}

QString missingNote(const QString& folder) {
  return "./arvelin is missing from " + folder +
         "; start this window in the folder that holds arvelin.";
}

// Ends the note about skipped files. It appears once, after the whole list, however many files
// were skipped.
const QString kTakes = QStringLiteral(
    "; this window takes BMPs of at most 8 bits and palette or grey PNGs of at most 8 bits.");

}  // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after it, and repeats
// that for each row of a matching _data slot. Each test so gets an empty scratch folder as its
// working directory, where the launcher finds ./arvelin and config.json, and no test depends on
// files left by another.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void windowAsBuilt();
  void dropStartsOneTracerWithTheAcceptedFiles();
  void dropWithNothingAcceptableOnlySaysWhy();
  void flagsWaitingForAValueRunNothing_data();
  void flagsWaitingForAValueRunNothing();
  void outputFlagWithItsValueStillRuns();
  void faithfulFlagTakesAnyImage();
  void labelMentionsTheFaithfulModeOnlyWithIt();
  void testDropReportsTheStatusLine();
  void failedTracerIsReported_data();
  void failedTracerIsReported();
  void nextRunClearsTheReport();
  void missingTracerIsReported();
  void barStaysBusyUntilTheLastTracerEnds();
  void closingSavesTheFlags();
  void closingWritesNoSettingsNobodyChose();
  void startFailureIsReported();

 private:
  // Held by pointer so that cleanup() can delete the folder and its contents between tests.
  std::unique_ptr<QTemporaryDir> dir_;
  QString previousDirectory_;
};

void WindowTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  // Must be read before the next line changes the working directory, or cleanup() would have
  // nowhere to return to.
  previousDirectory_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_->path()));
}

void WindowTest::cleanup() {
  // The process leaves the folder before it is deleted; otherwise it would sit in a directory that
  // no longer exists, and the next init() could not remember a usable one.
  QDir::setCurrent(previousDirectory_);
  dir_.reset();
}

void WindowTest::windowAsBuilt() {
  // The key is capitalised here and lower case in the other tests: loadConfig() has to accept
  // both.
  writeFile(QStringLiteral("config.json"), R"({"Flags": "-z 3"})");
  MainWindow window(arvelin::gui::loadConfig());

  QCOMPARE(window.windowTitle(), QStringLiteral("arvelin_gui"));
  QCOMPARE(window.hintLabel()->text(),
           QStringLiteral("[Adding flags and values] \nexample: -C -z 5 -a 0.5"));
  QCOMPARE(window.flagsBox()->text(), QStringLiteral("-z 3"));
  QCOMPARE(window.progressBar()->minimum(), 0);
  QCOMPARE(window.progressBar()->maximum(), 100);
  QCOMPARE(window.progressBar()->value(), 0);

  QVERIFY(window.acceptDrops());
  // The flags box must refuse drops itself. A line edit that takes them would insert the dropped
  // path as text, and the window would not see the files.
  QVERIFY(!window.flagsBox()->acceptDrops());
  QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  QCOMPARE(window.minimumSize(), window.maximumSize());
  QCOMPARE(window.width(), 280);
  QVERIFY(window.height() >= 280);

  // No tracer has been installed yet, so the window says so from the start, but as a note and not
  // as a failure, since nothing has been run.
  QCOMPARE(window.statusText(), missingNote(dir_->path()));
  QVERIFY(!window.showsFailure());
  installTracer(kRecordingTracer);
  QCOMPARE(MainWindow(QString()).statusText(), QString());
}

void WindowTest::dropStartsOneTracerWithTheAcceptedFiles() {
  installTracer(kRecordingTracer);
  const QString first = dir_->filePath(QStringLiteral("first image.png"));
  const QString second = dir_->filePath(QStringLiteral("second.png"));
  // Run through a shell, this name would execute the touch command and create a file called pwned.
  // Its absence later shows that file names reach the tracer as plain arguments.
  const QString third = dir_->filePath(QStringLiteral("third;$(touch pwned).png"));
  writeFile(first, kPalettePng);
  writeFile(second, kRgbPng);
  writeFile(third, kPalettePng);

  // Runs of blanks, a line break and blanks at both ends must yield exactly five arguments, with
  // no empty ones among them.
  MainWindow window(QStringLiteral("  -C   -z 5\n-a 0.5 "));
  window.show();
  QVERIFY(!isMarquee(window.progressBar()));
  drop(window, {first, second, third});
  // Checked before the event loop runs again, so the bar has to turn busy within the handling of
  // the drop itself.
  QVERIFY(isMarquee(window.progressBar()));
  // Two files were accepted, yet one process is started for the whole drop.
  QCOMPARE(window.runningChildren(), 1);

  // The waiting macro keeps processing events, which the window needs to learn that its child has
  // ended.
  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);
  QCOMPARE(window.runningChildren(), 0);

  QList<QByteArray> arguments = readFile(QStringLiteral("args.txt")).split('\0');
  // Every argument ends in NUL, so splitting "a\0b\0" gives "a", "b" and an empty last piece.
  // Taking that piece off also confirms that the last argument was written to its end.
  QCOMPARE(arguments.takeLast(), QByteArray());
  const QList<QByteArray> expected{
      "-C", "-z", "5", "-a", "0.5", QFile::encodeName(first), QFile::encodeName(third)};
  // The accepted files follow the flags in the order of the drop, and the truecolour second.png is
  // left out.
  QCOMPARE(arguments, expected);
  QVERIFY(!QFile::exists(QStringLiteral("pwned")));
  // Standard error is read for failures; what a successful run says there is
  // no news.
  const QList<QByteArray> streams = readFile(QStringLiteral("streams.txt")).split('\n');
  // Three lines, each ending in a line break, split into four pieces, the last one empty. They
  // stand for standard input, output and error in that order.
  QCOMPARE(streams.size(), 4);
  QCOMPARE(streams[0], QByteArray("/dev/null"));
  QCOMPARE(streams[1], QByteArray("/dev/null"));
  QVERIFY2(streams[2].startsWith("pipe:"), streams[2].constData());
  QVERIFY(!window.showsFailure());
  QVERIFY(!looksFailed(window.progressBar()));
  QCOMPARE(window.statusText(), "Skipped second.png (truecolour PNG)" + kTakes);
}

void WindowTest::dropWithNothingAcceptableOnlySaysWhy() {
  installTracer(kRecordingTracer);
  const QString rgb = dir_->filePath(QStringLiteral("photo.png"));
  writeFile(rgb, kRgbPng);

  MainWindow window(QStringLiteral("-C"));
  window.show();
  dropUrls(window, {QUrl::fromLocalFile(rgb),
                    QUrl::fromLocalFile(dir_->filePath(QStringLiteral("gone.png"))),
                    QUrl(QStringLiteral("https://example.invalid/a.png"))});

  // The first two skipped files are named with a reason and the rest are only counted, so the web
  // address appears as "1 more".
  QCOMPARE(window.statusText(),
           "Skipped photo.png (truecolour PNG), gone.png (not found) and 1 more" + kTakes);
  QCOMPARE(window.runningChildren(), 0);
  QCOMPARE(window.progressBar()->maximum(), 100);
  // The bar stays as it was built: with nothing started it turns neither busy nor full.
  QCOMPARE(window.progressBar()->value(), 0);
  QCoreApplication::processEvents();
  QVERIFY(!QFile::exists(QStringLiteral("streams.txt")));

  // The next drop's outcome replaces the note.
  const QString palette = dir_->filePath(QStringLiteral("logo.png"));
  writeFile(palette, kPalettePng);
  drop(window, {palette});
  // Checked right after the drop, without waiting: the old note goes when a run starts, not when
  // it ends.
  QCOMPARE(window.statusText(), QString());
}

// Each row ends in a flag that still lacks its value. File names are appended after the flags, so
// the first dropped image would be taken as that value, and after -o it would become the output
// file and be overwritten.
void WindowTest::flagsWaitingForAValueRunNothing_data() {
  QTest::addColumn<QString>("flags");
  QTest::addColumn<QString>("note");
  const QString runs = QStringLiteral(": nothing was run.");
  QTest::newRow("-o") << "-C -o"
                      << "The flags end in -o, which needs a value" + runs;
  // Short flags can be written together, so -Co is -C followed by -o. The note names both the text
  // the user typed and the letter that lacks its value.
  QTest::newRow("-Co") << "-Co"
                       << "The flags end in -Co, whose -o needs a value" + runs;
  QTest::newRow("--output") << "--output"
                            << "The flags end in --output, which needs a value" + runs;
  QTest::newRow("-t") << "-C -t"
                      << "The flags end in -t, which needs a value" + runs;
}

void WindowTest::flagsWaitingForAValueRunNothing() {
  QFETCH(QString, flags);
  QFETCH(QString, note);
  installTracer(kRecordingTracer);
  const QString first = dir_->filePath(QStringLiteral("first.png"));
  const QString second = dir_->filePath(QStringLiteral("second.png"));
  writeFile(first, kPalettePng);
  writeFile(second, kPalettePng);

  MainWindow window(flags);
  window.show();
  drop(window, {first, second});
  QCOMPARE(window.runningChildren(), 0);
  QVERIFY(!isMarquee(window.progressBar()));
  QCOMPARE(window.statusText(), note);
  QCoreApplication::processEvents();
  QVERIFY(!QFile::exists(QStringLiteral("streams.txt")));
  // The image itself must be untouched, since it is what a run with an open -o would have written
  // over.
  QCOMPARE(readFile(first), kPalettePng);

  // Mended flags run, and the note goes.
  window.flagsBox()->setText(flags + QStringLiteral(" 1"));
  // With " 1" appended, a row such as "-C -o" becomes "-C -o 1": the flag has its value, and the
  // file name stands on its own again.
  drop(window, {first});
  QCOMPARE(window.runningChildren(), 1);
  QCOMPARE(window.statusText(), QString());
  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);
}

// The counterpart of the rows above: -o is present but already has its value, so the image is
// passed as a separate argument after it.
void WindowTest::outputFlagWithItsValueStillRuns() {
  installTracer(kRecordingTracer);
  const QString image = dir_->filePath(QStringLiteral("image.png"));
  writeFile(image, kPalettePng);
  MainWindow window(QStringLiteral("-o drawing.svg"));
  window.show();
  drop(window, {image});
  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);
  QList<QByteArray> arguments = readFile(QStringLiteral("args.txt")).split('\0');
  arguments.removeLast();
  QCOMPARE(arguments, (QList<QByteArray>{"-o", "drawing.svg", QFile::encodeName(image)}));
}

void WindowTest::faithfulFlagTakesAnyImage() {
  installTracer(kRecordingTracer);
  const QString rgb = dir_->filePath(QStringLiteral("photo.png"));
  const QString palette = dir_->filePath(QStringLiteral("logo.png"));
  writeFile(rgb, kRgbPng);
  writeFile(palette, kPalettePng);

  // The F sits inside a group of short flags and must still be recognised. The group is handed to
  // the tracer unsplit.
  MainWindow window(QStringLiteral("-KF"));
  window.show();
  drop(window, {rgb, palette});
  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);
  QList<QByteArray> arguments = readFile(QStringLiteral("args.txt")).split('\0');
  arguments.removeLast();
  QCOMPARE(arguments,
           (QList<QByteArray>{"-KF", QFile::encodeName(rgb), QFile::encodeName(palette)}));
  QCOMPARE(window.statusText(), QString());

  // -F as a file name is no faithful mode.
  window.flagsBox()->setText(QStringLiteral("-C -- -F"));
  drop(window, {rgb});
  QCOMPARE(window.runningChildren(), 0);
  QCOMPARE(window.statusText(), "Skipped photo.png (truecolour PNG)" + kTakes);
}

void WindowTest::labelMentionsTheFaithfulModeOnlyWithIt() {
  const QString plain = QStringLiteral("[Adding flags and values] \nexample: -C -z 5 -a 0.5");
  const QString faithful = plain + QStringLiteral("\nWith -F, every BMP and PNG is accepted.");
  MainWindow window(QStringLiteral("-C -F"));
  window.show();
  // Size and position are recorded while the longer label is shown and compared again after the
  // label has changed several times.
  const QSize size = window.size();
  const QRect box = window.flagsBox()->geometry();
  QCOMPARE(window.hintLabel()->text(), faithful);
  // The extra line has its room: nothing is cut off, and typing moves nothing.
  QVERIFY(window.hintLabel()->height() >=
          window.hintLabel()->heightForWidth(window.hintLabel()->width()));
  window.flagsBox()->setText(QStringLiteral("-C"));
  QCOMPARE(window.hintLabel()->text(), plain);
  // Here -F is the value of -o, a file name, so the faithful mode is off and the extra line must
  // go.
  window.flagsBox()->setText(QStringLiteral("-o -F"));
  QCOMPARE(window.hintLabel()->text(), plain);
  window.flagsBox()->setText(QStringLiteral("--faithful"));
  QCOMPARE(window.hintLabel()->text(), faithful);
  QCOMPARE(window.size(), size);
  QCOMPARE(window.flagsBox()->geometry(), box);
}

// Runs the real launcher program as a separate process. ARVELIN_GUI_TEST_DROP makes it act as if
// the listed files had been dropped, and it prints the resulting status text and a line break
// before it exits.
void WindowTest::testDropReportsTheStatusLine() {
  installTracer(kRecordingTracer);
  const QString first = dir_->filePath(QStringLiteral("first.png"));
  const QString second = dir_->filePath(QStringLiteral("second.png"));
  writeFile(first, kPalettePng);
  writeFile(second, kPalettePng);
  writeFile(QStringLiteral("config.json"), R"({"flags": "-C -o"})");

  QProcess gui;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Paths are joined with a vertical bar, so a path in this variable cannot contain one itself.
  environment.insert(QStringLiteral("ARVELIN_GUI_TEST_DROP"), first + '|' + second);
  gui.setProcessEnvironment(environment);
  // The process inherits the test's working directory, and so finds the scratch config.json and
  // ./arvelin.
  gui.start(QStringLiteral(ARVELIN_GUI_BINARY), {});
  QVERIFY(gui.waitForFinished(60000));
  QCOMPARE(gui.exitCode(), 0);
  QCOMPARE(gui.readAllStandardOutput(),
           QByteArray("The flags end in -o, which needs a value: nothing was run.\n"));
  QVERIFY(!QFile::exists(QStringLiteral("streams.txt")));

  writeFile(QStringLiteral("config.json"), R"({"flags": "-C"})");
  gui.start(QStringLiteral(ARVELIN_GUI_BINARY), {});
  QVERIFY(gui.waitForFinished(60000));
  // An empty status still prints its line break, so a clean run gives one blank line. The process
  // object keeps the environment set above, so the same two files are dropped again.
  QCOMPARE(gui.readAllStandardOutput(), QByteArray("\n"));
  // The arguments are read as soon as the launcher has exited, so it must have waited for its
  // tracer to finish.
  QList<QByteArray> arguments = readFile(QStringLiteral("args.txt")).split('\0');
  arguments.removeLast();
  QCOMPARE(arguments,
           (QList<QByteArray>{"-C", QFile::encodeName(first), QFile::encodeName(second)}));
}

// Each row gives a script, whether it may be executed, and the start of the expected report. Qt
// Test calls this before init(), when there is no scratch folder yet, so %1 marks where the test
// fills in the path.
void WindowTest::failedTracerIsReported_data() {
  QTest::addColumn<QByteArray>("script");
  QTest::addColumn<bool>("executable");
  QTest::addColumn<QString>("report");

  QTest::newRow("error line, then usage")
      << QByteArray(kFailingTracer) << true << "Error: unknown flag: --frobnicate";
  QTest::newRow("blank lines before the error")
      << QByteArray(
             "#!/bin/sh\nprintf '\\n\\nError: open x.png: permission denied\\n' >&2\n"
             "exit 1\n")
      << true << "Error: open x.png: permission denied";
  // With nothing on standard error there is no line to quote, and the exit status is reported
  // instead.
  QTest::newRow("silent failure") << QByteArray("#!/bin/sh\nexit 3\n") << true
                                  << "./arvelin failed with exit status 3";
  // The script ends itself with a signal, so there is no exit status to report and the wording
  // differs.
  QTest::newRow("killed") << QByteArray("#!/bin/sh\nkill -KILL $$\n") << true
                          << "./arvelin stopped unexpectedly";
  // Far more than a pipe holds, after the line that counts.
  QTest::newRow("flood on standard error")
      << QByteArray(
             "#!/bin/sh\necho 'Error: first of many' >&2\n"
             "head -c 2000000 /dev/zero | tr '\\0' x >&2\nexit 1\n")
      << true << "Error: first of many";
  QTest::newRow("not executable") << QByteArray("#!/bin/sh\n") << false
                                  << "./arvelin in %1 is not a program that can be run.";
  // The script exists and is executable, but the system cannot find its interpreter, so starting
  // it fails. The expected text stops at the colon because the reason after it comes from the
  // system.
  QTest::newRow("cannot be started")
      << QByteArray("#!/no/such/interpreter\n") << true << "./arvelin could not be started: ";
}

void WindowTest::failedTracerIsReported() {
  QFETCH(QByteArray, script);
  QFETCH(bool, executable);
  QFETCH(QString, report);
  installTracer(script.constData(), executable);
  const QString image = dir_->filePath(QStringLiteral("image.png"));
  writeFile(image, kPalettePng);

  MainWindow window(QStringLiteral("-C"));
  window.show();
  drop(window, {image});
  // This holds even for the rows whose tracer cannot be started: the bar turns busy first, and the
  // failure arrives later through the event loop.
  QVERIFY(isMarquee(window.progressBar()));
  QVERIFY(!window.showsFailure());
  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);

  QVERIFY(window.showsFailure());
  // Checks the drawn pixels besides the window's own flag, so a failure that is recorded but not
  // visible is caught.
  QVERIFY(looksFailed(window.progressBar()));
  QVERIFY(window.progressBar()->isTextVisible());
  QCOMPARE(window.progressBar()->text(), QStringLiteral("failed"));
  const QString shown = window.statusText();
  // Only the start is compared, because some reports continue with text the row cannot know.
  // replace() changes the fetched report in place, and rows without %1 stay as they are.
  QVERIFY2(shown.startsWith(report.replace(QStringLiteral("%1"), dir_->path())), qPrintable(shown));
}

void WindowTest::nextRunClearsTheReport() {
  installTracer(kFailingTracer);
  const QString image = dir_->filePath(QStringLiteral("image.png"));
  writeFile(image, kPalettePng);
  MainWindow window(QStringLiteral("--frobnicate"));
  window.show();
  drop(window, {image});
  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);
  QVERIFY(looksFailed(window.progressBar()));

  installTracer(kRecordingTracer);
  drop(window, {image});
  // The bar was already full from the failed run. Seeing it busy first ensures that the wait below
  // is for the new run and does not pass at once on the old state.
  QVERIFY(isMarquee(window.progressBar()));
  QVERIFY(!window.showsFailure());
  QCOMPARE(window.statusText(), QString());
  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);
  QVERIFY(!window.showsFailure());
  QVERIFY(!looksFailed(window.progressBar()));
  QVERIFY(!window.progressBar()->isTextVisible());
  QCOMPARE(window.statusText(), QString());
}

void WindowTest::missingTracerIsReported() {
  const QString image = dir_->filePath(QStringLiteral("image.png"));
  writeFile(image, kPalettePng);

  MainWindow window(QStringLiteral("-C"));
  window.show();
  QCOMPARE(window.statusText(), missingNote(dir_->path()));
  QVERIFY(!window.showsFailure());

  drop(window, {image});
  QVERIFY(isMarquee(window.progressBar()));
  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);
  // The same text that was a mere note at the start now counts as a failure, because a drop has
  // tried to run the tracer.
  QVERIFY(window.showsFailure());
  QVERIFY(looksFailed(window.progressBar()));
  QCOMPARE(window.statusText(), missingNote(dir_->path()));
}

void WindowTest::barStaysBusyUntilTheLastTracerEnds() {
  installTracer(kWaitingTracer);
  const QString early = dir_->filePath(QStringLiteral("early.png"));
  const QString late = dir_->filePath(QStringLiteral("late.png"));
  writeFile(early, kPalettePng);
  writeFile(late, kPalettePng);
  // Whatever happens, no stand-in is left waiting when the test ends.
  const auto release = [](const QString& path) { writeFile(path + QStringLiteral(".go"), {}); };
  // A failed check returns from the test early, and the guard still creates both .go files then.
  // After a normal run they exist already, and writing them again changes nothing.
  auto releaseAll = qScopeGuard([&] {
    release(early);
    release(late);
  });

  MainWindow window(QString{});
  window.show();
  // The run that ends last is started first, so the window cannot pass by watching only the newest
  // child.
  drop(window, {late});
  drop(window, {early});
  QCOMPARE(window.runningChildren(), 2);

  // The early run fails: said at once, while the bar stays busy for the other.
  writeFile(early + QStringLiteral(".fail"), {});
  // The .fail file has to exist before this one: the script looks for it just once, right after
  // .go appears.
  release(early);
  QTRY_COMPARE_WITH_TIMEOUT(window.runningChildren(), 1, kChildEnd);
  QVERIFY(isMarquee(window.progressBar()));
  QCOMPARE(window.statusText(), "Error: " + early + " broke");
  // The message is shown at once, but the failed state waits until no tracer is running.
  QVERIFY(!window.showsFailure());

  release(late);
  QTRY_COMPARE_WITH_TIMEOUT(window.runningChildren(), 0, kChildEnd);
  QVERIFY(isFull(window.progressBar()));
  QVERIFY(window.showsFailure());
  // The later run succeeded, and that must not wipe out the report of the one that failed.
  QCOMPARE(window.statusText(), "Error: " + early + " broke");
}

void WindowTest::closingSavesTheFlags() {
  writeFile(QStringLiteral("config.json"), "  {\"flags\" : \"-z 3\", \"other\": 1}\n");
  {
    MainWindow window(arvelin::gui::loadConfig());
    window.show();
    window.close();
  }
  // Closing rewrites the file even though the flags did not change. The new text holds only the
  // flags key, indented by two spaces and without a final line break, so the key "other" is gone.
  QCOMPARE(readFile(QStringLiteral("config.json")), QByteArray("{\n  \"flags\": \"-z 3\"\n}"));

  MainWindow window(arvelin::gui::loadConfig());
  window.show();
  window.flagsBox()->setText(QStringLiteral("-C -k 0.4"));
  window.close();
  // Reads the saved flags back through loadConfig(), so writing and reading have to agree.
  QCOMPARE(arvelin::gui::loadConfig(), QStringLiteral("-C -k 0.4"));
}

void WindowTest::closingWritesNoSettingsNobodyChose() {
  {
    MainWindow window(arvelin::gui::loadConfig());
    window.show();
    window.close();
  }
  // Without a settings file and with the flags box untouched, closing leaves the folder as it was.
  // The second half shows that a single edit is enough for the file to be created.
  QVERIFY(!QFile::exists(QStringLiteral("config.json")));

  MainWindow window(arvelin::gui::loadConfig());
  window.show();
  window.flagsBox()->setText(QStringLiteral("-z 5"));
  window.close();
  QCOMPARE(readFile(QStringLiteral("config.json")), QByteArray("{\n  \"flags\": \"-z 5\"\n}"));
}

// Names a display platform that Qt does not have, so the launcher cannot create its window.
void WindowTest::startFailureIsReported() {
  QProcess gui;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
  gui.setProcessEnvironment(environment);
  gui.start(QStringLiteral(ARVELIN_GUI_BINARY), {});
  QVERIFY(gui.waitForFinished(60000));
  // Qt by itself aborts the process when it cannot load a platform. The launcher has to end in the
  // ordinary way instead, with exit code 1 and a readable message.
  QCOMPARE(gui.exitStatus(), QProcess::NormalExit);
  QCOMPARE(gui.exitCode(), 1);
  const QByteArray errors = gui.readAllStandardError();
  QVERIFY2(errors.contains("Window creation failed: "), errors.constData());
  QVERIFY(errors.endsWith('\n'));
}

// Supplies main() with the application object that widgets need, then runs the slots above. The
// moc file is included below because a Q_OBJECT class declared in a .cpp file needs its generated
// code in the same file.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
