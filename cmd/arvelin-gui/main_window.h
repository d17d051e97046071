#pragma once

#include <QWidget>

#include "child_runner.h"

class QLabel;
class QLineEdit;
class QProgressBar;

namespace arvelin::gui {

class DropPicture;

// The launcher's one window: a fixed-size drop target that starts the tracer
// on the acceptable files dropped on it, with the flags typed into its box.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(const QString& flags, QWidget* parent = nullptr);

  // Starts the tracer on the acceptable ones among `paths`, in their order;
  // does nothing at all when none is acceptable.
  void launch(const QStringList& paths);

  int runningChildren() const { return runner_.running(); }

  QLineEdit* flagsBox() const { return flags_; }
  QProgressBar* progressBar() const { return progress_; }
  QLabel* hintLabel() const { return hint_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void childEnded();

  DropPicture* picture_;
  QLabel* hint_;
  QLineEdit* flags_;
  QProgressBar* progress_;
  ChildRunner runner_;
};

}  // namespace arvelin::gui
