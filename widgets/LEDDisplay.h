// TLEDDisplay: one line of text drawn as 5 × 7 dot-matrix characters on a grid of unlit dots that
// fills the whole width, scaled to the control's height. Painted by hand, off-screen first.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>

using TColor = uint32_t;  // 0x00BBGGRR
enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

class QPainter;

class TLEDDisplay : public QWidget {
  Q_OBJECT
 public:
  explicit TLEDDisplay(QWidget* AOwner = nullptr);

  QString Caption() const { return FCaption; }
  void SetCaption(const QString& v);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  TColor BackColor() const { return FBackColor; }
  void SetBackColor(TColor v);
  TColor SegOffColor() const { return FSegOffColor; }
  void SetSegOffColor(TColor v);
  TColor SegOnColor() const { return FSegOnColor; }
  void SetSegOnColor(TColor v);

  // Draws the whole control into an image of the given size (what Paint shows on screen);
  // a null image when nothing is drawn (height 7 or less, or no width).
  QImage Render(int width, int height);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void Paint();
  void DrawChar(QPainter& canvas, int x, int y, char16_t code);
  TColor GetDotColor(char16_t code, int column, int row) const;

  QString FCaption;
  TAlignment FAlignment = taLeftJustify;
  TColor FBackColor = 0;
  TColor FSegOffColor = 0x003300;
  TColor FSegOnColor = 0x00FF00;
  uint8_t FDotSize = 0;
  uint8_t FDotGap = 0;
};

// TColor (0x00BBGGRR) to a Qt colour and back.
QColor ToQColor(TColor c);
TColor FromQColor(const QColor& c);
