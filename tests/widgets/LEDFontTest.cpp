// The dot-matrix font: transcription spot checks, the rules every glyph keeps, the blank and
// block codes, and the glyph chosen for codes without one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "LEDFont.h"

namespace {

std::string Hex(const uint8_t* g) {
  char s[11];
  std::snprintf(s, sizeof s, "%02X%02X%02X%02X%02X", g[0], g[1], g[2], g[3], g[4]);
  return s;
}

bool Lit(const uint8_t* g, int column, int row) {
  return (g[column] >> (7 - row)) & 1;
}

const uint8_t* Glyph(int code) {
  return LEDFont[code - LEDFontFirst];
}

}  // namespace

// One glyph from every row of the table, at varied columns, so a slipped row or column of the
// transcription shows.
TEST(LEDFont, SpotChecksAcrossTheTable) {
  const struct {
    int code;
    const char* hex;
  } cases[] = {
      {0x21, "0000FA0000"}, {0x26, "6C92AA440A"}, {0x3F, "40809A9060"}, {0x41, "7E9090907E"},
      {0x4D, "FE402040FE"}, {0x57, "FC020C02FC"}, {0x5F, "0202020202"}, {0x67, "102A2A2A1C"},
      {0x7E, "4080402040"}, {0xA7, "52AAAAAA94"}, {0xA9, "7C92AAAA7C"}, {0xB6, "60F0FE80FE"},
      {0xBF, "0402B20A04"}, {0xC6, "7E90FE9292"}, {0xDF, "7E9092720C"}, {0xE5, "042AAA2A1E"},
      {0xF8, "3A4C5464B8"}, {0xFF, "2294089020"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Hex(Glyph(c.code)), c.hex) << "code 0x" << std::hex << c.code;
}

TEST(LEDFont, BottomBitIsClearInEveryGlyph) {
  for (int code = LEDFontFirst; code <= LEDFontLast; ++code)
    for (int k = 0; k < LEDFontColumns; ++k)
      EXPECT_EQ(Glyph(code)[k] & 1, 0) << "code 0x" << std::hex << code << " column " << k;
}

TEST(LEDFont, SpaceIsBlankAndBlockIsThreeByFive) {
  for (int k = 0; k < LEDFontColumns; ++k)
    for (int r = 0; r < LEDFontRows; ++r) {
      EXPECT_FALSE(Lit(Glyph(0x20), k, r));
      EXPECT_EQ(Lit(Glyph(0x7F), k, r), k >= 1 && k <= 3 && r >= 1 && r <= 5)
          << "column " << k << " row " << r;
    }
}

// In 0x80 to 0xA0 six codes are blank and all others show the block.
TEST(LEDFont, ControlRangeIsBlankOrBlock) {
  const std::string blank = Hex(Glyph(0x20)), block = Hex(Glyph(0x7F));
  for (int code = 0x80; code <= 0xA0; ++code) {
    const bool isBlank = code == 0x80 || code == 0x85 || code == 0x86 || code == 0x91 ||
                         code == 0x92 || code == 0x99;
    EXPECT_EQ(Hex(Glyph(code)), isBlank ? blank : block) << "code 0x" << std::hex << code;
  }
}

TEST(LEDFont, SlashedZeroIsSharedWithOStroke) {
  EXPECT_EQ(Hex(Glyph(0xD8)), Hex(Glyph(0x30)));
  EXPECT_TRUE(Lit(Glyph(0x30), 1, 4) && Lit(Glyph(0x30), 2, 3) && Lit(Glyph(0x30), 3, 2));
}

// È has the E body of É, Ê and Ë; its accent is the mirror image of the acute one of É.
TEST(LEDFont, EGraveMatchesItsNeighbours) {
  for (int neighbour : {0xC9, 0xCA, 0xCB})
    for (int k = 0; k < LEDFontColumns; ++k)
      for (int r = 2; r < LEDFontRows; ++r)
        EXPECT_EQ(Lit(Glyph(0xC8), k, r), Lit(Glyph(neighbour), k, r))
            << "neighbour 0x" << std::hex << neighbour << " column " << k << " row " << r;
  for (int k = 0; k < LEDFontColumns; ++k)
    for (int r = 0; r < 2; ++r)
      EXPECT_EQ(Lit(Glyph(0xC8), k, r), Lit(Glyph(0xC9), 4 - k, r)) << "column " << k;
  EXPECT_TRUE(Lit(Glyph(0xC8), 1, 0) && Lit(Glyph(0xC8), 2, 1));
}

TEST(LEDFont, CodesOutsideLatin1UseTheBlock) {
  for (char16_t code : {u'\0', u'\t', char16_t(0x1F), char16_t(0x100), u'Ж', u'€', char16_t(0xD83D),
                        char16_t(0xFFFF)})
    EXPECT_EQ(LEDGlyph(code), Glyph(0x7F)) << "code 0x" << std::hex << int(code);
  for (int code = LEDFontFirst; code <= LEDFontLast; ++code)
    EXPECT_EQ(LEDGlyph(char16_t(code)), Glyph(code));
}
