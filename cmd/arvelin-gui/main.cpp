#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#include "launcher.h"
#include "main_window.h"

namespace {

QtMessageHandler previousHandler = nullptr;

// Qt reports a display it cannot reach or a platform it cannot load as a fatal
// message and then aborts. While the window is being built, that becomes the
// launcher's own report and an ordinary failure status instead.
void reportCreationFailure(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
  if (type != QtFatalMsg) {
    if (previousHandler != nullptr) previousHandler(type, context, message);
    return;
  }
  std::fprintf(stderr, "Window creation failed: %s\n", message.trimmed().toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(1);
}

QIcon programIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48, 256})
    icon.addFile(QStringLiteral(":/icons/arvelin-%1.png").arg(size), QSize(size, size));
  return icon;
}

// Test hook: paths separated by '|' are handled as if dropped once the window
// shows; when no tracer runs any longer, the window writes its status line to
// standard output and closes.
constexpr char kTestDropVariable[] = "ARVELIN_GUI_TEST_DROP";
constexpr int kTestPollMs = 20;

void scheduleTestDrop(arvelin::gui::MainWindow& window) {
  const QString list = qEnvironmentVariable(kTestDropVariable);
  if (list.isEmpty()) return;
  QList<QUrl> dropped;
  for (const QString& path : list.split(QLatin1Char('|'), Qt::SkipEmptyParts))
    dropped += QUrl::fromLocalFile(path);
  QTimer::singleShot(0, &window, [&window, dropped] {
    window.launch(dropped);
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll] {
      if (window.runningChildren() > 0) return;
      poll->stop();
      std::fprintf(stdout, "%s\n", window.statusText().toLocal8Bit().constData());
      std::fflush(stdout);
      window.close();
    });
    poll->start(kTestPollMs);
  });
}

}  // namespace

// Arguments are left to Qt (-platform and the like); the launcher takes none.
int main(int argc, char** argv) {
  const QString flags = arvelin::gui::loadConfig();

  previousHandler = qInstallMessageHandler(reportCreationFailure);
  QApplication app(argc, argv);
  QApplication::setWindowIcon(programIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("arvelin-gui"));

  arvelin::gui::MainWindow window(flags);
  window.show();
  qInstallMessageHandler(previousHandler);
  scheduleTestDrop(window);

  return QApplication::exec();
}
