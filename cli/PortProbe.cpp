// Probing the COM ports for Dovrix boards: one description request per free port, bounded in time.
#include "PortProbe.h"

#include <fstream>
#include <iostream>
#include <ostream>
#include <system_error>

#include "CommandSet.h"
#include "CtlCommands.h"
#include "CtlWords.h"
#include "Device.h"
#include "DeviceAccess.h"
#include "Json.h"
#include "OutsideText.h"

namespace fs = std::filesystem;

// Both sides are compared as canonical paths, so it does not matter which link the caller names
// the device by. A device that cannot be resolved gives an empty string.
std::string StablePathOf(const std::string& device, const fs::path& byId) {
  std::error_code ec;
  const fs::path target = fs::canonical(device, ec);
  if (ec) return {};
  // With an error code passed in, a missing folder yields the end iterator instead of throwing, so
  // a system without these links simply returns empty.
  for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec)) {
    // A link has its own error code: a dangling one is passed over, where setting ec would end the
    // walk before the right entry was reached.
    std::error_code linkEc;
    if (fs::canonical(it->path(), linkEc) == target && !linkEc) return it->path().string();
  }
  return {};
}

namespace {

// The first line of a sysfs attribute file, or empty.
std::string Attribute(const fs::path& file) {
  // A file that cannot be opened leaves the line empty, which is how a device without a serial
  // attribute ends up with an empty Serial.
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

TUsbDevice UsbDeviceOf(const std::string& device, const fs::path& sys) {
  std::error_code ec;
  const fs::path node = fs::canonical(device, ec);
  if (ec) return {};
  // The kernel's name of the device: its path under /dev, a '/' written '!' (pts/3 is pts!3).
  std::string kernel = node.lexically_relative("/dev").string();
  // A node outside /dev comes out relative with leading dots (/tmp/x is ../tmp/x), which is no
  // kernel name; its bare file name is tried instead.
  if (kernel.empty() || kernel.rfind("..", 0) == 0) kernel = node.filename().string();
  for (char& c : kernel)
    if (c == '/') c = '!';
  // Resolving the link lands in the real device tree, where parent_path climbs from child to
  // parent device; along the unresolved class path it would not. A tty without a device entry
  // fails here and is reported as no USB device.
  fs::path dir = fs::canonical(sys / "class" / "tty" / kernel / "device", ec);
  if (ec) return {};
  // The top is made canonical too, as dir already is; otherwise the comparison that stops the
  // climb could miss it.
  const fs::path top = fs::canonical(sys, ec);
  if (ec) return {};
  // Up from the tty's interface to the first folder with USB ids: the USB device.
  for (; dir.has_relative_path() && dir != top && dir != dir.parent_path();
       dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec))
      return {Attribute(dir / "idVendor"), Attribute(dir / "idProduct"), Attribute(dir / "serial")};
  }
  return {};
}

// The state starts as Silent and is changed only when something else is learned. The paths, USB
// ids and holders are collected before the port is opened, so a held or refused port still reports
// them.
TProbeResult ProbePort(const TPortEntry& port, const TProbeOptions& options) {
  const std::string& device = port.Device;
  TProbeResult r;
  r.Name = port.Name();
  r.Device = device;
  r.StablePath = StablePathOf(device, options.ById);
  r.BusPath = StablePathOf(device, options.ByPath);
  r.Usb = UsbDeviceOf(device, options.Sys);
  r.Holders = PortHolders(device);
  if (!r.Holders.empty()) {
    r.State = TProbeResult::Held;
    return r;
  }
  TDovrix board(device);
  if (board.Error() != errNoError) {
    const TOpenFailure why = ExplainOpenFailure(device, board.OpenErrno());
    // A port can turn out busy although no holder was found above, for instance when a program
    // takes it between the check and the open. It then counts as Held, with the holders the
    // failure names.
    r.State = why.Kind == TOpenFailure::Busy ? TProbeResult::Held : TProbeResult::NotOpened;
    r.Holders = why.Holders;
    // The failure is kept whole next to its wording: the text output escapes its parts before
    // wording them, while JSON prints Why and escapes it itself.
    r.Failure = why;
    r.Why = FailureReasonText(why);
    return r;
  }
  const TExchangeResult answer = board.Exchange(cmdGetInfo, {}, options.Bound);
  // No usable answer leaves the state at Silent.
  if (!answer.Ok()) return r;
  DecodeDescription(answer.Data, r.Info);
  r.State = TProbeResult::Board;
  return r;
}

// The ports are probed one after another, so silent ones add up: five of them at the default bound
// of 400 ms take about two seconds.
std::vector<TProbeResult> ProbePorts(const std::vector<TPortEntry>& ports,
                                     const TProbeOptions& options) {
  std::vector<TProbeResult> results;
  for (const TPortEntry& p : ports) results.push_back(ProbePort(p, options));
  return results;
}

namespace {

std::string Plural(int n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string StateText(const TProbeResult& r) {
  switch (r.State) {
    case TProbeResult::Board:
      return "Dovrix board \"" + ShownText(r.Info.Info) +
             "\": " + Plural(r.Info.RelaysCount, "relay") + ", " +
             Plural(r.Info.InputsCount, "input");
    case TProbeResult::Silent:
      return "no Dovrix board answers";
    case TProbeResult::Held: {
      // The holders may be unknown; the parentheses are then left out.
      const std::string who = ShownText(HoldersText(r.Holders));
      return "in use by another program" + (who.empty() ? "" : " (" + who + ")") + ", not probed";
    }
    case TProbeResult::NotOpened:
      break;
  }
  // The reason may run over several lines (what to do about a permission); the first says it.
  const std::string why = FailureReasonText(ShapedFailure(r.Failure, ShownText));
  // For a reason of one line find returns npos, and substr then keeps the whole text.
  return "not opened: " + why.substr(0, why.find('\n'));
}

std::string JsonOf(const TProbeResult& r) {
  // Indexed by TState, so the words must stay in the order of the enumerators: Held is 2 and gives
  // "held".
  static const char* const states[] = {"board", "silent", "held", "failed"};
  TJson o;
  o.Str("name", r.Name).Str("device", r.Device);
  // "stable" and "board" are present for every port, null when there is nothing to tell; "holders"
  // and "error" appear only with the states they belong to.
  if (r.StablePath.empty())
    o.Null("stable");
  else
    o.Str("stable", r.StablePath);
  o.Str("probe", states[r.State]);
  if (r.State == TProbeResult::Board)
    o.Raw("board", TJson()
                       .Str("name", r.Info.Info)
                       .Num("relays", r.Info.RelaysCount)
                       .Num("inputs", r.Info.InputsCount)
                       .Text());
  else
    o.Null("board");
  if (r.State == TProbeResult::Held) {
    // The array is joined by hand from finished objects, and with no known holder it comes out as
    // [].
    std::string holders;
    for (const TPortHolder& h : r.Holders)
      holders +=
          (holders.empty() ? "" : ", ") + TJson().Num("pid", h.Pid).Str("name", h.Name).Text();
    o.Raw("holders", "[" + holders + "]");
  }
  if (r.State == TProbeResult::NotOpened) o.Str("error", r.Why);
  return o.Text();
}

}  // namespace

void PrintProbe(std::ostream& out, const std::vector<TProbeResult>& results, bool json) {
  if (json) {
    // An empty list still prints a complete object, {"ports": []}; the sentence about no ports
    // belongs to the text form alone.
    out << "{\"ports\": [";
    for (size_t i = 0; i < results.size(); ++i) out << (i ? ", " : "") << JsonOf(results[i]);
    out << "]}\n";
    return;
  }
  if (results.empty()) out << "No COM ports found.\n";
  for (const TProbeResult& r : results) {
    out << r.Name << "\t" << ShownText(r.Device) << "\t" << StateText(r);
    // The fourth column is left out, not printed empty, so a reader splitting at tabs must expect
    // three or four fields.
    if (!r.StablePath.empty()) out << "\t" << ShownText(r.StablePath);
    out << "\n";
  }
}

int RunPortProbe(const TPortMap& map, bool json) {
  const TPortListing listing = map.List();
  // A list that could not be read is an error, unlike an empty list, which prints normally and
  // returns exDone. The text is escaped only for plain output, as JSON does its own escaping.
  if (listing.Failure)  // the system's device list could not be read
    return ReportFailure(
        std::cerr, json, exNoPort,
        "Cannot list the COM ports: " + (json ? *listing.Failure : ShownText(*listing.Failure)));
  PrintProbe(std::cout, ProbePorts(listing.Ports, {}), json);
  return exDone;
}
