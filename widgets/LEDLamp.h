// TLEDLamp: a small painted round lamp for the relay and input indicators (17 × 17, no focus).
#pragma once

#include <QWidget>

#include "LEDDisplay.h"

class TLEDLamp : public QWidget {
  Q_OBJECT
 public:
  explicit TLEDLamp(QWidget* parent = nullptr);

  bool Status() const { return FStatus; }
  void SetStatus(bool v);
  TColor ColorOn() const { return FColorOn; }
  void SetColorOn(TColor v);
  TColor ColorOff() const { return FColorOff; }
  void SetColorOff(TColor v);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool FStatus = false;
  TColor FColorOn = 0x00FF00;   // lime
  TColor FColorOff = 0xC0C0C0;  // silver
};
