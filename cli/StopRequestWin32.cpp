// The stop request through the console's control handler: Ctrl-C, Ctrl-Break, closing the console
// or the system's shutdown set an event the waiting thread takes.
#include <windows.h>

#include "ConsoleCodePage.h"
#include "StopRequest.h"

namespace {

HANDLE StopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(StopEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the program once this returns, without a return from main.
      RestoreConsoleCodePage();
      ::SetEvent(StopEvent);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void ArmStopRequest() {
  StopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForStopRequest() {
  ::WaitForSingleObject(StopEvent, INFINITE);
}

bool WaitForStopRequest(std::chrono::milliseconds bound) {
  return ::WaitForSingleObject(StopEvent, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
}

// A write to a pipe whose reader went away fails on Windows; nothing ends the program for it.
void IgnoreBrokenOutput() {}
