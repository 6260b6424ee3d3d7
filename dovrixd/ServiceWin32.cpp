// dovrixd's Windows service: the control manager's side (install, remove, the dispatcher, the
// control handler and the status reports) and the console's stop keys for a run by hand.
#include "ServiceWin32.h"

#include <memory>
#include <mutex>

#include "WideText.h"

namespace {

std::mutex StatusMutex;
TServiceWin32* Current = nullptr;  // the one running; the callbacks find it here
const TServiceWin32::TBody* ServiceBody = nullptr;
int ServiceCode = 0;

// Set by the keeper's loop when it has ended: a console's close waits for its disarming.
HANDLE Done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

// One argument quoted so that the C runtime's and CommandLineToArgvW's splitting give it back.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      q.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      q.append(backslashes * 2 + 1, L'\\');
    } else {
      q.append(backslashes, L'\\');
    }
    q += arg[i];
  }
  return q + L"\"";
}

std::string Failure(const std::string& what) {
  const DWORD err = ::GetLastError();
  std::string why = what + ": " + SystemErrorText(err);
  if (err == ERROR_ACCESS_DENIED) why += "; run it from an administrator's command prompt";
  return why;
}

// A service control manager or service handle, closed when it goes out of scope.
struct TScHandle {
  SC_HANDLE H;
  explicit TScHandle(SC_HANDLE h) : H(h) {}
  TScHandle(const TScHandle&) = delete;
  TScHandle& operator=(const TScHandle&) = delete;
  ~TScHandle() {
    if (H) ::CloseServiceHandle(H);
  }
};

}  // namespace

TServiceWin32::TServiceWin32()
    : FStop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      FReload(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  FStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  Current = this;
}

TServiceWin32::~TServiceWin32() {
  Current = nullptr;
  ::CloseHandle(FStop);
  ::CloseHandle(FReload);
}

bool TServiceWin32::RunService(const TBody& body, int& code, std::string& why) {
  ServiceBody = &body;
  wchar_t name[] = L"dovrixd";
  SERVICE_TABLE_ENTRYW table[] = {{name, &TServiceWin32::ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    why = SystemErrorText(::GetLastError());
    return false;
  }
  code = ServiceCode;
  return true;
}

void WINAPI TServiceWin32::ServiceMain(DWORD, wchar_t**) {
  TServiceWin32 service;
  service.FStatusHandle = ::RegisterServiceCtrlHandlerExW(Name, &TServiceWin32::Control, &service);
  if (!service.FStatusHandle) return;
  service.Report(SERVICE_START_PENDING);
  ServiceCode = (*ServiceBody)(service);
  service.Stopped(ServiceCode);
}

int TServiceWin32::RunConsole(const TBody& body) {
  TServiceWin32 console;
  ::SetConsoleCtrlHandler(&TServiceWin32::ConsoleControl, TRUE);
  const int code = body(console);
  ::SetEvent(Done);
  return code;
}

BOOL WINAPI TServiceWin32::ConsoleControl(DWORD type) {
  TServiceWin32* self = Current;
  if (!self) return FALSE;
  ::SetEvent(self->FStop);
  // After a close, a log-off or a shutdown the system ends the process once this returns: it
  // waits for the disarming, as long as the system lets it.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    self->FShutdown = type != CTRL_CLOSE_EVENT;
    ::WaitForSingleObject(Done, 20000);
  }
  return TRUE;
}

DWORD WINAPI TServiceWin32::Control(DWORD control, DWORD, void*, void* context) {
  auto* self = static_cast<TServiceWin32*>(context);
  switch (control) {
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
      self->FShutdown = true;
      [[fallthrough]];
    case SERVICE_CONTROL_STOP:
      if (::WaitForSingleObject(self->FStop, 0) != WAIT_OBJECT_0) {
        ::SetEvent(self->FStop);
        self->Stopping();
      }
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      ::SetEvent(self->FReload);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

TServiceWin32::TRequest TServiceWin32::Wait(std::chrono::milliseconds wait) {
  HANDLE events[] = {FStop, FReload};
  const DWORD r = ::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(wait.count()));
  if (r == WAIT_OBJECT_0) return Stop;
  if (r == WAIT_OBJECT_0 + 1) return Reload;
  return None;
}

void TServiceWin32::Report(DWORD state, DWORD exitCode, DWORD specific) {
  if (!FStatusHandle) return;
  std::lock_guard lock(StatusMutex);
  if (FStatus.dwCurrentState == SERVICE_STOPPED && state != SERVICE_STOPPED) return;
  FStatus.dwCheckPoint = state == FStatus.dwCurrentState &&
                                 (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
                             ? FStatus.dwCheckPoint + 1
                             : 0;
  FStatus.dwCurrentState = state;
  FStatus.dwControlsAccepted = state == SERVICE_RUNNING
                                   ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN |
                                         SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE
                                   : 0;
  FStatus.dwWin32ExitCode = exitCode;
  FStatus.dwServiceSpecificExitCode = specific;
  // Pending states call again well within this (every tick of the keeper's loop).
  FStatus.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 5000 : 0;
  ::SetServiceStatus(FStatusHandle, &FStatus);
}

void TServiceWin32::Running() {
  Report(SERVICE_RUNNING);
}

void TServiceWin32::Stopping() {
  Report(SERVICE_STOP_PENDING);
}

void TServiceWin32::Stopped(int code) {
  if (code == 0)
    Report(SERVICE_STOPPED);
  else if (code == UsageCode || code == UnfitCode)
    // The service manager restarts on a Win32 exit code only; the code of its own stays readable
    // (`sc query`: SERVICE_EXIT_CODE) beside a Win32 code of 0.
    Report(SERVICE_STOPPED, NO_ERROR, static_cast<DWORD>(code));
  else
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(code));
}

bool TServiceWin32::Install(const std::vector<std::string>& args, std::chrono::seconds stopTimeout,
                            std::string& why) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    why = Failure("cannot tell where this program is");
    return false;
  }
  std::wstring command = Quoted(self) + L" --service";
  for (const std::string& a : args) command += L" " + Quoted(Widen(a));

  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager.H) {
    why = Failure("cannot open the service control manager");
    return false;
  }
  TScHandle service(::CreateServiceW(
      manager.H, Name, L"Dovrix watchdog keeper", SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
      nullptr, nullptr, nullptr, nullptr));
  if (!service.H) {
    if (::GetLastError() == ERROR_SERVICE_EXISTS)
      why = "the service dovrixd is installed already: remove it first (dovrixd --remove-service)";
    else
      why = Failure("cannot install the service");
    return false;
  }
  wchar_t description[] =
      L"Keeps the Dovrix board's hardware watchdog fed while this computer is healthy; "
      L"disarms it when stopped.";
  SERVICE_DESCRIPTIONW d{description};
  ::ChangeServiceConfig2W(service.H, SERVICE_CONFIG_DESCRIPTION, &d);
  // A shutdown waits for the disarming as long as a stop may take, and a little more.
  SERVICE_PRESHUTDOWN_INFO pre{static_cast<DWORD>((stopTimeout.count() + 10) * 1000)};
  ::ChangeServiceConfig2W(service.H, SERVICE_CONFIG_PRESHUTDOWN_INFO, &pre);
  // A keeper that crashed or ended with an error (a board not there yet at the start, an arming
  // not confirmed) is started again after 2 s, each time; one whose settings are wrong, or whose
  // board has no watchdog, is not (Stopped reports those as a clean stop).
  SC_ACTION restart{SC_ACTION_RESTART, 2000};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 86400;
  failure.cActions = 1;
  failure.lpsaActions = &restart;
  ::ChangeServiceConfig2W(service.H, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
  SERVICE_FAILURE_ACTIONS_FLAG onErrors{TRUE};
  ::ChangeServiceConfig2W(service.H, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrors);
  return true;
}

bool TServiceWin32::Remove(std::chrono::seconds wait, std::string& why) {
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.H) {
    why = Failure("cannot open the service control manager");
    return false;
  }
  TScHandle service(::OpenServiceW(manager.H, Name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.H) {
    if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
      why = "the service dovrixd is not installed";
    else
      why = Failure("cannot open the service dovrixd");
    return false;
  }
  SERVICE_STATUS_PROCESS running{};
  DWORD size = 0;
  SERVICE_STATUS status{};
  if (!::QueryServiceStatusEx(service.H, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&running),
                              sizeof running, &size) ||
      !::QueryServiceStatus(service.H, &status)) {
    why = Failure("cannot ask the service dovrixd for its state");
    return false;
  }
  // The service's process, waited for after its stop: it holds dovrixd.exe open until it has
  // ended, and whoever removes the service (the uninstaller) deletes that file next.
  const std::unique_ptr<void, decltype(&::CloseHandle)> process(
      running.dwProcessId != 0 ? ::OpenProcess(SYNCHRONIZE, FALSE, running.dwProcessId) : nullptr,
      &::CloseHandle);
  const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(wait.count()) * 1000;
  if (status.dwCurrentState != SERVICE_STOPPED) {
    // Stopping disarms the board: the stop waits for it, for as long as the service says it
    // makes progress, up to wait.
    if (status.dwCurrentState != SERVICE_STOP_PENDING &&
        !::ControlService(service.H, SERVICE_CONTROL_STOP, &status) &&
        ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
      why = Failure("cannot stop the service dovrixd");
      return false;
    }
    while (::QueryServiceStatus(service.H, &status) && status.dwCurrentState != SERVICE_STOPPED) {
      if (::GetTickCount64() >= until) {
        why = "the service dovrixd did not stop within " + std::to_string(wait.count()) +
              " s; it was not removed";
        return false;
      }
      ::Sleep(200);
    }
  }
  if (process) {
    const ULONGLONG now = ::GetTickCount64();
    ::WaitForSingleObject(process.get(), now < until ? static_cast<DWORD>(until - now) : 0);
  }
  if (!::DeleteService(service.H)) {
    why = Failure("cannot remove the service dovrixd");
    return false;
  }
  return true;
}
