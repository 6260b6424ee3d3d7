// TGroupBox: a group box drawn as the original window's: an etched frame whose top line runs
// through the middle of the caption, so children placed 13 pixels below the box's top sit inside
// the frame whatever the style would draw.
#pragma once

#include <QGroupBox>

class TGroupBox : public QGroupBox {
  Q_OBJECT
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* e) override;
};
