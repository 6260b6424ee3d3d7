// The window program's text output on Windows. A program of the window subsystem starts without a
// console: it writes to the handle it was given when there is one (output redirected to a file or
// a pipe), else to the console of its parent (the command prompt it was typed in), in wide
// characters so that any text shows as written; with neither, the text goes into a message box.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "ConsoleText.h"
#include "WideText.h"

namespace {

// A handle the program was given for its output: a file, a pipe or a console.
HANDLE GivenHandle(DWORD which) {
  const HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  return ::GetFileType(h) == FILE_TYPE_UNKNOWN ? nullptr : h;
}

bool WriteTo(HANDLE h, const std::string& text) {
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    return ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  }
  DWORD written = 0;
  return ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

void WriteConsoleText(const std::string& text, TTextKind kind) {
  const DWORD which = kind == TTextKind::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  if (const HANDLE given = GivenHandle(which); given && WriteTo(given, text)) return;
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      // The prompt has come back meanwhile (a window program is not waited for): a new line first.
      const bool written = WriteTo(console, "\r\n" + text);
      ::CloseHandle(console);
      ::FreeConsole();
      if (written) return;
    } else {
      ::FreeConsole();
    }
  }
  ::MessageBoxW(nullptr, Widen(text).c_str(), L"Dovrix",
                MB_OK | (kind == TTextKind::Error ? MB_ICONERROR : MB_ICONINFORMATION));
}
