// dovrix-sim: runs a simulated Dovrix board on a pseudo-terminal and registers it in the port
// folder as COMn, so the panel (or any other client) can be tried without hardware. With a second
// port the board gets a second line, so dovrixctl can reach the board the panel holds open.
// Prints every request it executes and its watchdog's events; removes its port entries when it
// ends.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "PortNames.h"
#include "SimBoard.h"

namespace fs = std::filesystem;

namespace {

constexpr int ExitUsage = 1;
constexpr int ExitRefused = 2;
constexpr int ExitAlreadyPresent = 3;

const char* const Usage =
    "Usage: dovrix-sim [options]\n"
    "Runs a simulated Dovrix relay board on a pseudo-terminal and registers it as COMn.\n"
    "\n"
    "  --relays N         number of relays (default 4)\n"
    "  --inputs N         number of digital inputs (default 8)\n"
    "  --name TEXT        the board's name (default Dovrix-SIM)\n"
    "  --no-clock         the board has no real-time clock\n"
    "  --no-wdt           the board has no watchdog\n"
    "  --temps LIST       temperature sensors, e.g. 25,-1,-128 (-128: no reading), or none\n"
    "  --channels N       number of serial channels (default 2)\n"
    "  --fault MODE       none, silence, noise, wrong-marker, bad-hex, lower-case, slow-drip,\n"
    "                     endless-stream or hang-up\n"
    "  --port N           the COM number to register (1 to 127, default 1)\n"
    "  --second-port M    give the board a second line and register it as COM M, e.g. for\n"
    "                     dovrixctl while the panel holds the first\n"
    "  --config-dir DIR   the config folder (default $XDG_CONFIG_HOME/Dovrix or ~/.config/Dovrix)\n"
    "  --only-if-absent   exit with code 3 when COMn (of --port) already resolves to a device\n"
    "  --quiet            print watchdog events only, not every request\n"
    "  --help             this text\n";

struct TOptions {
  TSimConfig Config;
  TSimFault Fault = TSimFault::None;
  int Port = 1;
  int SecondPort = 0;  // 0: one line only
  fs::path ConfigDir;
  bool OnlyIfAbsent = false;
  bool Quiet = false;
};

struct TUsageError {
  std::string Text;
};

int ParseInt(std::string_view option, std::string_view text, int lo, int hi) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
    throw TUsageError{std::string(option) + " wants a whole number from " + std::to_string(lo) +
                      " to " + std::to_string(hi) + ", not \"" + std::string(text) + "\""};
  return v;
}

std::vector<int8_t> ParseTemps(std::string_view text) {
  std::vector<int8_t> temps;
  if (text == "none") return temps;
  while (true) {
    size_t comma = text.find(',');
    temps.push_back(static_cast<int8_t>(ParseInt("--temps", text.substr(0, comma), -128, 127)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (temps.size() > 100) throw TUsageError{"--temps takes at most 100 values"};
  return temps;
}

TSimFault ParseFault(std::string_view text) {
  static const std::map<std::string_view, TSimFault> names = {
      {"none", TSimFault::None},          {"silence", TSimFault::Silence},
      {"noise", TSimFault::Noise},        {"wrong-marker", TSimFault::WrongMarker},
      {"bad-hex", TSimFault::BadHex},     {"lower-case", TSimFault::LowerCase},
      {"slow-drip", TSimFault::SlowDrip}, {"endless-stream", TSimFault::EndlessStream},
      {"hang-up", TSimFault::HangUp},
  };
  auto it = names.find(text);
  if (it == names.end()) throw TUsageError{"unknown fault mode \"" + std::string(text) + "\""};
  return it->second;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> inlineValue;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    auto value = [&]() -> std::string_view {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) throw TUsageError{std::string(arg) + " wants a value"};
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage;
      std::exit(0);
    } else if (arg == "--relays") {
      o.Config.Relays = ParseInt(arg, value(), 0, 255);
    } else if (arg == "--inputs") {
      o.Config.Inputs = ParseInt(arg, value(), 0, 255);
    } else if (arg == "--name") {
      o.Config.Name = value();
    } else if (arg == "--no-clock") {
      o.Config.HasClock = false;
    } else if (arg == "--no-wdt") {
      o.Config.HasWDT = false;
    } else if (arg == "--temps") {
      o.Config.Temps = ParseTemps(value());
    } else if (arg == "--channels") {
      o.Config.Channels = ParseInt(arg, value(), 0, 255);
    } else if (arg == "--fault") {
      o.Fault = ParseFault(value());
    } else if (arg == "--port") {
      o.Port = ParseInt(arg, value(), 1, TPortMap::MaxPortNumber);
    } else if (arg == "--second-port") {
      o.SecondPort = ParseInt(arg, value(), 1, TPortMap::MaxPortNumber);
    } else if (arg == "--config-dir") {
      o.ConfigDir = value();
    } else if (arg == "--only-if-absent") {
      o.OnlyIfAbsent = true;
    } else if (arg == "--quiet") {
      o.Quiet = true;
    } else {
      throw TUsageError{"unknown option \"" + std::string(argv[i]) + "\""};
    }
    if (inlineValue &&
        (arg == "--no-clock" || arg == "--no-wdt" || arg == "--only-if-absent" || arg == "--quiet"))
      throw TUsageError{std::string(arg) + " takes no value"};
  }
  if (o.SecondPort == o.Port)
    throw TUsageError{"--second-port must differ from --port (" + std::to_string(o.Port) + ")"};
  if (o.ConfigDir.empty()) o.ConfigDir = TPortMap::DefaultConfigDir();
  return o;
}

// Makes room for the board's entry: a dangling link (a board that is gone) is removed; anything
// that still leads somewhere is left alone and the start refused.
bool ClearStaleEntry(const fs::path& link, std::string_view option, std::string& why) {
  std::error_code ec;
  auto own = fs::symlink_status(link, ec);
  if (ec || !fs::exists(own)) return true;
  if (fs::is_symlink(own) && !fs::exists(fs::status(link, ec))) {
    fs::remove(link, ec);
    if (ec) {
      why = "cannot remove the stale entry " + link.string() + ": " + ec.message();
      return false;
    }
    return true;
  }
  if (fs::is_symlink(own))
    why = link.string() + " already leads to " + fs::read_symlink(link, ec).string();
  else
    why = link.string() + " already exists";
  why += "; remove it or choose another " + std::string(option);
  return false;
}

// Removes a port entry if it still leads to the board's line.
void RemoveOwnEntry(const fs::path& link, const std::string& slave) {
  std::error_code ec;
  if (fs::read_symlink(link, ec) == fs::path(slave)) fs::remove(link, ec);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions opt;
  try {
    opt = ParseOptions(argc, argv);
  } catch (const TUsageError& e) {
    std::cerr << "dovrix-sim: " << e.Text << "\n" << Usage;
    return ExitUsage;
  }

  const bool twoLines = opt.SecondPort != 0;
  const std::string comName = "COM" + std::to_string(opt.Port);
  const std::string comName2 = "COM" + std::to_string(opt.SecondPort);
  const fs::path portFolder = TPortMap::PortFolderOf(opt.ConfigDir);
  const fs::path link = portFolder / comName;
  const fs::path link2 = portFolder / comName2;

  if (opt.OnlyIfAbsent) {
    if (auto device = TPortMap(portFolder).DevicePath(opt.Port)) {
      std::cout << comName << " already resolves to " << *device
                << "; no simulated board started\n";
      return ExitAlreadyPresent;
    }
  }

  std::error_code ec;
  fs::create_directories(portFolder, ec);
  if (ec) {
    std::cerr << "dovrix-sim: cannot create " << portFolder << ": " << ec.message() << "\n";
    return ExitRefused;
  }
  if (std::string why; !ClearStaleEntry(link, "--port", why) ||
                       (twoLines && !ClearStaleEntry(link2, "--second-port", why))) {
    std::cerr << "dovrix-sim: " << why << "\n";
    return ExitRefused;
  }

  // Signals are taken by sigwait() below; blocked before the board's thread starts, so that
  // thread inherits the mask and never runs a handler.
  // A shell starts background programs with SIGINT ignored, and an ignored signal never reaches
  // sigwait(): its default disposition is restored first. An ignored SIGHUP (nohup) stays ignored.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM}) {
    signal(s, SIG_DFL);
    sigaddset(&stopSignals, s);
  }
  if (struct sigaction hup{}; sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN)
    sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  opt.Config.Lines = twoLines ? 2 : 1;
  std::optional<TSimBoard> board;
  try {
    board.emplace(opt.Config);
  } catch (const std::exception& e) {
    std::cerr << "dovrix-sim: cannot open a pseudo-terminal: " << e.what() << "\n";
    return ExitRefused;
  }
  const std::string slave = board->SlavePath(0);
  const std::string slave2 = twoLines ? board->SlavePath(1) : std::string();

  fs::create_symlink(slave, link, ec);
  if (ec) {
    std::cerr << "dovrix-sim: cannot register " << link << ": " << ec.message() << "\n";
    return ExitRefused;
  }
  if (twoLines) {
    fs::create_symlink(slave2, link2, ec);
    if (ec) {
      std::cerr << "dovrix-sim: cannot register " << link2 << ": " << ec.message() << "\n";
      RemoveOwnEntry(link, slave);
      return ExitRefused;
    }
  }

  std::cout << "Simulated Dovrix board on " << slave << ", registered as " << comName << " ("
            << link.string() << ")" << std::endl;
  if (twoLines)
    std::cout << "Second line on " << slave2 << ", registered as " << comName2 << " ("
              << link2.string() << ") — use it for dovrixctl while the panel holds " << comName
              << std::endl;
  board->SetLog([quiet = opt.Quiet](const std::string& line) {
    if (!quiet || line.rfind("watchdog", 0) == 0) std::cout << line << std::endl;
  });
  board->SetFault(opt.Fault);

  int sig = 0;
  sigwait(&stopSignals, &sig);

  // Remove the entries only while they are still ours.
  RemoveOwnEntry(link, slave);
  if (twoLines) RemoveOwnEntry(link2, slave2);
  board.reset();
  std::cout << "dovrix-sim: stopped, " << comName << (twoLines ? " and " + comName2 : "")
            << " removed" << std::endl;
  return 0;
}
