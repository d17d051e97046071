#pragma once

#include <QSize>
#include <QWidget>

class QPainter;

namespace arvelin::gui {

// The picture inviting the user to drop files: a grey field inside a dotted
// green frame with white lettering. Drawn rather than stored, so it stays sharp
// at any screen scale.
class DropPicture : public QWidget {
 public:
  // Size in device-independent pixels (96 DPI).
  static constexpr QSize kSize{280, 220};

  explicit DropPicture(QWidget* parent = nullptr);

  QSize sizeHint() const override { return kSize; }

  // Paints the picture into the rectangle (0, 0) to kSize.
  static void paint(QPainter& painter);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace arvelin::gui
