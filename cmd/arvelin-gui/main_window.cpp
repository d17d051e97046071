#include "main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include "drop_picture.h"
#include "launcher.h"

namespace arvelin::gui {

namespace {

constexpr int kBarFull = 100;

// Only local files can be tested and traced; other URLs are not files of ours.
QStringList droppedFiles(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr) return paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths += url.toLocalFile();
  return paths;
}

}  // namespace

MainWindow::MainWindow(const QString& flags, QWidget* parent)
    : QWidget(parent),
      picture_(new DropPicture(this)),
      hint_(
          new QLabel(QStringLiteral("[Adding flags and values] \nexample: -C -z 5 -a 0.5"), this)),
      flags_(new QLineEdit(flags, this)),
      progress_(new QProgressBar(this)) {
  setWindowTitle(QStringLiteral("arvelin_gui"));
  setAcceptDrops(true);

  hint_->setTextFormat(Qt::PlainText);
  // Files dropped on the box are meant for the window, not typed into it.
  flags_->setAcceptDrops(false);
  progress_->setRange(0, kBarFull);
  progress_->setValue(0);
  progress_->setTextVisible(false);

  // The picture fills the window's width; the controls below get a margin.
  auto* controls = new QVBoxLayout;
  controls->setContentsMargins(8, 6, 8, 8);
  controls->addWidget(hint_);
  controls->addWidget(flags_);
  controls->addWidget(progress_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(picture_, 0, Qt::AlignHCenter);
  layout->addLayout(controls);

  // A fixed size and no maximise button: minimise and close stay. The window
  // is as wide as the picture and grows past 280 pixels in height only as far
  // as the controls under the picture need, so nothing is cut off.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  const QSize wanted(DropPicture::kSize.width(), 280);
  setFixedSize(wanted.expandedTo(layout->sizeHint()));

  connect(&runner_, &ChildRunner::childEnded, this, &MainWindow::childEnded);
}

void MainWindow::launch(const QStringList& paths) {
  const std::optional<QStringList> arguments = tracerArguments(flags_->text(), paths);
  if (!arguments) return;
  progress_->setValue(0);
  progress_->setRange(0, 0);  // an empty range is Qt's marquee
  runner_.start(QString::fromLatin1(kTracerProgram), *arguments);
}

void MainWindow::childEnded() {
  // The bar reads "done" only once every child has ended, not when the first
  // of several overlapping runs does.
  if (runner_.running() > 0) return;
  progress_->setRange(0, kBarFull);
  progress_->setValue(kBarFull);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  // Copy, never move: a source asked to move would delete the files it gave us.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QStringList paths = droppedFiles(event->mimeData());
  event->setDropAction(Qt::CopyAction);
  event->accept();
  launch(paths);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  saveConfig(flags_->text());
  event->accept();
}

}  // namespace arvelin::gui
