// On Windows a COM port is refused while another program holds it, and the system does not say
// which, nor are there rights to grant. The one holder this program can know of is the keeper
// service dovrixd: it is named when it runs and its command line or settings file give it the
// port asked for.
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "Decimal.h"
#include "PortAccess.h"
#include "WideText.h"

namespace {

constexpr wchar_t KeeperService[] = L"dovrixd";

// A COM number, 1 to 255; nothing for other text.
std::optional<long> NumberOf(const std::string& text) {
  const std::optional<long long> n = ParseDecimal(text, 1, 255);
  return n ? std::optional<long>(static_cast<long>(*n)) : std::nullopt;
}

// The COM number of "\\.\COMn" or "COMn"; nothing for another name.
std::optional<long> ComNumberOf(std::string name) {
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0) return std::nullopt;
  return NumberOf(name.substr(3));
}

// The value of `key = value` of an INI line, or nothing for another key.
std::optional<std::string> ValueOf(const std::string& line, const std::string& key) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  const auto trim = [](const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    return a == std::string::npos ? std::string()
                                  : s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
  };
  if (trim(line.substr(0, eq)) != key) return std::nullopt;
  return trim(line.substr(eq + 1));
}

// The keeper's port as its settings file gives it (`port` or `device`, the last one in force);
// nothing when the file names none. A file in UTF-16 names none here.
std::optional<long> PortOfSettings(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::optional<long> port;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (auto v = ValueOf(line, "port"))
      port = NumberOf(*v);
    else if (auto d = ValueOf(line, "device"))
      port = ComNumberOf(*d);
  }
  return port;
}

std::filesystem::path DefaultSettings() {
  wchar_t* path = nullptr;
  std::filesystem::path file;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
    file = std::filesystem::path(path) / "Dovrix" / "dovrixd.conf";
  ::CoTaskMemFree(path);
  return file;
}

// The port a keeper started with this command line keeps: its --port or --device, else its
// settings file's (--config, else the data folder's), else COM1.
long PortOfKeeper(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(commandLine.c_str(), &count);
  std::optional<long> port;
  std::filesystem::path settings = DefaultSettings();
  for (int i = 1; argv && i < count; ++i) {
    std::string a = Narrow(argv[i]);
    std::optional<std::string> value;
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    if (a != "--port" && a != "--device" && a != "--config") continue;
    if (!value && i + 1 < count) value = Narrow(argv[++i]);
    if (!value) break;
    if (a == "--port")
      port = NumberOf(*value);
    else if (a == "--device")
      port = ComNumberOf(*value);
    else
      settings = std::filesystem::path(Widen(*value));
  }
  if (argv) ::LocalFree(argv);
  if (port) return *port;
  return PortOfSettings(settings).value_or(1);
}

// The keeper service's process when it runs (or starts or stops) on this COM number.
std::optional<TPortHolder> KeeperServiceOn(long number) {
  std::optional<TPortHolder> holder;
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager ? ::OpenServiceW(manager, KeeperService, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)
              : nullptr;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (service &&
      ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &needed) &&
      status.dwCurrentState != SERVICE_STOPPED && status.dwProcessId != 0) {
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    std::string config(needed, '\0');
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data());
    if (needed > 0 && ::QueryServiceConfigW(service, c, needed, &needed) && c->lpBinaryPathName &&
        PortOfKeeper(c->lpBinaryPathName) == number)
      holder = TPortHolder{static_cast<long>(status.dwProcessId), "dovrixd"};
  }
  if (service) ::CloseServiceHandle(service);
  if (manager) ::CloseServiceHandle(manager);
  return holder;
}

}  // namespace

void ExplainPermission(const std::string&, TOpenFailure&) {}

std::vector<TPortHolder> PortHolders(const std::string& device) {
  const std::optional<long> number = ComNumberOf(device);
  if (!number) return {};
  if (auto keeper = KeeperServiceOn(*number)) return {*keeper};
  return {};
}
