// The board's 8-bit text (Windows-1251, the Cyrillic code page) to and from UTF-8.
#pragma once

#include <string>

std::string Cp1251ToUtf8(const std::string& s);
// Characters without a Windows-1251 code become '?'.
std::string Utf8ToCp1251(const std::string& s);
