// Port numbers on Windows: the system's own COM numbers, opened as \\.\COMn, and listed from the
// system's MS-DOS device names.
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "PortNames.h"
#include "WideText.h"

namespace fs = std::filesystem;

std::optional<std::string> TPortMap::DevicePath(int n) const {
  // Windows numbers its ports up to 255; the list shows 1 … MaxPortNumber, but a port given by
  // number opens whenever the system has it.
  if (n < 1 || n > 255) return std::nullopt;
  return "\\\\.\\COM" + std::to_string(n);
}

// The system's list of MS-DOS device names, read whole (the buffer doubled until it fits, up to
// 4 M characters); every name "COM" + a number up to 255 is collected, and 1 … MaxPortNumber are
// listed in ascending order.
TPortListing TPortMap::List() const {
  constexpr DWORD MaxNames = DWORD{1} << 22;
  TPortListing listing;
  std::vector<wchar_t> names;
  for (DWORD size = 5120;; size *= 2) {
    names.assign(size, L'\0');
    ::SetLastError(0);
    const DWORD count = ::QueryDosDeviceW(nullptr, names.data(), size);
    const DWORD err = ::GetLastError();
    if (err == ERROR_INSUFFICIENT_BUFFER && size < MaxNames) continue;
    if (count == 0 || err != 0) {
      // An empty list without an error is no list either.
      listing.Failure = SystemErrorText(err != 0 ? err : ERROR_INVALID_DATA);
      return listing;
    }
    names.resize(count);
    break;
  }

  bool present[256] = {};
  for (size_t at = 0; at < names.size() && names[at] != L'\0';) {
    const std::wstring name(names.data() + at);
    at += name.size() + 1;
    if (name.size() < 4 || name.compare(0, 3, L"COM") != 0) continue;
    // Only a whole decimal number counts; a name such as COMx is no port of this list.
    unsigned long value = 0;
    bool digits = name.size() <= 6;
    for (size_t i = 3; digits && i < name.size(); ++i) {
      digits = name[i] >= L'0' && name[i] <= L'9';
      value = value * 10 + static_cast<unsigned long>(name[i] - L'0');
    }
    if (digits && value <= 255) present[value] = true;
  }
  for (int n = 1; n <= MaxPortNumber; ++n)
    if (present[n]) listing.Ports.push_back({n, *DevicePath(n)});
  return listing;
}

fs::path TPortMap::DefaultConfigDir() {
  if (const wchar_t* appData = ::_wgetenv(L"APPDATA"); appData && *appData)
    return fs::path(appData) / "Dovrix";
  if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && *profile)
    return fs::path(profile) / "AppData" / "Roaming" / "Dovrix";
  return fs::path("Dovrix");
}
