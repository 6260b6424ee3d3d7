// dovrixctl: the Dovrix board from the command line, through the same board session as the
// window. No GUI; English messages; exit codes 0 done, 1 board, 2 usage, 3 port. The whole command
// line is checked before any port is opened.
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CaptureCommand.h"
#include "ConsoleCodePage.h"
#include "CtlCommands.h"
#include "CtlParse.h"
#include "CtlWords.h"
#include "Decimal.h"
#include "DeviceAccess.h"
#include "NamesFile.h"
#include "OutsideText.h"
#include "PortProbe.h"
#include "StdStreams.h"
#include "StopRequest.h"
#include "TxRx.h"
#include "UdevRules.h"

namespace {

const char* const HelpText =
    R"(Usage: dovrixctl [--port N | --device PATH] [--config-dir DIR] [--names FILE] [--json] COMMAND
       dovrixctl help | --help | --version

Port: --port N opens COMn as the Dovrix panel numbers it (default: 1); --device opens a device
path directly. --config-dir is the panel's config folder (its ports/ pins COM numbers;
default $XDG_CONFIG_HOME/Dovrix or ~/.config/Dovrix). On Windows the ports are the system's own
COM ports and --config-dir has no part.

--names FILE: the relays and inputs named in the text as dovrixd's settings file names them
(its relay-N-name and input-N-name lines, e.g. --names /etc/dovrix/dovrixd.conf), as in the
line relay 3 on (Pump) of 'relays'.

--json: the result as one JSON object on standard output, a failure as one on standard error
({"error": TEXT, "exit": CODE}). Every command but 'wdt keepalive' takes it; 'watch' writes
one object per line.

Commands:
  ports                          COM numbers present and the device behind each
  ports --probe                  ask each free port whether a Dovrix board answers: its name,
                                 relays, inputs and stable /dev/serial/by-id path
  ports --probe --udev           a udev rule for each board found, naming it /dev/dovrix/<name>
  info                           counts, name, clock, watchdog, temperatures, channels
  relays | inputs                the states
  relay N on|off|toggle          switch one relay (the others keep their states)
  relay N pulse [--ms 1500]      invert one relay, and back after the pulse
  relay all off                  every relay off but an armed watchdog's
  wdt arm --period S --relay N [--mode reset|load]
                                 arm the watchdog (period 0 disarms it)
  wdt disarm [--relay N] [--mode reset|load]
                                 disarm it (relay: the one the board reports)
  wdt reset | wdt status
  wdt keepalive [--period S] [--relay N] [--mode reset|load]
                                 restart the count every 300 ms until Ctrl-C, and arm the
                                 watchdog again should the board report it otherwise: as
                                 given, else as the board reported it at the start (the
                                 board does not report its mode: reset unless given); a
                                 disarmed watchdog is armed first if both --period and
                                 --relay are given, else refused
  clock | clock sync             read the board's clock, or set it to this PC's local time
  watch [--interval S] [--count N] [--csv]
                                 a line per poll (every S seconds, default 1): the local time,
                                 relays, inputs, temperatures and the watchdog's count, as
                                 text, CSV (a header line first) or with --json one object a
                                 line; until Ctrl-C, or N lines
  com CH read|read-clear|clear|rate [BAUD]|write HEX
  capture [--seconds S] [--out FILE]
                                 record every request and answer of a poll of the board (its
                                 description, relays, inputs, clock, channels) for S seconds
                                 (default 10), raw and timed, as JSON lines to FILE or standard
                                 output, for a report or for 'dovrix-sim --replay'. It only
                                 reads: nothing is switched, armed, restarted or set, so a live
                                 server's board is safe to capture

Exit codes: 0 done, 1 the board did not answer, confirm or allow it, 2 usage, 3 port not opened.
)";

// The command line apart from the command's own words.
struct TCommandLine {
  std::string Device;
  long Port = 1;
  bool PortGiven = false;
  bool Json = false;
  bool Help = false;
  bool Version = false;
  std::filesystem::path ConfigDir = TPortMap::DefaultConfigDir();
  std::filesystem::path Names;  // --names: empty, none
  std::vector<std::string> Command;
};

// Global options come before the command; --json, --help and --version anywhere. False with the
// reason for a wrong one.
bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& line,
                      std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      line.Help = true;
    } else if (a == "-V" || a == "--version") {
      line.Version = true;
    } else if (a == "--json") {
      line.Json = true;
    } else if (!line.Command.empty()) {
      line.Command.push_back(a);
    } else if (a == "--port" || a == "--device" || a == "--config-dir" || a == "--names") {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      const std::string& v = args[++i];
      if (a == "--device") {
        line.Device = v;
      } else if (a == "--config-dir") {
        line.ConfigDir = v;
      } else if (a == "--names") {
        line.Names = v;
      } else {
        const auto port = ParseDecimal(v, 1, TPortMap::MaxPortNumber);
        if (!port) {
          error = "--port takes a COM number from 1 to 127";
          return false;
        }
        line.Port = *port;
        line.PortGiven = true;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      line.Command.push_back(a);
    }
  }
  if (line.PortGiven && !line.Device.empty()) {
    error = "--port and --device name the board twice; give one of them";
    return false;
  }
  if (!line.Help && !line.Version && line.Command.empty()) {
    error = "no command given";
    return false;
  }
  return true;
}

int Usage(bool json, const std::string& text) {
  if (json) return ReportFailure(std::cerr, true, exUsage, text);
  // The words come from the command line: a control character in it is shown, not sent.
  std::cerr << "dovrixctl: " << ShownText(text) << "\nTry 'dovrixctl --help'.\n";
  return exUsage;
}

int ListPorts(const TPortMap& map, bool json) {
  const TPortListing listing = map.List();
  if (listing.Failure)  // the system's device list could not be read
    return ReportFailure(
        std::cerr, json, exNoPort,
        "Cannot list the COM ports: " + (json ? *listing.Failure : ShownText(*listing.Failure)));
  const std::vector<TPortEntry>& ports = listing.Ports;
  std::string items;
  for (const TPortEntry& p : ports) {
    if (json)
      items += (items.empty() ? "" : ", ") +
               TJson().Str("name", p.Name()).Str("device", p.Device).Text();
    else
      std::cout << p.Name() << "\t" << ShownText(p.Device) << "\n";
  }
  if (json)
    std::cout << "{\"ports\": [" << items << "]}\n";
  else if (ports.empty())
    std::cout << "No COM ports found.\n";
  return exDone;
}

}  // namespace

int main(int argc, char** argv) {
  // Without them the port or a wake pipe would take their numbers, and the output with them.
  OpenClosedStdStreams();
  UseUtf8Console();
  TCommandLine line;
  std::string error;
  if (!ParseCommandLine({argv + 1, argv + argc}, line, error)) return Usage(line.Json, error);
  if (line.Help || (!line.Command.empty() && line.Command[0] == "help")) {
    std::cout << HelpText;
    return exDone;
  }
  if (line.Version) {
    if (line.Json)
      std::cout << TJson().Str("program", "dovrixctl").Str("version", DOVRIX_VERSION).Text()
                << "\n";
    else
      std::cout << "dovrixctl " DOVRIX_VERSION "\n";
    return exDone;
  }

  const TPortMap map(TPortMap::PortFolderOf(line.ConfigDir));
  if (line.Command[0] == "ports") {
    if (line.Command.size() == 2 && line.Command[1] == "--probe")
      return RunPortProbe(map, line.Json);
    if (line.Command.size() == 3 && line.Command[1] == "--probe" && line.Command[2] == "--udev") {
      if (line.Json) return Usage(true, "'ports --probe --udev' writes udev rules, not JSON");
      return RunUdevProbe(map);
    }
    if (line.Command.size() != 1)
      return Usage(line.Json, "'ports' takes only --probe, and after it --udev");
    return ListPorts(map, line.Json);
  }
  if (line.Command[0] == "capture")
    return RunCapture({line.Command.begin() + 1, line.Command.end()},
                      line.Device.empty() ? TBoardPort{static_cast<uint8_t>(line.Port), map, {}}
                                          : TBoardPort{0, TPortMap(), line.Device},
                      line.Json, DOVRIX_VERSION);
  const auto command = ParseBoardCommand(line.Command, line.Json, error);
  if (!command) return Usage(line.Json, error);
  TBoardNames names;
  if (!line.Names.empty() && !ReadNamesFile(line.Names, names, error))
    return Usage(line.Json, error);

  TBoardPort where;
  if (line.Device.empty()) {
    where.Number = static_cast<uint8_t>(line.Port);
    where.Map = map;
  } else {
    where.Device = line.Device;
  }
  TSessionOptions options;
  options.PollInterval = std::chrono::milliseconds(0);  // exchanges only when a command asks
  // The keep-alive's output goes through queues of its own, so that a reader that stalls (a paused
  // pager, a full pipe) or went away never holds up the session, whose thread sends the restarts:
  // lines are dropped instead. They end after the session, writing what is left for a second.
  std::optional<TLineQueue> outLines, errLines;
  TNoteGate notes;
  const bool untilStopped = RunsUntilStopped(*command);
  // Armed before any thread starts (the queues' writers are the first), so that every thread
  // inherits the blocked signals and only this one takes them.
  if (untilStopped) ArmStopRequest();
  if (std::holds_alternative<TKeepAliveCmd>(*command)) {
    IgnoreBrokenOutput();
    notes.Out = &outLines.emplace(TLineQueue::ToStream(std::cout), DroppedLine);
    notes.Err = &errLines.emplace(TLineQueue::ToStream(std::cerr), DroppedLine);
  }
  TSessionCallbacks callbacks;
  std::function<void()> waitForStop = [] {};
  std::function<bool(std::chrono::milliseconds)> stopWithin = nullptr;
  // Only the keep-alive and the watch run until interrupted: the stop request is armed before
  // the session's thread starts and waited for by this one. The keep-alive's restarts go out from
  // the session's thread, whose notes of each change are printed as they come.
  if (untilStopped) {
    waitForStop = [] { WaitForStopRequest(); };
    stopWithin = [](std::chrono::milliseconds bound) { return WaitForStopRequest(bound); };
    callbacks.Note = [&notes, where, interval = options.ReopenInterval](const TSessionNote& n) {
      std::lock_guard lock(notes.Lock);
      if (notes.Closed) return;
      // A note that tells nothing new (the watchdog found as kept) has no line.
      const std::string text = NoteLine(n, where, interval, notes.Kept);
      if (!text.empty()) {
        if (notes.Err)
          notes.Err->Put(text);
        else
          std::cerr << text << std::flush;
      }
      // The keep-alive's own arming is confirmed: any later one arms the watchdog again.
      if (n.Event == TSessionEvent::ArmConfirmed) notes.Kept.Start = TKeepAlive::KeepIfArmed;
    };
  }
  TBoardSession board(where, std::move(callbacks), options);
  if (!board.Opened())
    return ReportFailure(std::cerr, line.Json, exNoPort,
                         OpenFailureText(where.Name(), board.DevicePath(), board.OpenErrno(),
                                         line.Json ? nullptr : ShownText));
  return RunBoardCommand(board, *command,
                         {std::cout, std::cerr, notes, waitForStop, line.Json, stopWithin,
                          line.Names.empty() ? nullptr : &names});
}
