// dovrixctl: the Dovrix board from the command line, through the same board session as the
// window. No GUI; English messages; exit codes 0 done, 1 board, 2 usage, 3 port.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "CtlCommands.h"
#include "TxRx.h"

namespace {

const char* const HelpText =
    R"(Usage: dovrixctl [--port N | --device PATH] [--config-dir DIR] [--json] COMMAND

Port: --port N opens COMn as the Dovrix panel numbers it (default: 1); --device opens a device
path directly. --config-dir is the panel's config folder (its ports/ pins COM numbers;
default $XDG_CONFIG_HOME/Dovrix or ~/.config/Dovrix).

Commands:
  ports                          COM numbers present and the device behind each
  info [--json]                  counts, name, clock, watchdog, temperatures, channels
  relays | inputs                the states
  relay N on|off|toggle          switch one relay (the others keep their states)
  relay N pulse [--ms 1500]      invert one relay, and back after the pulse
  relay all off                  every relay off but an armed watchdog's
  wdt arm --period S --relay N [--mode reset|load]
  wdt reset | wdt status
  wdt keepalive                  restart the count every 300 ms until Ctrl-C
  clock | clock sync             read the board's clock, or set it to this PC's local time
  com CH read|read-clear|clear|rate [BAUD]|write HEX

Exit codes: 0 done, 1 the board did not answer, confirm or allow it, 2 usage, 3 port not opened.
)";

int Usage(const std::string& text) {
  std::cerr << "dovrixctl: " << text << "\nTry 'dovrixctl --help'.\n";
  return exUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string device;
  long port = 1;
  bool json = false;
  std::filesystem::path configDir = TPortMap::DefaultConfigDir();
  std::vector<std::string> command;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "-h" || a == "--help") {
      std::cout << HelpText;
      return exDone;
    } else if (a == "--json") {
      json = true;
    } else if ((a == "--port" || a == "--device" || a == "--config-dir") && command.empty()) {
      if (!hasValue) return Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--device") {
        device = v;
      } else if (a == "--config-dir") {
        configDir = v;
      } else {
        char* end = nullptr;
        port = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || port < 1 || port > TPortMap::MaxPortNumber)
          return Usage("--port takes a COM number from 1 to 127");
      }
    } else {
      command.push_back(a);
    }
  }
  if (command.empty()) return Usage("no command given");

  const TPortMap map(TPortMap::PortFolderOf(configDir));
  if (command[0] == "ports") {
    std::vector<std::string> ports;
    TCOMPort::COMPortsList(ports, map);
    if (ports.empty()) std::cout << "No COM ports found.\n";
    for (const std::string& p : ports)
      std::cout << p << "\t" << map.DevicePath(std::stoi(p.substr(3))).value_or("") << "\n";
    return exDone;
  }

  TBoardPort where;
  if (device.empty()) {
    where.Number = static_cast<uint8_t>(port);
    where.Map = map;
  } else {
    where.Device = device;
  }
  TSessionOptions options;
  options.PollInterval = std::chrono::milliseconds(0);  // exchanges only when a command asks
  TNoteGate notes;
  TSessionCallbacks callbacks;
  std::function<void()> waitForStop = [] {};
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  // Only the keep-alive runs until interrupted: SIGINT and SIGTERM are blocked in every thread
  // (the session's inherits the mask) and taken by this one with sigwait. Its restarts go out
  // from the session's thread, whose notes of each change are printed as they come.
  if (command.size() == 2 && command[0] == "wdt" && command[1] == "keepalive") {
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    waitForStop = [&stopSignals] {
      int signal = 0;
      while (::sigwait(&stopSignals, &signal) != 0) {
      }
    };
    callbacks.Note = [&notes, where, interval = options.ReopenInterval](const TSessionNote& n) {
      std::lock_guard lock(notes.Lock);
      if (!notes.Closed) std::cerr << NoteLine(n, where, interval) << std::flush;
    };
  }
  TBoardSession board(where, std::move(callbacks), options);
  if (!board.Opened()) {
    std::cerr << OpenFailureText(where.Name(), board.DevicePath(), board.OpenErrno()) << "\n";
    return exNoPort;
  }
  return RunBoardCommand(board, command, json, {std::cout, std::cerr, notes, waitForStop});
}
