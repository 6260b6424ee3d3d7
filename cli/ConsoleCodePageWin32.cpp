// The console's output code page, UTF-8 while dovrixctl runs and the saved one after it.
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ConsoleCodePage.h"

namespace {

// The page found at the start; 0 while there is nothing to give back.
std::atomic<UINT> SavedCodePage{0};

void RestoreAtExit() {
  RestoreConsoleCodePage();
}

// Called after the handlers registered later (the stop request's, which takes Ctrl+C itself while
// a command runs until stopped): a Ctrl+C that reaches it ends the program by the system's default
// handler, which runs no exit functions.
BOOL WINAPI RestoreBeforeDefault(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT ||
      type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    RestoreConsoleCodePage();
  return FALSE;
}

}  // namespace

// The output is UTF-8 (a board's name may be Cyrillic). A console is told so, and the C run-time
// hands it the bytes whole: in text mode it may translate them by its own locale on the way to a
// console (Wine's does), and unbuffered it writes them one by one, splitting the characters. Pipes
// and files get the bytes as they are.
void UseUtf8Console() {
  DWORD mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
  const UINT page = ::GetConsoleOutputCP();
  if (page != 0 && page != CP_UTF8) {
    SavedCodePage = page;
    std::atexit(RestoreAtExit);
    ::SetConsoleCtrlHandler(RestoreBeforeDefault, TRUE);
  }
  ::SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  std::setvbuf(stdout, nullptr, _IOFBF, 4096);
  std::cout << std::unitbuf;
}

void RestoreConsoleCodePage() {
  const UINT page = SavedCodePage.exchange(0);
  if (page == 0) return;
  // Still in UTF-8: what the buffers hold was written for it.
  std::fflush(stdout);
  std::fflush(stderr);
  ::SetConsoleOutputCP(page);
}
