// TLEDDisplay: paints its caption as 5 × 7 dot-matrix characters over a full-width grid of unlit
// dots. Every paint draws into an off-screen image first and copies it to the screen in one go.
#include "LEDDisplay.h"

#include <QPainter>
#include <cstdint>

#include "LEDFont.h"

QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TColor FromQColor(const QColor& c) {
  return TColor(c.red()) | TColor(c.green()) << 8 | TColor(c.blue()) << 16;
}

TLEDDisplay::TLEDDisplay(QWidget* AOwner) : QWidget(AOwner) {
  setFocusPolicy(Qt::NoFocus);
  resize(100, 30);
}

// Every write repaints at once, also when the value is unchanged. repaint() paints only a
// visible widget; a hidden one shows the current properties at its next paint.
void TLEDDisplay::SetCaption(const QString& v) {
  FCaption = v;
  repaint();
}

void TLEDDisplay::SetAlignment(TAlignment v) {
  FAlignment = v;
  repaint();
}

void TLEDDisplay::SetBackColor(TColor v) {
  FBackColor = v;
  repaint();
}

void TLEDDisplay::SetSegOffColor(TColor v) {
  FSegOffColor = v;
  repaint();
}

void TLEDDisplay::SetSegOnColor(TColor v) {
  FSegOnColor = v;
  repaint();
}

void TLEDDisplay::paintEvent(QPaintEvent*) {
  Paint();
}

void TLEDDisplay::Paint() {
  const QImage bitmap = Render(width(), height());
  if (bitmap.isNull()) return;
  QPainter canvas(this);
  canvas.setCompositionMode(QPainter::CompositionMode_Source);
  canvas.drawImage(0, 0, bitmap);
}

QImage TLEDDisplay::Render(int width, int height) {
  const int W = width, H = height;
  // H / 7.6 truncated, kept in 8 bits; a dot is at least one pixel.
  FDotSize = static_cast<uint8_t>(5 * H / 38);
  if (FDotSize == 0) FDotSize = 1;
  FDotGap = FDotSize / 10;
  if (H <= 7 || W <= 0) return {};

  QImage bitmap(W, H, QImage::Format_RGB32);
  bitmap.fill(ToQColor(FBackColor));
  QPainter canvas(&bitmap);
  canvas.setRenderHint(QPainter::Antialiasing, false);

  const int P = FDotSize + FDotGap;
  const int CW = 6 * P;
  const int CH = 7 * FDotSize + 6 * FDotGap;
  const int Y = (H - CH) / 2;
  // 64-bit so that a very long caption cannot overflow the cell positions.
  const int64_t N = FCaption.size();
  const int64_t A = (W - N * CW) / 2;

  // Blank pass: unlit cells over the whole width, on the grid of the text.
  switch (FAlignment) {
    case taLeftJustify:
      for (int x = 0; x < W; x += CW) DrawChar(canvas, x, Y, u' ');
      break;
    case taCenter:
      for (int x = static_cast<int>(A % CW) - CW; x < W; x += CW) DrawChar(canvas, x, Y, u' ');
      break;
    case taRightJustify:
      for (int x = W - CW; x > -CW; x -= CW) DrawChar(canvas, x, Y, u' ');
      break;
  }

  // Text pass, one cell per UTF-16 code unit. Cells wholly outside the image would be clipped
  // away entirely, so they are skipped.
  const auto drawAt = [&](int64_t x, char16_t code) {
    if (x > -CW && x < W) DrawChar(canvas, static_cast<int>(x), Y, code);
  };
  const char16_t* text = reinterpret_cast<const char16_t*>(FCaption.utf16());
  switch (FAlignment) {
    case taLeftJustify:
      for (int64_t i = 0; i < N; ++i) drawAt(i * CW, text[i]);
      break;
    case taCenter:
      for (int64_t i = 0; i < N; ++i) drawAt(A + i * CW, text[i]);
      break;
    case taRightJustify:
      for (int64_t i = N - 1; i >= 0; --i) drawAt(W - (N - i) * CW, text[i]);
      break;
  }
  return bitmap;
}

// One character cell at (x, y): 6 × 7 dots, each a square of FDotSize + 1 pixels whose outline
// takes the background and whose inside takes the dot's colour. Neighbouring dots share their
// outline pixels, so the drawing order does not matter.
void TLEDDisplay::DrawChar(QPainter& canvas, int x, int y, char16_t code) {
  const int P = FDotSize + FDotGap;
  const int outer = FDotSize + 1, inner = FDotSize - 1;
  const QColor back = ToQColor(FBackColor);
  for (int r = 0; r < LEDFontRows; ++r) {
    for (int k = 0; k < 6; ++k) {
      const int dx = x + k * P, dy = y + r * P;
      canvas.fillRect(dx, dy, outer, outer, back);
      if (inner > 0)
        canvas.fillRect(dx + 1, dy + 1, inner, inner, ToQColor(GetDotColor(code, k, r)));
    }
  }
}

TColor TLEDDisplay::GetDotColor(char16_t code, int column, int row) const {
  if (column >= LEDFontColumns) return FSegOffColor;
  return (LEDGlyph(code)[column] >> (7 - row)) & 1 ? FSegOnColor : FSegOffColor;
}
