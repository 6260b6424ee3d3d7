// Sends one control code to a service and prints the service manager's answer, as `sc control`
// does on Windows (Wine's sc has no such command): service_control NAME CODE. Exit code 0 when
// the service took the control, else the system's error code. service_control NAME query prints
// the controls the service takes now (Wine's `sc query` does not show them).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: service_control NAME CODE\n");
    return 2;
  }
  SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? ::OpenServiceA(manager, argv[1], SERVICE_ALL_ACCESS) : nullptr;
  SERVICE_STATUS status{};
  if (std::strcmp(argv[2], "query") == 0) {
    if (!service || !::QueryServiceStatus(service, &status))
      return static_cast<int>(::GetLastError());
    const struct {
      DWORD Flag;
      const char* Name;
    } controls[] = {{SERVICE_ACCEPT_STOP, "stop"},
                    {SERVICE_ACCEPT_SHUTDOWN, "shutdown"},
                    {SERVICE_ACCEPT_PARAMCHANGE, "paramchange"},
                    {SERVICE_ACCEPT_PRESHUTDOWN, "preshutdown"}};
    std::printf("state %lu, takes", static_cast<unsigned long>(status.dwCurrentState));
    for (const auto& c : controls)
      if (status.dwControlsAccepted & c.Flag) std::printf(" %s", c.Name);
    std::printf("\n");
    return 0;
  }
  const DWORD code = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0));
  const bool done = service && ::ControlService(service, code, &status);
  const DWORD error = done ? 0 : ::GetLastError();
  std::printf("control %lu: %s (%lu), state %lu\n", static_cast<unsigned long>(code),
              done ? "taken" : "refused", static_cast<unsigned long>(error),
              static_cast<unsigned long>(status.dwCurrentState));
  if (service) ::CloseServiceHandle(service);
  if (manager) ::CloseServiceHandle(manager);
  return static_cast<int>(error);
}
