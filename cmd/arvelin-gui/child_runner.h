#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace arvelin::gui {

// How one child ended, as far as the user needs to know.
struct ChildEnd {
  bool failed = false;
  // For a failure: the child's first error line, or what kept it from running
  // or from ending normally.
  QString message;
};

// Runs programs in the background, one waiting thread per child, and reports
// each end on the thread this object lives in. A child reads nothing and its
// standard output leads nowhere; its standard error is read for the first line
// of a failure report. A child fails when it cannot be started, ends through a
// signal or exits with a status other than 0.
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
  void childEnded(const arvelin::gui::ChildEnd& end);

 private:
  int running_ = 0;
};

}  // namespace arvelin::gui
