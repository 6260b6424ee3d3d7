// Port numbers on Windows: the system's own COM numbers, opened as \\.\COMn.
#include <cstdlib>

#include "PortNames.h"

namespace fs = std::filesystem;

std::optional<std::string> TPortMap::DevicePath(int n) const {
  // Windows numbers its ports up to 255; the list shows 1 … MaxPortNumber, but a port given by
  // number opens whenever the system has it.
  if (n < 1 || n > 255) return std::nullopt;
  return "\\\\.\\COM" + std::to_string(n);
}

fs::path TPortMap::DefaultConfigDir() {
  if (const wchar_t* appData = ::_wgetenv(L"APPDATA"); appData && *appData)
    return fs::path(appData) / "Dovrix";
  if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && *profile)
    return fs::path(profile) / "AppData" / "Roaming" / "Dovrix";
  return fs::path("Dovrix");
}
