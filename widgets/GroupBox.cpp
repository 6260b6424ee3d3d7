// TGroupBox: the etched frame with its caption on the top line.
#include "GroupBox.h"

#include <QPainter>

void TGroupBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics fm(font());
  // With a one-pixel pen drawRect reaches one pixel past the given width and height; the -1 keeps
  // the light rectangle's right and bottom lines inside the widget.
  const QRect frame = rect().adjusted(0, fm.height() / 2, -1, -1);
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(frame.adjusted(0, 0, -1, -1));
  p.setPen(palette().color(QPalette::Light));
  p.drawRect(frame.adjusted(1, 1, 0, 0));
  if (title().isEmpty()) return;
  const QRect caption(6, 0, fm.horizontalAdvance(title()) + 4, fm.height());
  // Erases the top line behind the caption, so it must follow both rectangles.
  p.fillRect(caption, palette().color(QPalette::Window));
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(caption, Qt::AlignCenter, title());
}
