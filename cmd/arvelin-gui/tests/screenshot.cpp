// Draws the picture of the launcher that the README shows: the window after a
// drop of a palette PNG, which was traced, and a truecolour PNG, which was
// skipped. The tracer is a stand-in that succeeds; nothing else is needed.
//   gui_screenshot OUTPUT.png
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstdio>

#include "main_window.h"

namespace {

const QByteArray kPalettePng =
    QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000100000001008030000009d");
const QByteArray kRgbPng =
    QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000010000000100802000000a5");

bool write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gui_screenshot OUTPUT.png\n");
    return 2;
  }
  // The same fonts and style wherever it runs, with or without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));

  QTemporaryDir scratch;
  const QDir folder(scratch.path());
  const QString tracer = folder.filePath(QStringLiteral("arvelin"));
  const QString logo = folder.filePath(QStringLiteral("logo.png"));
  const QString photo = folder.filePath(QStringLiteral("photo.png"));
  if (!scratch.isValid() || !write(tracer, "#!/bin/sh\n") || !write(logo, kPalettePng) ||
      !write(photo, kRgbPng) ||
      !QFile::setPermissions(tracer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
      !QDir::setCurrent(folder.path())) {
    std::fprintf(stderr, "gui_screenshot: cannot set up a scratch folder\n");
    return 1;
  }

  arvelin::gui::MainWindow window(QStringLiteral("-C"));
  window.show();
  window.launch({QUrl::fromLocalFile(logo), QUrl::fromLocalFile(photo)});
  for (int waited = 0; window.runningChildren() > 0 && waited < 30000; waited += 20)
    QTest::qWait(20);
  window.flagsBox()->clearFocus();  // no text cursor in the picture
  QTest::qWait(100);                // let the last layout and paint settle

  if (window.runningChildren() > 0 || !window.grab().save(output)) {
    std::fprintf(stderr, "gui_screenshot: no picture written\n");
    return 1;
  }
  return 0;
}
