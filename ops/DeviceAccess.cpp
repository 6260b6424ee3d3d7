// The programs' English for the reasons a port did not open.
#include "DeviceAccess.h"

#include <cerrno>

// Words the failure from the device, holders and group exactly as they stand in f; OpenFailureText
// passes them through ShapedFailure first and adds the closing full stop itself.
std::string FailureReasonText(const TOpenFailure& f) {
  switch (f.Kind) {
    case TOpenFailure::Absent:
      return "no device is there (is the board plugged in?)";
    case TOpenFailure::Busy: {
      // The holders' text may be empty, and then the brackets are left out with it.
      const std::string who = HoldersText(f.Holders);
      return "the port is in use by another program" + (who.empty() ? "" : " (" + who + ")");
    }
    case TOpenFailure::NotSerial:
      return f.Device + " is not a serial port";
    case TOpenFailure::NoPermission: {
      const std::string text = "permission denied.\n";
      // Without a group that would help, the advice turns to a udev rule.
      if (f.Group.empty())
        return text +
               "Allow it with a udev rule for the device (MODE or GROUP), e.g. in\n"
               "  /etc/udev/rules.d/60-dovrix.rules";
      if (f.InGroupAlready)
        return text + "You are in the group '" + f.Group +
               "' that may open it, but not in this login yet: log in again";
      return text + "Add yourself to the group '" + f.Group +
             "' that may open it:\n  sudo usermod -aG " + f.Group + " $USER\nand log in again";
    }
    case TOpenFailure::Other:
      break;
  }
  return f.SystemText;
}

// Works on its own copy, so the caller's failure keeps its raw values. Kind, the pids and
// SystemText pass through unchanged, and a null shape returns everything as it came.
TOpenFailure ShapedFailure(TOpenFailure f, TOutsideShape shape) {
  if (!shape) return f;
  f.Device = shape(f.Device);
  f.Group = shape(f.Group);
  for (TPortHolder& h : f.Holders) h.Name = shape(h.Name);
  return f;
}

std::string OpenFailureText(const std::string& whatGiven, const std::string& device, int err,
                            TOutsideShape shape) {
  const std::string what = shape ? shape(whatGiven) : whatGiven;
  if (device.empty())
    return "Cannot open " + what + ": no device stands behind it (see 'dovrixctl ports').";
  // The failure is explained by the device as it is; only its words are shaped.
  const std::string shown = shape ? shape(device) : device;
  // ENOTTY is answered here without ExplainOpenFailure. The unshaped strings are compared, so a
  // user who gave the device path itself does not read it twice.
  if (err == ENOTTY)
    return whatGiven == device ? shown + " is not a serial port."
                               : "Cannot open " + what + ": " + shown + " is not a serial port.";
  std::string text = "Cannot open " + what;
  if (device != whatGiven) text += " (" + shown + ")";
  return text + ": " + FailureReasonText(ShapedFailure(ExplainOpenFailure(device, err), shape)) +
         ".";
}
