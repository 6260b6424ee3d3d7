// The reasons for a failed open that every system shares: the errno value sorted into kinds.
#include "PortAccess.h"

#include <cerrno>
#include <cstring>

// The system-specific parts, in PortAccessPosix.cpp / PortAccessWin32.cpp.
void ExplainPermission(const std::string& device, TOpenFailure& f);

// Sorts the errno value of a failed open into kinds, asking the system for more only where that
// helps: the holders of a busy port, the group of a forbidden one.
TOpenFailure ExplainOpenFailure(const std::string& device, int err) {
  TOpenFailure f;
  f.Device = device;
  // strerror(0) also returns a text, so without an error the field is left empty.
  f.SystemText = err ? std::strerror(err) : "";
  // Without a device name the kind is Absent whatever err says.
  if (device.empty()) {
    f.Kind = TOpenFailure::Absent;
    return f;
  }
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      f.Kind = TOpenFailure::Absent;
      break;
    case EBUSY:
      f.Kind = TOpenFailure::Busy;
      f.Holders = PortHolders(device);
      break;
    case EACCES:
    case EPERM:
      f.Kind = TOpenFailure::NoPermission;
      ExplainPermission(device, f);
      break;
    case ENOTTY:
      f.Kind = TOpenFailure::NotSerial;
      break;
    default:
      f.Kind = TOpenFailure::Other;
      break;
  }
  return f;
}

std::string HoldersText(const std::vector<TPortHolder>& holders) {
  std::string text;
  for (const TPortHolder& h : holders) {
    if (!text.empty()) text += ", ";
    const std::string pid = "pid " + std::to_string(h.Pid);
    // Holders "term" with pid 812 and a nameless 900 give "term (pid 812), pid 900".
    text += h.Name.empty() ? pid : h.Name + " (" + pid + ")";
  }
  return text;
}
