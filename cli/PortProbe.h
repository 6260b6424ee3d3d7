// `dovrixctl ports --probe`: every COM port present is asked for the board's description, briefly,
// unless another program holds it (checked before the port is opened, so a line in use is never
// touched). Tells per port whether a Dovrix board answers, its name, relays and inputs, and the
// stable /dev/serial/by-id path that leads to its device, if one does, and what udev knows it by
// (UdevRules.h writes the rules from that).
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "Description.h"
#include "PortAccess.h"
#include "PortNames.h"

// A USB device as sysfs tells it: vendor and product ids (four hex digits each) and the serial
// number, empty when the device has none.
struct TUsbDevice {
  std::string Vendor;
  std::string Product;
  std::string Serial;
  bool Known() const { return !Vendor.empty() && !Product.empty(); }
};

struct TProbeResult {
  enum TState {
    Board,      // a Dovrix board answered with its description: Info
    Silent,     // opened, no description came back within the bound
    Held,       // another program holds the port (Holders: which, where the system tells)
    NotOpened,  // the port did not open: Why
  };
  std::string Name;    // COMn
  std::string Device;  // the device behind it
  std::string StablePath;
  std::string BusPath;  // the /dev/serial/by-path entry that leads to it, or empty
  TUsbDevice Usb;       // the USB device it belongs to, when it is a USB one
  TState State = Silent;
  TBoardInfo Info;
  std::vector<TPortHolder> Holders;
  TOpenFailure Failure;  // NotOpened: why, as the system tells it
  std::string Why;       // NotOpened: the reason in words
};

struct TProbeOptions {
  // How long a port may take to answer the description request.
  std::chrono::milliseconds Bound{400};
  // Where the system keeps the stable names of serial devices.
  std::filesystem::path ById{"/dev/serial/by-id"};
  std::filesystem::path ByPath{"/dev/serial/by-path"};
  // Where the kernel's device tree is mounted.
  std::filesystem::path Sys{"/sys"};
};

// Probes one port (its COM number and the device the number leads to).
TProbeResult ProbePort(const TPortEntry& port, const TProbeOptions& options);
// Probes every port of the list (the map's List), in its order.
std::vector<TProbeResult> ProbePorts(const std::vector<TPortEntry>& ports,
                                     const TProbeOptions& options);

// The entry of byId that leads to the same device, or empty.
std::string StablePathOf(const std::string& device, const std::filesystem::path& byId);

// The USB device that serial device (any path leading to it) belongs to, from sys; not Known()
// for a device on no USB bus (a built-in UART, a pseudo-terminal).
TUsbDevice UsbDeviceOf(const std::string& device, const std::filesystem::path& sys);

// One line per port, tab-separated: name, device, what answered, and the stable path when there
// is one, what came from the system and the board escaped (ShownText); or with json one object
// {"ports": [...]}.
void PrintProbe(std::ostream& out, const std::vector<TProbeResult>& results, bool json);

// `dovrixctl ports --probe [--json]`: probes and prints; returns the exit code.
int RunPortProbe(const TPortMap& map, bool json);
