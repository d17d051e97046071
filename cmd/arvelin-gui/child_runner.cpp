#include "child_runner.h"

#include <QDir>
#include <QProcess>
#include <QThread>

namespace arvelin::gui {

void ChildRunner::start(const QString& program, const QStringList& arguments) {
  // The waiting threads are deliberately not owned by this object: quitting
  // the launcher must neither wait for a child nor kill it half-way through
  // writing its drawing, so a thread still waiting at exit is left alone.
  QThread* waiter = QThread::create([program, arguments, directory = QDir::currentPath()] {
    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    child.setWorkingDirectory(directory);
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start();
    child.waitForFinished(-1);
  });
  // finished() is emitted by the waiting thread; the queued connection brings
  // the report over to this object's thread, the only one that touches widgets.
  connect(
      waiter, &QThread::finished, this,
      [this] {
        --running_;
        emit childEnded();
      },
      Qt::QueuedConnection);
  connect(waiter, &QThread::finished, waiter, &QObject::deleteLater);
  ++running_;
  waiter->start();
}

}  // namespace arvelin::gui
