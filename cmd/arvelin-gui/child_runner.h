#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace arvelin::gui {

// Runs programs in the background, one waiting thread per child, and reports
// each end on the thread this object lives in. The children's standard
// streams lead nowhere; how a child ends, or whether it started at all, is
// not looked at.
class ChildRunner : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Starts `program` with `arguments` in the current working directory and
  // returns at once. The program is executed directly, never through a shell.
  void start(const QString& program, const QStringList& arguments);

  // Children started and not yet reported as ended.
  int running() const { return running_; }

 signals:
  void childEnded();

 private:
  int running_ = 0;
};

}  // namespace arvelin::gui
