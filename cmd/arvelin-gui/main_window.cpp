#include "main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include "drop_picture.h"
#include "launcher.h"

namespace arvelin::gui {

namespace {

constexpr int kBarFull = 100;

// The status line has room for this many lines of text; more scroll.
constexpr int kStatusLines = 4;
// The label above the flags box: the example's two lines and the faithful
// mode's one.
constexpr int kHintLines = 3;

// A failed run's bar: full, in the red that toolkits use for error states, and
// saying so in words for those who cannot tell the colours apart.
const QColor kFailureColour(0xc6, 0x28, 0x28);

}  // namespace

MainWindow::MainWindow(const QString& flags, QWidget* parent)
    : QWidget(parent),
      picture_(new DropPicture(this)),
      hint_(new QLabel(hintText(readFlags(splitFlags(flags))), this)),
      flags_(new QLineEdit(flags, this)),
      progress_(new QProgressBar(this)),
      status_(new QPlainTextEdit(this)),
      loadedFlags_(flags),
      settingsFound_(QFileInfo::exists(QString::fromLatin1(kConfigFile))) {
  setWindowTitle(QStringLiteral("arvelin_gui"));
  setAcceptDrops(true);

  hint_->setTextFormat(Qt::PlainText);
  // Room for the faithful mode's extra line from the start, so that typing -F
  // moves nothing.
  hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint_->setFixedHeight(kHintLines * hint_->fontMetrics().lineSpacing());
  // Files dropped on the box are meant for the window, not typed into it.
  flags_->setAcceptDrops(false);
  progress_->setRange(0, kBarFull);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  progress_->setFormat(QStringLiteral("failed"));

  // Read-only text rather than a label: an error naming a long path wraps
  // inside the path, and the user can select and copy it.
  status_->setReadOnly(true);
  status_->setAcceptDrops(false);
  status_->setFocusPolicy(Qt::ClickFocus);
  status_->setFrameShape(QFrame::NoFrame);
  status_->setBackgroundRole(QPalette::Window);
  status_->viewport()->setAutoFillBackground(false);
  status_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  status_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  status_->document()->setDocumentMargin(0);
  status_->setFixedHeight(kStatusLines * status_->fontMetrics().lineSpacing() +
                          2 * status_->frameWidth());

  // The picture fills the window's width; the controls below get a margin.
  auto* controls = new QVBoxLayout;
  controls->setContentsMargins(8, 6, 8, 8);
  controls->addWidget(hint_);
  controls->addWidget(flags_);
  controls->addWidget(progress_);
  controls->addWidget(status_);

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
  connect(flags_, &QLineEdit::textChanged, this,
          [this](const QString& text) { hint_->setText(hintText(readFlags(splitFlags(text)))); });

  // Said at once, rather than after the first drop has come to nothing.
  failure_ = tracerProblem(QDir::currentPath());
  showStatus();
}

void MainWindow::launch(const QList<QUrl>& dropped) {
  const QStringList flags = splitFlags(flags_->text());
  const FlagReading reading = readFlags(flags);
  const SortedDrop drop = sortDropped(dropped, reading.imageRule());
  skipped_ = skippedNote(drop.skipped, reading.imageRule());
  // The first dropped path would become the last flag's value: with -o, an
  // image overwritten by another's drawing.
  refusal_ = danglingFlagNote(reading);
  if (drop.accepted.isEmpty() || !refusal_.isEmpty()) {
    showStatus();
    return;
  }
  if (runner_.running() == 0) {
    // A new run: what the last one said no longer holds.
    failure_.clear();
    showFailure(false);
  }
  showStatus();
  progress_->setValue(0);
  progress_->setRange(0, 0);  // an empty range is Qt's marquee
  runner_.start(QString::fromLatin1(kTracerProgram), flags + drop.accepted);
}

void MainWindow::childEnded(const ChildEnd& end) {
  // The first failure of a run is the one shown: later ones are often its
  // echoes (the same missing program, the same bad flag).
  if (end.failed && failure_.isEmpty()) {
    failure_ = end.message;
    showStatus();
  }
  // The bar reads "done" only once every child has ended, not when the first
  // of several overlapping runs does.
  if (runner_.running() > 0) return;
  progress_->setRange(0, kBarFull);
  progress_->setValue(kBarFull);
  showFailure(!failure_.isEmpty());
}

void MainWindow::showFailure(bool failed) {
  showsFailure_ = failed;
  if (failed) {
    QPalette palette = progress_->palette();
    palette.setColor(QPalette::Highlight, kFailureColour);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    progress_->setPalette(palette);
  } else {
    progress_->setPalette(QPalette());
  }
  progress_->setTextVisible(failed);
}

void MainWindow::showStatus() {
  // What kept a drop from running and a failure matter more than files left
  // out, so they come first.
  QStringList parts;
  if (!refusal_.isEmpty()) parts += refusal_;
  if (!failure_.isEmpty()) parts += failure_;
  if (!skipped_.isEmpty()) parts += skipped_;
  status_->setPlainText(parts.join(QLatin1Char('\n')));
}

QString MainWindow::statusText() const {
  return status_->toPlainText();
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
  const QList<QUrl> dropped =
      event->mimeData() != nullptr ? event->mimeData()->urls() : QList<QUrl>{};
  event->setDropAction(Qt::CopyAction);
  event->accept();
  launch(dropped);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Flags nobody chose are not worth a file in whatever folder the window was
  // started in; settings that exist are kept up to date as always.
  if (settingsFound_ || flags_->text() != loadedFlags_) saveConfig(flags_->text());
  event->accept();
}

}  // namespace arvelin::gui
