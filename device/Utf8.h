// Where UTF-8 text holds whole, well-formed characters: the one rule the JSON writer and the
// escaping of outside text (OutsideText.h) both read text by.
#pragma once

#include <cstddef>
#include <string_view>

// The length in bytes (1 to 4) of the UTF-8 character that starts at `at`, or 0 when the byte
// there starts none: a stray continuation byte, an overlong or cut-short sequence, a surrogate,
// or a code beyond U+10FFFF.
size_t Utf8Length(std::string_view text, size_t at);

// The code point of the character of `length` bytes (as Utf8Length gave it) at `at`.
char32_t Utf8Code(std::string_view text, size_t at, size_t length);
