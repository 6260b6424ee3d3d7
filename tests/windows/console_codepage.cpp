// Runs a program in a console of its own whose output code page is 866 (the OEM page of a Russian
// system) and prints that page after the program has ended, as a later program in the same
// console would find it:
//   console_codepage [--ctrl-c-when FILE] PROGRAM [ARGS...]
// prints "code page before 866 after N exit E". With --ctrl-c-when, Ctrl+C is pressed in the
// console once FILE exists (the caller makes it when the program is where it should be stopped).
// The program's standard output and error are the console's; this program's own are kept.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr UINT OemRussian = 866;

// This program takes its own Ctrl+C: only the program run ends on it.
BOOL WINAPI KeepRunning(DWORD) {
  return TRUE;
}

std::wstring Quoted(const wchar_t* arg) {
  return std::wstring(L"\"") + arg + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  const wchar_t* trigger = nullptr;
  if (argc > 2 && std::wcscmp(argv[1], L"--ctrl-c-when") == 0) {
    trigger = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: console_codepage [--ctrl-c-when FILE] PROGRAM [ARGS...]\n");
    return 2;
  }
  // The results go where this program's output went, not into the new console.
  const HANDLE results = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) && !::AllocConsole()) {
    std::fprintf(stderr, "no console: error %lu\n", ::GetLastError());
    return 2;
  }
  ::SetConsoleCtrlHandler(KeepRunning, TRUE);
  if (!::SetConsoleOutputCP(OemRussian)) {
    std::fprintf(stderr, "the console takes no code page 866: error %lu\n", ::GetLastError());
    return 2;
  }
  const UINT before = ::GetConsoleOutputCP();

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  const HANDLE in =
      ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  std::wstring command;
  for (int i = first; i < argc; ++i) command += (command.empty() ? L"" : L" ") + Quoted(argv[i]);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = out;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &start, &process)) {
    std::fprintf(stderr, "cannot start the program: error %lu\n", ::GetLastError());
    return 2;
  }
  if (trigger) {
    while (::GetFileAttributesW(trigger) == INVALID_FILE_ATTRIBUTES &&
           ::WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    }
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit = 0;
  ::GetExitCodeProcess(process.hProcess, &exit);
  char text[96];
  const int n = std::snprintf(text, sizeof text, "code page before %u after %u exit %lu\n", before,
                              ::GetConsoleOutputCP(), exit);
  DWORD written = 0;
  ::WriteFile(results, text, static_cast<DWORD>(n), &written, nullptr);
  return 0;
}
