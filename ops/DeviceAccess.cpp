// The programs' English for the reasons a port did not open.
#include "DeviceAccess.h"

#include <cerrno>

// Words a failed open at two levels: the bare reason for a failure already sorted into kinds, and
// a whole message that has ExplainOpenFailure sort the errno value and sets that reason behind the
// name of what was being opened.
std::string FailureReasonText(const TOpenFailure& f) {
  switch (f.Kind) {
    case TOpenFailure::Absent:
      return "no device is there (is the board plugged in?)";
    case TOpenFailure::Busy: {
      const std::string who = HoldersText(f.Holders);
      return "the port is in use by another program" + (who.empty() ? "" : " (" + who + ")");
    }
    case TOpenFailure::NotSerial:
      return f.Device + " is not a serial port";
    case TOpenFailure::NoPermission: {
      const std::string text = "permission denied.\n";
      if (f.Group.empty())
        return text +
               "Allow it with a udev rule for the device (MODE or GROUP), e.g. in\n"
               "  /etc/udev/rules.d/60-dovrix.rules";
      // Tested before the usermod advice below: a user already listed in the group gains nothing
      // by being added again, only by a new login.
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

std::string OpenFailureText(const std::string& what, const std::string& device, int err) {
  if (device.empty())
    return "Cannot open " + what + ": no device stands behind it (see 'dovrixctl ports').";
  // Answered here so that the device is not named twice: with what and device both "/dev/ttyS0"
  // the text is "/dev/ttyS0 is not a serial port."
  if (err == ENOTTY)
    return what == device ? device + " is not a serial port."
                          : "Cannot open " + what + ": " + device + " is not a serial port.";
  std::string text = "Cannot open " + what;
  if (device != what) text += " (" + device + ")";
  return text + ": " + FailureReasonText(ExplainOpenFailure(device, err)) + ".";
}
