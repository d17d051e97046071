/*
 * Draws the drop invitation afresh at every repaint instead of loading an image. The widget is
 * fixed at one size, and its paint event only opens a painter and hands it to the static paint
 * function, which works on any painter given to it. Field, dotted frame and lettering go down in
 * that order, since each covers what lies beneath.
 */
#include "drop_picture.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

namespace arvelin::gui {

namespace {

const QColor kField(128, 128, 128);
const QColor kFrame(0, 255, 0);
const QColor kLettering(255, 255, 255);

constexpr qreal kFrameInset = 5;
constexpr qreal kFrameWidth = 2;
constexpr qreal kTextMargin = 16;

// One line of lettering centred on `baselineY`, its font shrunk until the line
// fits between the margins whatever font the system substitutes.
void drawLine(QPainter& painter, const QString& text, qreal baselineY, int pixelSize, bool bold) {
  QFont font = painter.font();
  font.setBold(bold);
  const qreal room = DropPicture::kSize.width() - 2 * kTextMargin;
  // The room is 280 - 2 * 16 = 248 pixels. Size 8 is the floor and is used untested, so a line
  // still too wide at 9 may run past the margins.
  for (; pixelSize > 8; --pixelSize) {
    font.setPixelSize(pixelSize);
    if (QFontMetricsF(font).horizontalAdvance(text) <= room) break;
  }
  font.setPixelSize(pixelSize);
  painter.setFont(font);
  const qreal width = QFontMetricsF(font).horizontalAdvance(text);
  painter.drawText(QPointF((DropPicture::kSize.width() - width) / 2, baselineY), text);
}

}  // namespace

DropPicture::DropPicture(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize);
}

void DropPicture::paint(QPainter& painter) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.fillRect(QRectF(QPointF(0, 0), kSize), kField);

  QPen dots(kFrame, kFrameWidth);
  dots.setCapStyle(Qt::FlatCap);
  dots.setDashPattern({1, 1});  // in pen widths: square dots as wide as the gaps
  painter.setPen(dots);
  // A pen straddles its outline: at 5 + 2 / 2 = 6 the stroke covers pixels 5 to 7.
  const qreal middle = kFrameInset + kFrameWidth / 2;
  painter.drawRect(QRectF(QPointF(0, 0), kSize).adjusted(middle, middle, -middle, -middle));

  painter.setPen(kLettering);
  const qreal h = kSize.height();
  drawLine(painter, QStringLiteral("Drag your Image file(s) here."), h * 0.34, 19, false);
  drawLine(painter, QStringLiteral("BMP or PNG only"), h * 0.66, 17, true);
  drawLine(painter, QStringLiteral("256 colors or fewer"), h * 0.80, 17, true);
  painter.restore();
}

void DropPicture::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  paint(painter);
}

}  // namespace arvelin::gui
