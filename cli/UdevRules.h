// `dovrixctl ports --probe --udev`: for each board the probe finds, a udev rule that names it
// /dev/dovrix/<name>, lets the seat's user and the group dialout open it and keeps ModemManager
// off it. The rules go into /etc/udev/rules.d/61-dovrix-boards.rules (before the package's
// 69-dovrix.rules, after 60-serial.rules, which makes the by-path links).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "PortNames.h"
#include "PortProbe.h"

// The name a board goes by under /dev/dovrix/: its own name in lower case, letters, digits and
// dashes ("Dovrix-SIM" is dovrix-sim), "board" when nothing of it is left.
std::string UdevNameOf(const std::string& boardName);

// The udev rule giving board r the link /dev/dovrix/<name>, access for the seat's user and the
// group dialout, and no ModemManager: keyed on the USB device's serial number, else on its
// /dev/serial/by-path link, else (a pseudo-terminal, a built-in UART) on the device's path. A
// comment line before it says which board it is and, for a key that may change, so.
std::string UdevRuleOf(const TProbeResult& r, const std::string& name);

// The rules of every board among results, each named after the board (a name taken already gets
// the COM number after it); returns how many.
int PrintUdevRules(std::ostream& out, const std::vector<TProbeResult>& results);

// `dovrixctl ports --probe --udev`: probes and prints the boards' rules; exit 1 when no board
// answers.
int RunUdevProbe(const TPortMap& map);
