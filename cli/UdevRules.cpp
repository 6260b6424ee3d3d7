// The udev rules that name Dovrix boards /dev/dovrix/<name>, written from what the probe found.
#include "UdevRules.h"

#include <filesystem>
#include <iostream>
#include <ostream>
#include <set>

#include "CtlCommands.h"
#include "CtlWords.h"

namespace fs = std::filesystem;

namespace {

// A value udev takes between double quotes as it stands: printable ASCII, no quote, no backslash.
bool Quotable(const std::string& v) {
  // An empty value is refused so that a USB device without a serial number falls through to the
  // next key in UdevRuleOf instead of matching on an empty serial.
  if (v.empty()) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  return true;
}

// Text for a comment line: a control character (a line break would end the comment) becomes '?'.
std::string OneLine(std::string s) {
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, count as
  // below 0x20 and turn into '?'.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string UdevNameOf(const std::string& boardName) {
  std::string name;
  // Each run of other characters becomes one dash, and none is put at the front: "Dovrix  SIM #2"
  // gives dovrix-sim-2. The result needs no quoting in a rule or a path.
  for (char c : Lower(boardName)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep)
      name += c;
    else if (!name.empty() && name.back() != '-')
      name += '-';
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name.empty() ? "board" : name;
}

std::string UdevRuleOf(const TProbeResult& r, const std::string& name) {
  std::string comment = "# Dovrix board \"" + OneLine(r.Info.Info) + "\" on " + r.Name + " (" +
                        OneLine(r.Device) + "): /dev/dovrix/" + name;
  std::string key;
  const TUsbDevice& usb = r.Usb;
  if (usb.Known() && Quotable(usb.Vendor) && Quotable(usb.Product) && Quotable(usb.Serial)) {
    // ATTRS looks through the tty's parent devices, and udev wants all of a rule's ATTRS to match
    // on the same parent. The three values fit because UsbDeviceOf reads them from one folder.
    key = "ATTRS{idVendor}==\"" + usb.Vendor + "\", ATTRS{idProduct}==\"" + usb.Product +
          "\", ATTRS{serial}==\"" + usb.Serial + "\"";
  } else if (!r.BusPath.empty() && Quotable(fs::path(r.BusPath).filename().string())) {
    // In udev's syntax == tests and += adds: this matches a link that an earlier rule has already
    // given the device, while the SYMLINK+= below adds the new one.
    key = "SYMLINK==\"serial/by-path/" + fs::path(r.BusPath).filename().string() + "\"";
    comment += "\n# No USB serial number: keyed on the USB port it is plugged into.";
  } else {
    std::error_code ec;
    // DEVNAME holds the device node itself, not a link to it, so the path is resolved first;
    // r.Device stands in when that fails.
    const std::string node = fs::canonical(r.Device, ec).string();
    key = "ENV{DEVNAME}==\"" + (ec || !Quotable(node) ? r.Device : node) + "\"";
    comment +=
        "\n# No USB serial number or bus path: keyed on the device's path, which may change.";
  }
  return comment + "\nSUBSYSTEM==\"tty\", " + key + ", SYMLINK+=\"dovrix/" + name +
         "\", TAG+=\"uaccess\", GROUP=\"dialout\", MODE=\"0660\", "
         "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
}

int PrintUdevRules(std::ostream& out, const std::vector<TProbeResult>& results) {
  std::set<std::string> taken;
  int count = 0;
  for (const TProbeResult& r : results) {
    if (r.State != TProbeResult::Board) continue;
    std::string name = UdevNameOf(r.Info.Info);
    // The first board keeps the plain name and later ones get their port's: two boards called
    // Dovrix-SIM on COM3 and COM4 become dovrix-sim and dovrix-sim-com4. Which one stays plain
    // depends on the order of results.
    if (!taken.insert(name).second) {
      name += '-';
      name += Lower(r.Name);
      taken.insert(name);
    }
    out << (count++ ? "\n" : "") << UdevRuleOf(r, name);
  }
  return count;
}

int RunUdevProbe(const TPortMap& map) {
  const TPortListing listing = map.List();
  if (listing.Failure)  // the system's device list could not be read
    return ReportFailure(std::cerr, false, exNoPort,
                         "Cannot list the COM ports: " + *listing.Failure);
  const std::vector<TProbeResult> results = ProbePorts(listing.Ports, {});
  // With no rule printed, standard output stays empty and the message goes to standard error, so
  // output redirected into a rules file never contains it.
  if (PrintUdevRules(std::cout, results) > 0) return exDone;
  std::cerr << "No Dovrix board answers on any free port ('dovrixctl ports --probe' tells why).\n";
  return exBoard;
}
