// The launcher's window driven as a user would: files dropped on it start a
// stand-in "./arvelin" script in a scratch working directory.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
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

// Runs until a file named after its last argument plus ".go" appears.
constexpr char kWaitingTracer[] = R"(#!/bin/sh
for last in "$@"; do :; done
while [ ! -e "$last.go" ]; do sleep 0.02; done
)";

void installTracer(const char* script) {
  writeFile(QStringLiteral("arvelin"), script);
  QVERIFY(QFile::setPermissions(QStringLiteral("arvelin"),
                                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Delivers a drag entering the window and the drop, as a file manager would.
void dropUrls(MainWindow& window, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint where(20, 20);
  QDragEnterEvent enter(where, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  QVERIFY(enter.isAccepted());
  QCOMPARE(enter.dropAction(), Qt::CopyAction);
  QDropEvent event(where, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &event);
}

void drop(MainWindow& window, const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& path : paths) urls += QUrl::fromLocalFile(path);
  dropUrls(window, urls);
}

bool isMarquee(const QProgressBar* bar) {
  return bar->minimum() == 0 && bar->maximum() == 0;
}

bool isFull(const QProgressBar* bar) {
  return bar->minimum() == 0 && bar->maximum() == 100 && bar->value() == 100;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void windowAsBuilt();
  void dropStartsOneTracerWithTheAcceptedFiles();
  void dropWithNothingAcceptableChangesNothing();
  void missingTracerStillFillsTheBar();
  void barStaysBusyUntilTheLastTracerEnds();
  void closingSavesTheFlags();
  void startFailureIsReported();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString previousDirectory_;
};

void WindowTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  previousDirectory_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_->path()));
}

void WindowTest::cleanup() {
  QDir::setCurrent(previousDirectory_);
  dir_.reset();
}

void WindowTest::windowAsBuilt() {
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
  QVERIFY(!window.flagsBox()->acceptDrops());
  QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);
  QCOMPARE(window.minimumSize(), window.maximumSize());
  QCOMPARE(window.width(), 280);
  QVERIFY(window.height() >= 280);
}

void WindowTest::dropStartsOneTracerWithTheAcceptedFiles() {
  installTracer(kRecordingTracer);
  const QString first = dir_->filePath(QStringLiteral("first image.png"));
  const QString second = dir_->filePath(QStringLiteral("second.png"));
  const QString third = dir_->filePath(QStringLiteral("third;$(touch pwned).png"));
  writeFile(first, kPalettePng);
  writeFile(second, kRgbPng);
  writeFile(third, kPalettePng);

  MainWindow window(QStringLiteral("  -C   -z 5\n-a 0.5 "));
  window.show();
  QVERIFY(!isMarquee(window.progressBar()));
  drop(window, {first, second, third});
  QVERIFY(isMarquee(window.progressBar()));
  QCOMPARE(window.runningChildren(), 1);

  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);
  QCOMPARE(window.runningChildren(), 0);

  QList<QByteArray> arguments = readFile(QStringLiteral("args.txt")).split('\0');
  QCOMPARE(arguments.takeLast(), QByteArray());
  const QList<QByteArray> expected{
      "-C", "-z", "5", "-a", "0.5", QFile::encodeName(first), QFile::encodeName(third)};
  QCOMPARE(arguments, expected);
  QVERIFY(!QFile::exists(QStringLiteral("pwned")));
  QCOMPARE(readFile(QStringLiteral("streams.txt")),
           QByteArray("/dev/null\n/dev/null\n/dev/null\n"));
}

void WindowTest::dropWithNothingAcceptableChangesNothing() {
  installTracer(kRecordingTracer);
  const QString rgb = dir_->filePath(QStringLiteral("rgb.png"));
  writeFile(rgb, kRgbPng);

  MainWindow window(QStringLiteral("-C"));
  window.show();
  drop(window, {rgb, dir_->filePath(QStringLiteral("missing.png"))});
  dropUrls(window, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/a.png"))});

  QCOMPARE(window.runningChildren(), 0);
  QCOMPARE(window.progressBar()->maximum(), 100);
  QCOMPARE(window.progressBar()->value(), 0);
  QCoreApplication::processEvents();
  QVERIFY(!QFile::exists(QStringLiteral("streams.txt")));
}

void WindowTest::missingTracerStillFillsTheBar() {
  const QString image = dir_->filePath(QStringLiteral("image.png"));
  writeFile(image, kPalettePng);

  MainWindow window(QStringLiteral("-C"));
  window.show();
  drop(window, {image});
  QVERIFY(isMarquee(window.progressBar()));
  QTRY_VERIFY_WITH_TIMEOUT(isFull(window.progressBar()), kChildEnd);
}

void WindowTest::barStaysBusyUntilTheLastTracerEnds() {
  installTracer(kWaitingTracer);
  const QString early = dir_->filePath(QStringLiteral("early.png"));
  const QString late = dir_->filePath(QStringLiteral("late.png"));
  writeFile(early, kPalettePng);
  writeFile(late, kPalettePng);
  // Whatever happens, no stand-in is left waiting when the test ends.
  const auto release = [](const QString& path) { writeFile(path + QStringLiteral(".go"), {}); };
  auto releaseAll = qScopeGuard([&] {
    release(early);
    release(late);
  });

  MainWindow window(QString{});
  window.show();
  drop(window, {late});
  drop(window, {early});
  QCOMPARE(window.runningChildren(), 2);

  release(early);
  QTRY_COMPARE_WITH_TIMEOUT(window.runningChildren(), 1, kChildEnd);
  QVERIFY(isMarquee(window.progressBar()));

  release(late);
  QTRY_COMPARE_WITH_TIMEOUT(window.runningChildren(), 0, kChildEnd);
  QVERIFY(isFull(window.progressBar()));
}

void WindowTest::closingSavesTheFlags() {
  writeFile(QStringLiteral("config.json"), "  {\"flags\" : \"-z 3\", \"other\": 1}\n");
  {
    MainWindow window(arvelin::gui::loadConfig());
    window.show();
    window.close();
  }
  QCOMPARE(readFile(QStringLiteral("config.json")), QByteArray("{\n  \"flags\": \"-z 3\"\n}"));

  MainWindow window(arvelin::gui::loadConfig());
  window.show();
  window.flagsBox()->setText(QStringLiteral("-C -k 0.4"));
  window.close();
  QCOMPARE(arvelin::gui::loadConfig(), QStringLiteral("-C -k 0.4"));
}

void WindowTest::startFailureIsReported() {
  QProcess gui;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
  gui.setProcessEnvironment(environment);
  gui.start(QStringLiteral(ARVELIN_GUI_BINARY), {});
  QVERIFY(gui.waitForFinished(60000));
  QCOMPARE(gui.exitStatus(), QProcess::NormalExit);
  QCOMPARE(gui.exitCode(), 1);
  const QByteArray errors = gui.readAllStandardError();
  QVERIFY2(errors.contains("Window creation failed: "), errors.constData());
  QVERIFY(errors.endsWith('\n'));
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
