// dovrix-sim: runs a simulated Dovrix board on a pseudo-terminal and registers it in the port
// folder as COMn, so the panel (or any other client) can be tried without hardware. With a second
// port the board gets a second line, so dovrixctl can reach the board the panel holds open.
// Prints every request it executes and its watchdog's events; removes its port entries when it
// ends, and holds an owner record beside each entry while it runs, so an entry left behind by a
// killed simulator is taken for absent and replaced by the next one. SIGUSR1 unplugs the board for
// a while; a fault cycle runs the board through faults, unpluggings and spoilt answers without end.
// On exit it sums up the watchdog's keep-alive record. With --replay it serves a captured board
// instead (see ReplayBoard.h).
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "CaptureFile.h"
#include "Decimal.h"
#include "PortClaim.h"
#include "PortNames.h"
#include "ReplayBoard.h"
#include "SimBoard.h"
#include "StdStreams.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int ExitRefused = 1;
constexpr int ExitUsage = 2;
constexpr int ExitAlreadyPresent = 3;
// The late-MS step holds back every this many answers.
constexpr int LateEvery = 5;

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
    "                     drip, endless-stream or hang-up\n"
    "  --drip-ms N        the drip fault's pace: one character every N ms (default 100)\n"
    "  --garble CODES:MODE  spoil only the answers of these commands (hexadecimal codes, comma-\n"
    "                     separated) as MODE says: lost, wrong-marker or bad-hex;\n"
    "                     e.g. 5A,5C:lost or 5B:bad-hex\n"
    "  --short-answers    relay states (command 4) answered with one byte per relay (at most 8)\n"
    "                     instead of 8, inputs (command 2) with one per input (at most 10)\n"
    "                     instead of 10; also through a --fault-cycle\n"
    "  --replug-ms N      after SIGUSR1 unplugs the board, plug it in again after N ms\n"
    "                     (default 2000); the port entries then lead to the new devices\n"
    "  --fault-cycle STEPS  run through steps MODE:SECONDS,... for ever, e.g.\n"
    "                     none:10,silence:3,unplug:2,garble-5B-lost:5. MODE is a --fault mode\n"
    "                     (not hang-up), unplug, or garble-CODES-MODE with CODES joined by +\n"
    "                     (garble-5A+5C-bad-hex), disarm (the watchdog falls back to disarmed\n"
    "                     at the step's start, the line stays up) or late-MS (every 5th answer\n"
    "                     held back MS ms); each step starts from a sound board.\n"
    "                     Not together with --fault or --garble\n"
    "  --port N           the COM number to register (1 to 127, default 1)\n"
    "  --second-port M    give the board a second line and register it as COM M, e.g. for\n"
    "                     dovrixctl while the panel holds the first\n"
    "  --config-dir DIR   the config folder (default $XDG_CONFIG_HOME/Dovrix or ~/.config/Dovrix)\n"
    "  --only-if-absent   exit with code 3 when COMn (of --port) already resolves to a device\n"
    "  --replay FILE      answer as the board captured in FILE did (dovrixctl capture): each\n"
    "                     request gets the answers captured for it in their order, then the\n"
    "                     last one again; the clock runs on from the captured one; a request\n"
    "                     never captured gets no answer (97, the clock, is answered from the\n"
    "                     description's). Only with --port, --config-dir, --only-if-absent\n"
    "                     and --quiet\n"
    "  --replay-timing    with --replay: each answer as long after its request as captured\n"
    "  --quiet            print watchdog events only, not every request\n"
    "  --help, -h         this text\n"
    "  --version, -V      the program's version\n"
    "\n"
    "Signals: SIGUSR1 unplugs the board (the watchdog runs on) and plugs it in again after\n"
    "--replug-ms; SIGINT or SIGTERM end it with a summary of the watchdog's restarts.\n";

struct TGarble {
  std::set<uint8_t> Cmds;
  TSimGarble How = TSimGarble::None;
};

// One step of a fault cycle.
struct TCycleStep {
  enum { Fault, Unplug, Garble, Disarm, Late } Kind = Fault;
  TSimFault FaultMode = TSimFault::None;
  TGarble Spoil;
  std::chrono::milliseconds LateBy{0};
  std::chrono::milliseconds Length{0};
  std::string Text;  // as given, for the step's line
};

struct TOptions {
  TSimConfig Config;
  TSimFault Fault = TSimFault::None;
  int Port = 1;
  int SecondPort = 0;  // 0: one line only
  fs::path ConfigDir;
  bool OnlyIfAbsent = false;
  bool Quiet = false;
  bool FaultGiven = false;
  bool ShortAnswers = false;
  TGarble Garble;
  std::chrono::milliseconds ReplugAfter{2000};
  std::vector<TCycleStep> Cycle;
  std::string Replay;  // the capture file to replay; empty: the simulated board
  bool ReplayTiming = false;
  std::string ShapedBy;  // the last option given that shapes the simulated board
};

struct TUsageError {
  std::string Text;
};

// A whole number in [lo, hi]: digits, with a leading minus where lo is negative.
int ParseInt(std::string_view option, std::string_view text, int lo, int hi) {
  const bool negative = lo < 0 && text.starts_with('-');
  const auto magnitude = ParseDecimal(negative ? text.substr(1) : text, 0,
                                      negative ? -static_cast<long long>(lo) : hi);
  if (!magnitude || (negative ? -*magnitude : *magnitude) < lo)
    throw TUsageError{std::string(option) + " wants a whole number from " + std::to_string(lo) +
                      " to " + std::to_string(hi) + ", not \"" + std::string(text) + "\""};
  return static_cast<int>(negative ? -*magnitude : *magnitude);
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
      {"none", TSimFault::None},
      {"silence", TSimFault::Silence},
      {"noise", TSimFault::Noise},
      {"wrong-marker", TSimFault::WrongMarker},
      {"bad-hex", TSimFault::BadHex},
      {"lower-case", TSimFault::LowerCase},
      {"slow-drip", TSimFault::SlowDrip},
      {"drip", TSimFault::Drip},
      {"endless-stream", TSimFault::EndlessStream},
      {"hang-up", TSimFault::HangUp},
  };
  auto it = names.find(text);
  if (it == names.end()) throw TUsageError{"unknown fault mode \"" + std::string(text) + "\""};
  return it->second;
}

TSimGarble ParseGarbleMode(std::string_view text) {
  static const std::map<std::string_view, TSimGarble> names = {
      {"lost", TSimGarble::Lost},
      {"wrong-marker", TSimGarble::WrongMarker},
      {"bad-hex", TSimGarble::BadHex},
  };
  auto it = names.find(text);
  if (it == names.end())
    throw TUsageError{"unknown garble mode \"" + std::string(text) +
                      "\" (lost, wrong-marker or bad-hex)"};
  return it->second;
}

// Command codes in hexadecimal, one or two digits each, joined by `separator`.
std::set<uint8_t> ParseCodes(std::string_view text, char separator) {
  std::set<uint8_t> codes;
  while (true) {
    size_t end = text.find(separator);
    std::string_view code = text.substr(0, end);
    unsigned v = 0;
    auto [last, ec] = std::from_chars(code.data(), code.data() + code.size(), v, 16);
    if (code.empty() || code.size() > 2 || ec != std::errc() || last != code.data() + code.size())
      throw TUsageError{"\"" + std::string(code) +
                        "\" is not a command code (hexadecimal, 00 to FF)"};
    codes.insert(static_cast<uint8_t>(v));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return codes;
}

// --garble CODES:MODE
TGarble ParseGarble(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    throw TUsageError{"--garble wants CODES:MODE, e.g. 5A,5C:lost"};
  return {ParseCodes(text.substr(0, colon), ','), ParseGarbleMode(text.substr(colon + 1))};
}

// --fault-cycle MODE:SECONDS,...
std::vector<TCycleStep> ParseCycle(std::string_view text) {
  std::vector<TCycleStep> steps;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    size_t colon = item.rfind(':');
    if (colon == std::string_view::npos)
      throw TUsageError{"--fault-cycle step \"" + std::string(item) + "\" wants MODE:SECONDS"};
    std::string_view mode = item.substr(0, colon), seconds = item.substr(colon + 1);
    TCycleStep step;
    step.Text = mode;
    if (mode == "unplug") {
      step.Kind = TCycleStep::Unplug;
    } else if (mode == "disarm") {
      step.Kind = TCycleStep::Disarm;
    } else if (mode.starts_with("late-")) {
      step.Kind = TCycleStep::Late;
      step.LateBy =
          std::chrono::milliseconds(ParseInt("--fault-cycle late-MS", mode.substr(5), 1, 60000));
    } else if (mode.starts_with("garble-")) {
      std::string_view rest = mode.substr(7);
      size_t dash = rest.find('-');
      if (dash == std::string_view::npos)
        throw TUsageError{"--fault-cycle step \"" + std::string(mode) +
                          "\" wants garble-CODES-MODE, e.g. garble-5A+5C-lost"};
      step.Kind = TCycleStep::Garble;
      step.Spoil = {ParseCodes(rest.substr(0, dash), '+'), ParseGarbleMode(rest.substr(dash + 1))};
    } else {
      step.FaultMode = ParseFault(mode);
      if (step.FaultMode == TSimFault::HangUp)
        throw TUsageError{"hang-up is for good and cannot be a step of --fault-cycle; use unplug"};
    }
    double s = 0;
    auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), s);
    if (ec != std::errc() || end != seconds.data() + seconds.size() || !(s >= 0.001) || s > 86400)
      throw TUsageError{"--fault-cycle wants a step length in seconds from 0.001 to 86400, not \"" +
                        std::string(seconds) + "\""};
    step.Length = std::chrono::milliseconds(std::lround(s * 1000));
    steps.push_back(std::move(step));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return steps;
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
    static const std::set<std::string_view> shaping = {
        "--relays",        "--inputs",    "--name",        "--no-clock",   "--no-wdt",
        "--temps",         "--channels",  "--fault",       "--drip-ms",    "--garble",
        "--short-answers", "--replug-ms", "--fault-cycle", "--second-port"};
    if (shaping.contains(arg)) o.ShapedBy = arg;
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage;
      std::exit(0);
    } else if (arg == "--version" || arg == "-V") {
      std::cout << "dovrix-sim " DOVRIX_VERSION "\n";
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
      o.FaultGiven = true;
    } else if (arg == "--drip-ms") {
      o.Config.DripMs = ParseInt(arg, value(), 1, 60000);
    } else if (arg == "--garble") {
      o.Garble = ParseGarble(value());
    } else if (arg == "--short-answers") {
      o.ShortAnswers = true;
    } else if (arg == "--replug-ms") {
      o.ReplugAfter = std::chrono::milliseconds(ParseInt(arg, value(), 0, 86400000));
    } else if (arg == "--fault-cycle") {
      o.Cycle = ParseCycle(value());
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
    } else if (arg == "--replay") {
      o.Replay = value();
      if (o.Replay.empty()) throw TUsageError{"--replay wants a capture file"};
    } else if (arg == "--replay-timing") {
      o.ReplayTiming = true;
    } else {
      throw TUsageError{"unknown option \"" + std::string(argv[i]) + "\""};
    }
    if (inlineValue && (arg == "--no-clock" || arg == "--no-wdt" || arg == "--short-answers" ||
                        arg == "--only-if-absent" || arg == "--quiet" || arg == "--replay-timing"))
      throw TUsageError{std::string(arg) + " takes no value"};
  }
  if (!o.Cycle.empty() && (o.FaultGiven || o.Garble.How != TSimGarble::None))
    throw TUsageError{
        "--fault-cycle sets faults and garbling itself; leave out --fault and --garble"};
  if (!o.Replay.empty() && !o.ShapedBy.empty())
    throw TUsageError{"--replay serves the captured board as it was; leave out " + o.ShapedBy};
  if (o.ReplayTiming && o.Replay.empty()) throw TUsageError{"--replay-timing goes with --replay"};
  if (o.SecondPort == o.Port)
    throw TUsageError{"--second-port must differ from --port (" + std::to_string(o.Port) + ")"};
  if (o.ConfigDir.empty()) o.ConfigDir = TPortMap::DefaultConfigDir();
  return o;
}

// Makes room for the board's entry (TPortClaim::ClearStaleEntry), telling of one replaced.
bool ClearStaleEntry(const fs::path& link, const TPortClaim& claim, const std::string& option,
                     std::string& why) {
  bool replaced = false;
  if (!claim.ClearStaleEntry(option, replaced, why)) return false;
  if (replaced)
    std::cout << link.filename().string()
              << " was left behind by a simulated board that is gone; it is replaced" << std::endl;
  return true;
}

// The local time of day with milliseconds, for the lines that tell of events.
std::string TimeStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const int ms =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

// One line of output, whole: the board's thread prints as well as the main thread.
void Say(const std::string& line) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::cout << line << std::endl;
}

void SayAt(const std::string& line) {
  Say(TimeStamp() + " " + line);
}

std::string Seconds(std::chrono::milliseconds ms) {
  std::ostringstream s;
  s << ms.count() / 1000.0 << " s";
  return s.str();
}

// A port entry of the board: COMn, the device of the line it leads to, and its owner record.
struct TSimEntry {
  std::string Name;
  fs::path Link;
  std::string Slave;
  TPortClaim* Claim;
};

// Leads a port entry to its line's new device, replacing the link in one step. An entry that
// leads somewhere else by now is someone else's and left alone.
void Repoint(TSimEntry& entry, const std::string& slave) {
  std::error_code ec;
  const auto own = fs::symlink_status(entry.Link, ec);
  const std::string old = std::exchange(entry.Slave, slave);
  if (fs::exists(own) && fs::read_symlink(entry.Link, ec) != fs::path(old)) {
    SayAt(entry.Name + " leads elsewhere by now; left as it is");
    return;
  }
  // The record names both lines while the entry changes over, so that it names where the entry
  // leads at every moment, whenever this program ends.
  std::string why;
  if (!entry.Claim->Record({old, slave}, why)) SayAt(why);
  const fs::path fresh = entry.Link.parent_path() / ("." + entry.Name + ".new");
  fs::remove(fresh, ec);
  fs::create_symlink(slave, fresh, ec);
  if (!ec) fs::rename(fresh, entry.Link, ec);
  if (ec) {
    fs::remove(fresh, ec);
    SayAt("cannot lead " + entry.Name + " to " + slave + ": " + ec.message());
    return;
  }
  if (!entry.Claim->Record({slave}, why)) SayAt(why);
  SayAt(entry.Name + " now leads to " + slave);
}

// Serves signals and the fault cycle until a stop signal comes: SIGUSR1 unplugs the board and a
// time-out plugs it in again; every step of the cycle sets the board up afresh.
void RunUntilStopped(TSimBoard& board, const TOptions& opt, std::vector<TSimEntry>& ports,
                     const sigset_t& signals) {
  std::optional<SteadyClock::time_point> replugAt;  // after SIGUSR1
  bool unplugged = false;                           // by SIGUSR1 or a cycle step
  size_t step = 0;
  SteadyClock::time_point stepEnd{};

  auto unplug = [&](const std::string& why) {
    board.Unplug();
    unplugged = true;
    std::string lines;
    for (const auto& p : ports) lines += (lines.empty() ? "" : ", ") + p.Slave;
    SayAt("unplugged (" + why + "): " + lines + " hung up");
  };
  auto plugIn = [&] {
    try {
      board.Replug();
    } catch (const std::exception& e) {
      SayAt(std::string("cannot plug in again: ") + e.what() + "; trying again in 1 s");
      replugAt = SteadyClock::now() + std::chrono::seconds(1);
      return;
    }
    unplugged = false;
    replugAt.reset();
    for (size_t i = 0; i < ports.size(); ++i)
      Repoint(ports[i], board.SlavePath(static_cast<int>(i)));
  };
  auto startStep = [&](size_t i) {
    const TCycleStep& s = opt.Cycle[i];
    stepEnd = SteadyClock::now() + s.Length;
    // The board is set up before the line goes out, so whoever reads it finds the step in force.
    board.SetFault(s.Kind == TCycleStep::Fault ? s.FaultMode : TSimFault::None);
    board.SetGarble(s.Kind == TCycleStep::Garble ? s.Spoil.Cmds : std::set<uint8_t>{},
                    s.Kind == TCycleStep::Garble ? s.Spoil.How : TSimGarble::None);
    board.SetLate(s.Kind == TCycleStep::Late ? LateEvery : 0, s.LateBy);
    if (s.Kind == TCycleStep::Disarm) board.DisarmInPlace();
    SayAt("cycle step " + std::to_string(i + 1) + "/" + std::to_string(opt.Cycle.size()) + ": " +
          s.Text + " for " + Seconds(s.Length));
    if (s.Kind == TCycleStep::Unplug) {
      replugAt.reset();  // the step says when the board comes back
      if (!unplugged) unplug("cycle");
    }
  };
  auto endStep = [&](size_t i) {
    const TCycleStep& s = opt.Cycle[i];
    if (s.Kind == TCycleStep::Garble) board.SetGarble({}, TSimGarble::None);
    if (s.Kind == TCycleStep::Late) board.SetLate(0, {});
    if (s.Kind == TCycleStep::Unplug && unplugged) plugIn();
  };

  const bool cycling = !opt.Cycle.empty();
  if (cycling) startStep(0);
  for (;;) {
    std::optional<SteadyClock::time_point> next = replugAt;
    if (cycling && (!next || stepEnd < *next)) next = stepEnd;
    int sig;
    if (next) {
      auto left = std::max(SteadyClock::duration::zero(), *next - SteadyClock::now());
      auto s = std::chrono::floor<std::chrono::seconds>(left);
      timespec ts{static_cast<time_t>(s.count()),
                  static_cast<long>(std::chrono::nanoseconds(left - s).count())};
      sig = sigtimedwait(&signals, nullptr, &ts);
    } else {
      sig = sigwaitinfo(&signals, nullptr);
    }
    if (sig == SIGUSR1) {
      if (unplugged)
        SayAt("SIGUSR1: already unplugged");
      else if (!board.Plugged())
        SayAt("SIGUSR1: the line has hung up for good; nothing to unplug");
      else {
        unplug("SIGUSR1");
        replugAt = SteadyClock::now() + opt.ReplugAfter;
        SayAt("plugging in again in " + std::to_string(opt.ReplugAfter.count()) + " ms");
      }
      continue;
    }
    if (sig > 0) return;  // a stop signal
    const auto now = SteadyClock::now();
    if (replugAt && now >= *replugAt) plugIn();
    if (cycling && now >= stepEnd) {
      endStep(step);
      step = (step + 1) % opt.Cycle.size();
      startStep(step);
    }
  }
}

// The capture to replay, or nothing after telling why it is none.
std::optional<TCapture> LoadCapture(const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    std::cerr << "dovrix-sim: cannot read the capture " << file << ": " << std::strerror(errno)
              << "\n";
    return std::nullopt;
  }
  TCaptureRead read = ReadCapture(in);
  if (!read.Capture) {
    std::cerr << "dovrix-sim: " << file;
    if (read.ErrorLine > 0) std::cerr << " line " << read.ErrorLine;
    std::cerr << ": " << read.Error << "\n";
  }
  return std::move(read.Capture);
}

// Serves the captured board on a pseudo-terminal registered as COMn until a stop signal comes.
int ServeReplay(const TCapture& capture, const TOptions& opt, TPortClaim& claim,
                const fs::path& link, const std::string& comName, const sigset_t& signals) {
  std::optional<TReplayBoard> board;
  try {
    board.emplace(capture, TReplayOptions{opt.ReplayTiming});
  } catch (const std::exception& e) {
    std::cerr << "dovrix-sim: cannot open a pseudo-terminal: " << e.what() << "\n";
    return ExitRefused;
  }
  const std::string slave = board->SlavePath();
  if (std::string why; !claim.LinkEntry(slave, why)) {
    std::cerr << "dovrix-sim: " << why << "\n";
    return ExitRefused;
  }
  if (!opt.Quiet) board->SetLog([](const std::string& line) { Say(line); });
  std::cout << "Replayed Dovrix board (" << opt.Replay << ": " << capture.Exchanges.size()
            << " exchanges captured from " << capture.Header.Port << ") on " << slave
            << ", registered as " << comName << " (" << link.string() << ")" << std::endl;
  for (;;) {
    const int sig = sigwaitinfo(&signals, nullptr);
    if (sig == SIGUSR1)
      SayAt("SIGUSR1: a replayed board is not unplugged");
    else if (sig > 0)
      break;
  }
  claim.RemoveEntry(slave);
  claim.Release();
  board.reset();
  std::cout << "dovrix-sim: stopped, " << comName << " removed" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without them the pseudo-terminal would take their numbers, and the request log with them.
  OpenClosedStdStreams();
  TOptions opt;
  try {
    opt = ParseOptions(argc, argv);
  } catch (const TUsageError& e) {
    std::cerr << "dovrix-sim: " << e.Text << "\n" << Usage;
    return ExitUsage;
  }
  std::optional<TCapture> replay;
  if (!opt.Replay.empty() && !(replay = LoadCapture(opt.Replay))) return ExitUsage;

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
  TPortClaim claim, claim2;
  if (std::string why; !claim.Take(portFolder, opt.Port, why) ||
                       (twoLines && !claim2.Take(portFolder, opt.SecondPort, why)) ||
                       !ClearStaleEntry(link, claim, "--port", why) ||
                       (twoLines && !ClearStaleEntry(link2, claim2, "--second-port", why))) {
    std::cerr << "dovrix-sim: " << why << "\n";
    return ExitRefused;
  }

  // Signals are taken by sigwait() below; blocked before the board's thread starts, so that
  // thread inherits the mask and never runs a handler.
  // A shell starts background programs with SIGINT ignored, and an ignored signal never reaches
  // sigwait(): its default disposition is restored first. An ignored SIGHUP (nohup) stays ignored.
  // SIGUSR1 (unplug) is taken the same way.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGUSR1}) {
    signal(s, SIG_DFL);
    sigaddset(&signals, s);
  }
  if (struct sigaction hup{}; sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN)
    sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  if (replay) return ServeReplay(*replay, opt, claim, link, comName, signals);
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

  // The record first: an entry must never lead to a line its record does not name.
  if (std::string why; !claim.LinkEntry(slave, why)) {
    std::cerr << "dovrix-sim: " << why << "\n";
    return ExitRefused;
  }
  if (std::string why; twoLines && !claim2.LinkEntry(slave2, why)) {
    std::cerr << "dovrix-sim: " << why << "\n";
    claim.RemoveEntry(slave);
    return ExitRefused;
  }

  std::cout << "Simulated Dovrix board on " << slave << ", registered as " << comName << " ("
            << link.string() << ")" << std::endl;
  if (twoLines)
    std::cout << "Second line on " << slave2 << ", registered as " << comName2 << " ("
              << link2.string() << ") — use it for dovrixctl while the panel holds " << comName
              << std::endl;
  board->SetLog([quiet = opt.Quiet](const std::string& line) {
    if (line.starts_with("watchdog"))
      SayAt(line);
    else if (!quiet)
      Say(line);
  });
  board->SetFault(opt.Fault);
  board->SetGarble(opt.Garble.Cmds, opt.Garble.How);
  board->SetShortAnswers(opt.ShortAnswers);

  std::vector<TSimEntry> ports{{comName, link, slave, &claim}};
  if (twoLines) ports.push_back({comName2, link2, slave2, &claim2});
  RunUntilStopped(*board, opt, ports, signals);

  const TSimWDTState wdt = board->WDT();
  Say("watchdog summary: restarts " + std::to_string(wdt.Restarts) + ", fired " +
      std::to_string(wdt.Fired) + ", longest restart gap " +
      std::to_string(wdt.LongestGap.count()) + " ms");
  // Remove the entries only while they are still ours.
  for (const auto& p : ports) {
    p.Claim->RemoveEntry(p.Slave);
    p.Claim->Release();
  }
  board.reset();
  std::cout << "dovrix-sim: stopped, " << comName << (twoLines ? " and " + comName2 : "")
            << " removed" << std::endl;
  return 0;
}
