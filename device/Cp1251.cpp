// Windows-1251 ⇄ UTF-8 for the board's name text.
#include "Cp1251.h"

#include <cstdint>

namespace {

// Code points of 0x80 … 0xBF; 0xC0 … 0xFF are U+0410 … U+044F in order. 0x98 has no character.
constexpr char16_t High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Every byte gives one code unit: 0xC0 becomes U+0410 and 0xFF becomes U+044F by offset, the range
// between ASCII and 0xC0 goes through the table.
char16_t ToUnicode(uint8_t b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return static_cast<char16_t>(0x0410 + (b - 0xC0));
  return High[b - 0x80];
}

// Three bytes are enough because char16_t ends at 0xFFFF and the table holds no surrogates. U+0410
// comes out as 0xD0 0x90, U+20AC as 0xE2 0x82 0xAC.
void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Cp1251ToUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) AppendUtf8(out, ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToCp1251(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    char32_t cp = b;
    int len = 1;
    // The lead byte is tested from the highest range down, since each test has only a lower bound.
    // The mask keeps the lead byte's payload bits.
    if (b >= 0xF0)
      cp = b & 0x07, len = 4;
    else if (b >= 0xE0)
      cp = b & 0x0F, len = 3;
    else if (b >= 0xC0)
      cp = b & 0x1F, len = 2;
    for (int k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += len;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    char code = '?';
    // Searches the upper half through ToUnicode, so both directions share one table. U+FFFD is
    // excluded because the table uses it to mark 0x98; without the test it would be encoded as
    // that byte instead of '?'.
    for (int v = 0x80; v <= 0xFF; ++v)
      if (cp != 0xFFFD && ToUnicode(static_cast<uint8_t>(v)) == cp) {
        code = static_cast<char>(v);
        break;
      }
    out += code;
  }
  return out;
}
