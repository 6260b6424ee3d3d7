// TLEDLamp: a round indicator lamp painted by hand: a disc in the lit or unlit colour, a thin
// darker rim and a small soft highlight at its upper left.
#include "LEDLamp.h"

#include <QPainter>
#include <QRadialGradient>

TLEDLamp::TLEDLamp(QWidget* parent) : QWidget(parent) {
  setFixedSize(17, 17);
  setFocusPolicy(Qt::NoFocus);
}

void TLEDLamp::SetStatus(bool v) {
  FStatus = v;
  update();
}

void TLEDLamp::SetColorOn(TColor v) {
  FColorOn = v;
  update();
}

void TLEDLamp::SetColorOff(TColor v) {
  FColorOff = v;
  update();
}

void TLEDLamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QColor face = ToQColor(FStatus ? FColorOn : FColorOff);
  const QRectF disc = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);

  p.setPen(QPen(face.darker(170), 1.0));
  p.setBrush(face);
  p.drawEllipse(disc);

  // Highlight: a small white glow in the upper-left quarter, fading out before the centre.
  const QPointF spot(disc.left() + disc.width() * 0.32, disc.top() + disc.height() * 0.30);
  const qreal radius = disc.width() * 0.24;
  QRadialGradient glow(spot, radius);
  glow.setColorAt(0.0, QColor(255, 255, 255, FStatus ? 220 : 170));
  glow.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(spot, radius, radius);
}
