// Health checks on Windows: each check is `cmd.exe /d /c CMD`, started suspended and put into a job
// object of its own before it runs, so that a time-out or a cancel ends it with every process it
// started (TerminateJobObject), and so does its end: what it leaves running in the job is ended
// when it exits, and the job kills whatever is in it when its last handle closes (dovrixd gone).
// Its stderr comes through a pipe read without blocking.
#include <windows.h>

#include <cstring>

#include "Checks.h"
#include "WideText.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t OutputKept = 4096;

// A handle closed when it goes out of scope.
struct THandle {
  HANDLE H = nullptr;
  THandle() = default;
  explicit THandle(HANDLE h) : H(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() { Close(); }
  void Close() {
    if (H) ::CloseHandle(H);
    H = nullptr;
  }
};

// Takes what the pipe holds now, without waiting; false at its end.
bool Drain(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD ready = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) return false;
    if (ready == 0) return true;
    char buf[1024];
    DWORD n = 0;
    if (!::ReadFile(pipe, buf, ready < sizeof buf ? ready : sizeof buf, &n, nullptr) || n == 0)
      return false;
    into.append(buf, n);
    if (into.size() > OutputKept) into.erase(0, into.size() - OutputKept);
  }
}

// The environment block CreateProcessW takes: NAME=value texts, each ended by a NUL, and a NUL.
std::wstring EnvironmentBlock(char* const env[]) {
  std::wstring block;
  for (char* const* e = env; e && *e; ++e) {
    block += Widen(*e);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The command interpreter: %ComSpec%, else cmd.exe in the system folder.
std::wstring CommandInterpreter() {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"ComSpec", path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return path;
  n = ::GetSystemDirectoryW(path, MAX_PATH);
  return (n > 0 && n < MAX_PATH ? std::wstring(path) + L"\\" : std::wstring()) + L"cmd.exe";
}

}  // namespace

std::string StartErrorText(int code) {
  return SystemErrorText(static_cast<unsigned long>(code));
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return env;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1)
    if (*e != L'=') env.push_back(Narrow(e));  // not the drives' "=C:=C:\…"
  ::FreeEnvironmentStringsW(block);
  return env;
}

TCheckOutcome RunCheck(const std::string& command, std::chrono::seconds timeout,
                       const std::atomic<bool>& cancel, char* const env[]) {
  TCheckOutcome o;
  o.Timeout = timeout;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    o.Code = static_cast<int>(::GetLastError());
    return o;
  }
  THandle errRead(readEnd), errWrite(writeEnd);
  ::SetHandleInformation(errRead.H, HANDLE_FLAG_INHERIT, 0);
  THandle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr));
  THandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!null.H || !job.H) {
    o.Code = static_cast<int>(::GetLastError());
    return o;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.H, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null.H;
  si.hStdOutput = null.H;
  si.hStdError = errWrite.H;
  const std::wstring shell = CommandInterpreter();
  std::wstring line = L"\"" + shell + L"\" /d /c " + Widen(command);
  std::wstring block = EnvironmentBlock(env);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &si, &pi)) {
    o.Code = static_cast<int>(::GetLastError());
    return o;
  }
  THandle process(pi.hProcess), thread(pi.hThread);
  if (!::AssignProcessToJobObject(job.H, process.H)) {
    o.Code = static_cast<int>(::GetLastError());
    ::TerminateProcess(process.H, 1);
    return o;
  }
  ::ResumeThread(thread.H);
  thread.Close();
  errWrite.Close();  // the check's copy alone keeps the pipe open now

  std::string output;
  bool pipeOpen = true;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pipeOpen) pipeOpen = Drain(errRead.H, output);
    if (::WaitForSingleObject(process.H, 50) == WAIT_OBJECT_0) {
      ::TerminateJobObject(job.H, 1);  // `start /b ping -t …` leaves nothing behind
      break;
    }
    const bool late = Clock::now() >= deadline;
    if (late || cancel) {
      ::TerminateJobObject(job.H, 1);
      ::WaitForSingleObject(process.H, INFINITE);
      o.Kind = late && !cancel ? TCheckOutcome::TimedOut : TCheckOutcome::Cancelled;
      return o;
    }
  }
  if (pipeOpen) Drain(errRead.H, output);
  o.Output = LastOutputLine(output);
  DWORD code = 0;
  ::GetExitCodeProcess(process.H, &code);
  o.Code = static_cast<int>(code);
  o.Kind = code == 0 ? TCheckOutcome::Passed : TCheckOutcome::Failed;
  return o;
}
