// UTF-8 ⇄ UTF-16 with the Win32 API, and the system's error texts read in wide characters (the
// ANSI forms would be in the system's code page).
#include <windows.h>

#include "WideText.h"

std::wstring Widen(std::string_view utf8) {
  // The API fails on a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Without a buffer the call only counts bytes; the explicit length leaves out a terminator, so
  // one UTF-16 unit "é" gives 2. A failure gives 0 and an empty result.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, s.data(), n, nullptr, nullptr);
  return s;
}

std::string SystemText(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, hence
  // LocalFree below; inserts such as %1 stay as written, since no arguments are passed.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  return Narrow(w);
}

std::string SystemErrorText(unsigned long code) {
  // The line end and spaces are already off, so a closing full stop is the last character here.
  std::string s = SystemText(code);
  while (!s.empty() && s.back() == '.') s.pop_back();
  return (s.empty() ? "system error" : s) + " (" + std::to_string(code) + ")";
}
