// TLEDDisplay painted into images: the dot geometry and its scaling with the height, the unlit
// grid and the text in the three alignments, the block for characters without a glyph, colours,
// and the widget's own paint path and repaint on every property write.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QString>
#include <string>
#include <vector>

#include "LEDDisplay.h"
#include "LEDFont.h"
#include "WidgetTestApp.h"

namespace {

constexpr QRgb kBack = 0xFF000000, kOn = 0xFF00FF00, kOff = 0xFF003300;

struct TCell {
  int x;
  char16_t code;
};

// Reference picture built dot by dot: background everywhere, and for every cell (later cells
// over earlier ones) the coloured inside of each of its 6 × 7 dots, a square of size - 1 pixels
// one pixel in from the dot's corner at (x + k * pitch, top + r * pitch).
QImage Expected(int W, int H, int size, int gap, int top, const std::vector<TCell>& cells) {
  QImage img(W, H, QImage::Format_RGB32);
  img.fill(kBack);
  const int pitch = size + gap;
  for (const TCell& c : cells)
    for (int k = 0; k < 6; ++k)
      for (int r = 0; r < 7; ++r) {
        const bool lit = k < 5 && (LEDGlyph(c.code)[k] >> (7 - r)) & 1;
        for (int dx = 1; dx < size; ++dx)
          for (int dy = 1; dy < size; ++dy) {
            const int px = c.x + k * pitch + dx, py = top + r * pitch + dy;
            if (px >= 0 && px < W && py >= 0 && py < H) img.setPixel(px, py, lit ? kOn : kOff);
          }
      }
  return img;
}

// Blank cells at the given grid positions, then the caption's characters from firstX onwards.
std::vector<TCell> Layout(const std::vector<int>& grid, int firstX, int cellWidth,
                          const QString& caption) {
  std::vector<TCell> cells;
  for (int x : grid) cells.push_back({x, u' '});
  for (int i = 0; i < caption.size(); ++i)
    cells.push_back({firstX + i * cellWidth, char16_t(caption[i].unicode())});
  return cells;
}

std::string Describe(const QImage& got, const QImage& want) {
  if (got.size() != want.size()) return "size differs";
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      if (got.pixel(x, y) != want.pixel(x, y))
        return "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  return "same";
}

#define EXPECT_IMAGE(got, want) EXPECT_EQ(Describe(got, want), "same")

class LEDDisplayTest : public ::testing::Test {
 protected:
  QImage Render(const QString& caption, TAlignment a = taLeftJustify, int W = 77, int H = 30) {
    Display.SetCaption(caption);
    Display.SetAlignment(a);
    return Display.Render(W, H);
  }
  QApplication& App = WidgetTestApp();  // before any widget
  TLEDDisplay Display;
};

// Dot size 3, gap 0, cells 18 × 21 from row 4: '.' background, '#' lit, 'o' unlit. The cell of
// "1" at the left edge, with the first column of the next cell's outline.
TEST_F(LEDDisplayTest, DotsOfOneCellAt77x30) {
  const char* const art[] = {
      "...................", ".oo.oo.##.oo.oo.oo.", ".oo.oo.##.oo.oo.oo.", "...................",
      ".oo.##.##.oo.oo.oo.", ".oo.##.##.oo.oo.oo.", "...................", ".oo.oo.##.oo.oo.oo.",
      ".oo.oo.##.oo.oo.oo.", "...................", ".oo.oo.##.oo.oo.oo.", ".oo.oo.##.oo.oo.oo.",
      "...................", ".oo.oo.##.oo.oo.oo.", ".oo.oo.##.oo.oo.oo.", "...................",
      ".oo.oo.##.oo.oo.oo.", ".oo.oo.##.oo.oo.oo.", "...................", ".oo.##.##.##.oo.oo.",
      ".oo.##.##.##.oo.oo.", "...................",
  };
  const QImage img = Render("1");
  for (int row = 0; row < 22; ++row) {
    std::string line;
    for (int x = 0; x < 19; ++x) {
      const QRgb p = img.pixel(x, 4 + row);
      line += p == kBack ? '.' : p == kOn ? '#' : p == kOff ? 'o' : '?';
    }
    EXPECT_EQ(line, art[row]) << "pixel row " << 4 + row;
  }
}

// Four whole cells and part of a fifth; nothing above row 5 or below row 24 but background.
TEST_F(LEDDisplayTest, FourCharactersFillA77x30Display) {
  const QImage img = Render("4:2X");
  EXPECT_IMAGE(img, Expected(77, 30, 3, 0, 4, Layout({0, 18, 36, 54, 72}, 0, 18, "4:2X")));
  for (int x = 0; x < 77; ++x)
    for (int y : {0, 1, 2, 3, 4, 25, 26, 27, 28, 29})
      ASSERT_EQ(img.pixel(x, y), kBack) << x << "," << y;
  // The fifth cell shows its first dot column whole and one pixel of the second.
  EXPECT_EQ(img.pixel(73, 5), kOff);
  EXPECT_EQ(img.pixel(75, 5), kBack);
  EXPECT_EQ(img.pixel(76, 5), kOff);
}

// Height → dot size, gap and top of the cells, with the grid over a width of two cells and a bit.
TEST_F(LEDDisplayTest, DotsScaleWithTheHeight) {
  const struct {
    int H, size, gap, top;
  } cases[] = {
      {16, 2, 0, 1}, {30, 3, 0, 4}, {38, 5, 0, 1}, {75, 9, 0, 6}, {76, 10, 1, 0}, {90, 11, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.H));
    const int cw = 6 * (c.size + c.gap), W = 2 * cw + 4;
    const QImage img = Render("8", taLeftJustify, W, c.H);
    EXPECT_IMAGE(img, Expected(W, c.H, c.size, c.gap, c.top, Layout({0, cw, 2 * cw}, 0, cw, "8")));
    // Between the coloured insides of two neighbouring dots lie gap + 1 background pixels
    // ("8": top dot of the first column unlit, of the second lit).
    const int y = c.top + 1;
    EXPECT_EQ(img.pixel(c.size - 1, y), kOff);
    for (int x = c.size; x <= c.size + c.gap; ++x) EXPECT_EQ(img.pixel(x, y), kBack) << x;
    EXPECT_EQ(img.pixel(c.size + c.gap + 1, y), kOn);
  }
}

// Dot size 1 has no coloured inside: only background. The size is kept in 8 bits, so at 1950
// pixels it wraps to 0 and becomes 1 again.
TEST_F(LEDDisplayTest, SmallDotsShowOnlyBackground) {
  for (int H : {8, 11, 15, 1950}) {
    const QImage img = Render("8:8", taLeftJustify, 40, H);
    ASSERT_EQ(img.size(), QSize(40, H));
    QImage back(40, H, QImage::Format_RGB32);
    back.fill(kBack);
    EXPECT_IMAGE(img, back) << "height " << H;
  }
}

TEST_F(LEDDisplayTest, NothingIsDrawnWithoutHeightOrWidth) {
  for (const QSize s : {QSize(77, 7), QSize(77, 0), QSize(77, -3), QSize(0, 30), QSize(-1, 30)})
    EXPECT_TRUE(Render("88", taLeftJustify, s.width(), s.height()).isNull())
        << s.width() << " × " << s.height();
}

// An empty caption: unlit dots over the full width on the grid of each alignment. Centred,
// A = 77 div 2 = 38 and the grid starts at 38 mod 18 - 18 = -16.
TEST_F(LEDDisplayTest, EmptyCaptionShowsTheUnlitGrid) {
  EXPECT_IMAGE(Render("", taLeftJustify),
               Expected(77, 30, 3, 0, 4, Layout({0, 18, 36, 54, 72}, 0, 18, "")));
  EXPECT_IMAGE(Render("", taRightJustify),
               Expected(77, 30, 3, 0, 4, Layout({59, 41, 23, 5, -13}, 0, 18, "")));
  EXPECT_IMAGE(Render("", taCenter),
               Expected(77, 30, 3, 0, 4, Layout({-16, 2, 20, 38, 56, 74}, 0, 18, "")));
}

// Seven characters on a 77-pixel display. Left: cut at the right. Right: the last cell ends on
// the right edge and the first characters are cut. Centred: A = (77 - 126) div 2 = -24 (toward
// zero, not -25) and the grid starts at -24 mod 18 - 18 = -24: cut on both sides.
TEST_F(LEDDisplayTest, CaptionWiderThanTheControl) {
  const QString text = "0123456";
  EXPECT_IMAGE(Render(text, taLeftJustify),
               Expected(77, 30, 3, 0, 4, Layout({0, 18, 36, 54, 72}, 0, 18, text)));
  EXPECT_IMAGE(Render(text, taRightJustify),
               Expected(77, 30, 3, 0, 4, Layout({59, 41, 23, 5, -13}, 59 - 6 * 18, 18, text)));
  EXPECT_IMAGE(Render(text, taCenter),
               Expected(77, 30, 3, 0, 4, Layout({-24, -6, 12, 30, 48, 66}, -24, 18, text)));
}

// Short captions keep the unlit grid lined up with the text in every alignment.
TEST_F(LEDDisplayTest, ShortCaptionInEachAlignment) {
  EXPECT_IMAGE(Render("7", taRightJustify),
               Expected(77, 30, 3, 0, 4, Layout({59, 41, 23, 5, -13}, 59, 18, "7")));
  // A = (77 - 36) div 2 = 20, grid from 20 mod 18 - 18 = -16.
  EXPECT_IMAGE(Render("12", taCenter),
               Expected(77, 30, 3, 0, 4, Layout({-16, 2, 20, 38, 56, 74}, 20, 18, "12")));
  // Three characters: A = (77 - 54) div 2 = 11, grid from 11 - 18 = -7.
  EXPECT_IMAGE(Render("abc", taCenter),
               Expected(77, 30, 3, 0, 4, Layout({-7, 11, 29, 47, 65}, 11, 18, "abc")));
}

// A narrower control than one cell, centred with a long caption: A is negative and odd.
TEST_F(LEDDisplayTest, CentredGridOnANarrowControl) {
  // W = 10, N = 3: A = (10 - 54) div 2 = -22, grid from -22 mod 18 - 18 = -22.
  EXPECT_IMAGE(Render("xyz", taCenter, 10, 30),
               Expected(10, 30, 3, 0, 4, Layout({-22, -4}, -22, 18, "xyz")));
}

// Every code unit outside 0x20 to 0xFF shows the block; a surrogate pair takes two cells.
TEST_F(LEDDisplayTest, CharactersWithoutAGlyphShowTheBlock) {
  const QString block(QChar(0x7F));
  for (const QString& s : {QString("Ж"), QString("\t"), QString("€"), QString(QChar(0x100))})
    EXPECT_IMAGE(Render("1" + s + "2"), Render("1" + block + "2")) << s.toStdString();
  EXPECT_IMAGE(Render("😀"), Render(block + block));
}

// Every glyph of the font, alone in a cell, shows its own dots.
TEST_F(LEDDisplayTest, EveryGlyphRenders) {
  for (int code = LEDFontFirst; code <= LEDFontLast; ++code) {
    const QString s{QChar(char16_t(code))};
    EXPECT_IMAGE(Render(s, taLeftJustify, 18, 30), Expected(18, 30, 3, 0, 4, {{0, char16_t(code)}}))
        << "code 0x" << std::hex << code;
  }
}

TEST(LEDDisplayColours, TColorIsBlueGreenRed) {
  EXPECT_EQ(ToQColor(0x0000FF).rgb(), 0xFFFF0000u);
  EXPECT_EQ(ToQColor(0x00FF00).rgb(), 0xFF00FF00u);
  EXPECT_EQ(ToQColor(0x123456).rgb(), 0xFF563412u);
  EXPECT_EQ(FromQColor(QColor(0x56, 0x34, 0x12)), 0x123456u);
}

TEST_F(LEDDisplayTest, UsesItsThreeColours) {
  Display.SetBackColor(0x0000FF);
  Display.SetSegOnColor(0xFF0000);
  Display.SetSegOffColor(0x808080);
  const QImage img = Render("1");
  EXPECT_EQ(img.pixel(0, 0), 0xFFFF0000u);  // background: red
  EXPECT_EQ(img.pixel(7, 5), 0xFF0000FFu);  // lit: blue
  EXPECT_EQ(img.pixel(1, 5), 0xFF808080u);  // unlit: grey
}

TEST_F(LEDDisplayTest, Defaults) {
  TLEDDisplay d;
  EXPECT_EQ(d.size(), QSize(100, 30));
  EXPECT_EQ(d.focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(d.Caption(), "");
  EXPECT_EQ(d.Alignment(), taLeftJustify);
  EXPECT_EQ(d.BackColor(), 0u);
  EXPECT_EQ(d.SegOnColor(), 0x00FF00u);
  EXPECT_EQ(d.SegOffColor(), 0x003300u);
}

// Counts the paint events a widget receives.
class TPaintCounter : public QObject {
 public:
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++Count;
    return false;
  }
};

// The widget shows what Render draws, and every property write repaints at once, also with an
// unchanged value.
TEST_F(LEDDisplayTest, PropertyWritesRepaintAtOnce) {
  TLEDDisplay d;
  d.resize(77, 30);
  d.SetCaption("12");  // not shown yet: stored, no paint
  ASSERT_TRUE(ShowExposed(d));
  EXPECT_IMAGE(d.grab().toImage().convertToFormat(QImage::Format_RGB32), d.Render(77, 30));

  TPaintCounter counter;
  d.installEventFilter(&counter);
  int expected = 0;
  d.SetCaption("12");
  EXPECT_EQ(counter.Count, ++expected);
  d.SetCaption("7");
  EXPECT_EQ(counter.Count, ++expected);
  d.SetAlignment(taRightJustify);
  EXPECT_EQ(counter.Count, ++expected);
  d.SetBackColor(d.BackColor());
  EXPECT_EQ(counter.Count, ++expected);
  d.SetSegOnColor(0x0000FF);
  EXPECT_EQ(counter.Count, ++expected);
  d.SetSegOffColor(d.SegOffColor());
  EXPECT_EQ(counter.Count, ++expected);
  d.removeEventFilter(&counter);

  Display.SetCaption("7");
  Display.SetAlignment(taRightJustify);
  Display.SetSegOnColor(0x0000FF);
  EXPECT_IMAGE(d.grab().toImage().convertToFormat(QImage::Format_RGB32), Display.Render(77, 30));
}

}  // namespace
