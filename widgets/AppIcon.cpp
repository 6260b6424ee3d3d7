// The application's icon, painted; the geometry matches data/dovrix.svg (a 64-unit square).
#include "AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace {

// The gradient's centre is shifted up and left, so the light seems to fall from there. With r = 10
// the shift is 3.5 units, and the 1.8-unit rim straddles the edge, reaching 10.9 from the centre.
void Lamp(QPainter& p, QPointF c, double r, QColor face) {
  QRadialGradient g(c - QPointF(r * 0.35, r * 0.35), r * 1.3);
  g.setColorAt(0, face.lighter(150));
  g.setColorAt(0.6, face);
  g.setColorAt(1, face.darker(140));
  p.setBrush(g);
  p.setPen(QPen(QColor(0x0e, 0x14, 0x18), r * 0.18));
  p.drawEllipse(c, r, r);
}

}  // namespace

QImage DovrixIconImage(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, and the corners outside the rounded board are never
  // painted.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  QLinearGradient bg(0, 0, 0, 64);
  bg.setColorAt(0, QColor(0x34, 0x46, 0x50));
  bg.setColorAt(1, QColor(0x1a, 0x24, 0x2a));
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  Lamp(p, {20, 20}, 10, QColor(0x00, 0xff, 0x00));
  Lamp(p, {44, 20}, 10, QColor(0xff, 0x35, 0x35));
  Lamp(p, {20, 44}, 10, QColor(0xc0, 0xc0, 0xc0));
  Lamp(p, {44, 44}, 10, QColor(0xc0, 0xc0, 0xc0));
  return img;
}

QIcon DovrixIcon() {
  QIcon icon;
  // Each size is painted afresh, not scaled from one bitmap; QPixmap needs the QGuiApplication to
  // exist already.
  for (int s : {16, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(DovrixIconImage(s)));
  return icon;
}
