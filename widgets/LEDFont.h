// LEDFont: the 5 × 7 dot-matrix glyphs of the LED display for the character codes 0x20 to 0xFF.
// A glyph is 5 bytes, one per dot column from left to right; bit 7 is the top row, bit 1 the
// bottom row, bit 0 is always clear. A set bit is a lit dot.
#pragma once

#include <cstdint>

constexpr int LEDFontFirst = 0x20;
constexpr int LEDFontLast = 0xFF;
constexpr int LEDFontColumns = 5;
constexpr int LEDFontRows = 7;
// The solid 3 × 5 block shown for every code without a glyph of its own.
constexpr char16_t LEDFontMissing = 0x7F;

extern const uint8_t LEDFont[LEDFontLast - LEDFontFirst + 1][LEDFontColumns];

// The glyph of a UTF-16 code unit: its own for 0x20 to 0xFF, the block of 0x7F for any other.
const uint8_t* LEDGlyph(char16_t code);
