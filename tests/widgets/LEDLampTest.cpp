// TLEDLamp: its fixed size, and that it shows the lit or unlit colour as its status says.
#include <gtest/gtest.h>

#include <QImage>

#include "LEDLamp.h"
#include "WidgetTestApp.h"

namespace {

QImage Picture(TLEDLamp& lamp) {
  return lamp.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(LEDLamp, IsAFixedSmallLampWithoutFocus) {
  WidgetTestApp();
  TLEDLamp lamp;
  lamp.resize(40, 40);
  EXPECT_EQ(lamp.size(), QSize(17, 17));
  EXPECT_EQ(lamp.minimumSize(), QSize(17, 17));
  EXPECT_EQ(lamp.maximumSize(), QSize(17, 17));
  EXPECT_EQ(lamp.focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(lamp.Status());
}

// The face (below and right of the highlight) has exactly the colour of the state; the corners
// lie outside the round lamp.
TEST(LEDLamp, ShowsTheColourOfItsState) {
  WidgetTestApp();
  TLEDLamp lamp;
  lamp.SetColorOn(0x0000FF);   // red
  lamp.SetColorOff(0x404040);  // dark grey
  const struct {
    bool status;
    QRgb face;
  } cases[] = {{false, 0xFF404040}, {true, 0xFFFF0000}, {false, 0xFF404040}};
  for (const auto& c : cases) {
    lamp.SetStatus(c.status);
    EXPECT_EQ(lamp.Status(), c.status);
    const QImage img = Picture(lamp);
    for (const QPoint p : {QPoint(8, 10), QPoint(10, 10), QPoint(10, 8), QPoint(8, 12)})
      EXPECT_EQ(img.pixel(p), c.face) << "status " << c.status << " at " << p.x() << "," << p.y();
    EXPECT_NE(img.pixel(0, 0), c.face);
    EXPECT_NE(img.pixel(16, 16), c.face);
  }
  lamp.SetColorOn(0x00FF00);
  lamp.SetStatus(true);
  EXPECT_EQ(Picture(lamp).pixel(10, 10), 0xFF00FF00u);
}

}  // namespace
