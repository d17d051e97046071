#pragma once

#include <QWidget>

#include "child_runner.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QUrl;

namespace arvelin::gui {

class DropPicture;

// The launcher's one window: a fixed-size drop target that starts the tracer
// on the acceptable files dropped on it, with the flags typed into its box.
// A line under the bar says what went wrong: flags that would take a dropped
// file for a value, files left out of a drop, a tracer that failed, or a
// tracer that is not there at all.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // `flags` fills the box; they are saved at closing when a settings file was
  // there at the start or when the user changed them, so that a window opened
  // in the wrong folder and closed again leaves nothing behind.
  explicit MainWindow(const QString& flags, QWidget* parent = nullptr);

  // Starts the tracer on the acceptable ones among `dropped`, in their order,
  // and names the others in the status line. Flags ending in a flag that
  // waits for its value run nothing and are named there instead.
  void launch(const QList<QUrl>& dropped);

  int runningChildren() const { return runner_.running(); }
  // True from the end of a run in which a tracer failed until the next run.
  bool showsFailure() const { return showsFailure_; }

  QLineEdit* flagsBox() const { return flags_; }
  QProgressBar* progressBar() const { return progress_; }
  QLabel* hintLabel() const { return hint_; }
  // The status line's text, as shown.
  QString statusText() const;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void childEnded(const ChildEnd& end);
  void showFailure(bool failed);
  void showStatus();

  DropPicture* picture_;
  QLabel* hint_;
  QLineEdit* flags_;
  QProgressBar* progress_;
  QPlainTextEdit* status_;
  ChildRunner runner_;

  const QString loadedFlags_;
  const bool settingsFound_;

  // The status line's parts: flags the last drop could not run with, the
  // first failure of the current run (or the missing tracer, before any run),
  // and what the last drop left out.
  QString refusal_;
  QString skipped_;
  QString failure_;
  bool showsFailure_ = false;
};

}  // namespace arvelin::gui
