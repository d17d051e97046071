#include "child_runner.h"

#include <QDir>
#include <QProcess>
#include <QThread>

#include <memory>

#include "launcher.h"

namespace arvelin::gui {

namespace {

// Runs one child to its end; called on a waiting thread.
ChildEnd runChild(const QString& program, const QStringList& arguments, const QString& directory) {
  QProcess child;
  child.setProgram(program);
  child.setArguments(arguments);
  child.setWorkingDirectory(directory);
  child.setStandardInputFile(QProcess::nullDevice());
  child.setStandardOutputFile(QProcess::nullDevice());
  child.setReadChannel(QProcess::StandardError);
  child.start();
  if (!child.waitForStarted(-1)) {
    const QString problem = tracerProblem(directory);
    if (!problem.isEmpty()) return {true, problem};
    return {true, QStringLiteral("%1 could not be started: %2").arg(program, child.errorString())};
  }

  // Standard error is read as it comes and all but its first line dropped,
  // so a talkative child costs no memory.
  FirstLine firstLine;
  while (child.waitForReadyRead(-1)) firstLine.add(child.readAll());
  child.waitForFinished(-1);
  firstLine.add(child.readAll());

  const QString said = firstLine.text();
  if (child.exitStatus() == QProcess::CrashExit)
    return {true, said.isEmpty() ? QStringLiteral("%1 stopped unexpectedly").arg(program) : said};
  if (child.exitCode() != 0)
    return {true, said.isEmpty() ? QStringLiteral("%1 failed with exit status %2")
                                       .arg(program, QString::number(child.exitCode()))
                                 : said};
  return {};
}

}  // namespace

void ChildRunner::start(const QString& program, const QStringList& arguments) {
  // The waiting thread writes the outcome before it finishes; the report below
  // reads it only after finished() has been delivered.
  auto end = std::make_shared<ChildEnd>();
  // The waiting threads are deliberately not owned by this object: quitting
  // the launcher must neither wait for a child nor kill it half-way through
  // writing its drawing, so a thread still waiting at exit is left alone.
  QThread* waiter = QThread::create([program, arguments, directory = QDir::currentPath(), end] {
    *end = runChild(program, arguments, directory);
  });
  // finished() is emitted by the waiting thread; the queued connection brings
  // the report over to this object's thread, the only one that touches widgets.
  connect(
      waiter, &QThread::finished, this,
      [this, end] {
        --running_;
        emit childEnded(*end);
      },
      Qt::QueuedConnection);
  connect(waiter, &QThread::finished, waiter, &QObject::deleteLater);
  ++running_;
  waiter->start();
}

}  // namespace arvelin::gui
