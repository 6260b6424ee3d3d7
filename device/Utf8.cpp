// Well-formed UTF-8 after RFC 3629: the lead byte's range fixes the length and the bounds of the
// byte after it, which exclude overlong forms, surrogates and codes beyond U+10FFFF.
#include "Utf8.h"

size_t Utf8Length(std::string_view text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  size_t more = 0;
  unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    more = 1;
  } else if (c >= 0xe0 && c <= 0xef) {
    more = 2;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    more = 3;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + more >= text.size()) return 0;
  for (size_t i = 1; i <= more; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (i == 1 ? next < low || next > high : (next & 0xc0) != 0x80) return 0;
  }
  return more + 1;
}

char32_t Utf8Code(std::string_view text, size_t at, size_t length) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (length <= 1) return c;
  char32_t code = c & (0x7f >> length);
  for (size_t i = 1; i < length; ++i)
    code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3f);
  return code;
}
