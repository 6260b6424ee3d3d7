// Outside text as terminals and logs get it: every control escaped after UTF-8 decoding, the
// backslash left as it is, and a cut that keeps characters whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OutsideText.h"

namespace {

TEST(ShownText, EscapesEveryControlAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Dovrix-SIM", "Dovrix-SIM"},
      {"Насос №1", "Насос №1"},
      {"<b>bold</b> & <img src=picture.png>", "<b>bold</b> & <img src=picture.png>"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\nforged\r\ttab", "line\\nforged\\r\\ttab"},
      {"\x7f", "\\x7f"},
      {"C:\\x1b", "C:\\x1b"},  // a backslash stays as it is: nothing raw reaches the terminal
      // C1 controls as code points, their UTF-8 bytes not split: NEL, CSI, the last one.
      {"a\u0085b\u009b31m\u009f", "a\\u0085b\\u009b31m\\u009f"},
      {"\u00a0°", "\u00a0°"},  // the first characters after them are text
      {"x\u2028y\u2029", "x\\u2028y\\u2029"},
      // Bytes that start no UTF-8 character stand for themselves, escaped: a lone C1 byte, an
      // overlong '/', a surrogate, a sequence cut short.
      {"\x9b"
       "31m",
       "\\x9b31m"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"ok\xd0", "ok\\xd0"},
      {"\xf0\x9f\x94\x8c", "\xf0\x9f\x94\x8c"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(ShownText(text), shown) << shown;
    EXPECT_EQ(OutsideText(text), shown) << shown;
  }
}

TEST(OutsideText, CutsAtWholeCharactersAnEscapeCountingAsOne) {
  EXPECT_EQ(OutsideText(std::string(81, 'A')), std::string(80, 'A') + "…");
  EXPECT_EQ(OutsideText(std::string(80, 'A')), std::string(80, 'A'));
  EXPECT_EQ(OutsideText("Ж\x1bЖЖ", 3), "Ж\\x1bЖ…");
  EXPECT_EQ(OutsideText("\u0085\u0085", 1), "\\u0085…");
  EXPECT_EQ(ShownText(std::string(1000, 'x')), std::string(1000, 'x'));
}

}  // namespace
