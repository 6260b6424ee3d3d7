// Text between the program's UTF-8 and the UTF-16 of the Windows API, and the system's own text for
// an error code: the conversions every Windows file needs, in one place (Windows only).
#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The system's message for an error code (FormatMessageW) in UTF-8, without its closing line end
// and spaces; empty when the system has none.
std::string SystemText(unsigned long code);

// The same with its closing full stop cut and the code after it: "Access is denied (5)"; "system
// error (N)" when the system has no text.
std::string SystemErrorText(unsigned long code);
