// Why a serial port could not be opened, told apart so that a user can act on it: nothing stands
// behind the port, another program holds it (which one, where the system can tell), or this user
// may not open it (and whether joining the device's group would help). The front ends word it in
// their own language; nothing here is text for the user but the system's own names.
#pragma once

#include <string>
#include <vector>

// A process that has a device open.
struct TPortHolder {
  long Pid = 0;
  std::string Name;  // the program's name as the system reports it; may be empty
};

struct TOpenFailure {
  enum TKind {
    Absent,        // the number leads to no device, or the device is gone
    Busy,          // another program (or another copy of this one) holds the port
    NoPermission,  // this user may not open the device
    NotSerial,     // the device is no serial port
    Other,         // any other reason: SystemText
  };
  TKind Kind = Other;
  std::string Device;                // the device tried; empty when the number led nowhere
  std::vector<TPortHolder> Holders;  // Busy: who holds it, where the system can tell
  std::string Group;  // NoPermission: the group whose members may open it; empty when joining
                      // a group would not help (the device is root's, or its group has no rights)
  bool InGroupAlready = false;  // NoPermission: the user is a member, but not in this login yet
  std::string SystemText;       // the system's own text for the error
};

// The reason for a failed open of `device` (empty: the number resolved to nothing) with the
// errno value the port reported.
TOpenFailure ExplainOpenFailure(const std::string& device, int err);

// The processes that have the device open, or that hold its lock file (/var/lock/LCK..name), as far
// as this user may see them; empty where the system cannot tell. This process counts too.
std::vector<TPortHolder> PortHolders(const std::string& device);

// "name (pid N)" for each holder, joined by ", ".
std::string HoldersText(const std::vector<TPortHolder>& holders);
