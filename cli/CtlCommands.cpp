// The sub-commands of dovrixctl over the board session. Relay changes follow the same rule as the
// window (PlanRelays): the whole state goes out in one frame, built from the states just read.
#include "CtlCommands.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <thread>

#include "CommandSet.h"
#include "Decimal.h"
#include "Device.h"
#include "DeviceAccess.h"
#include "HexText.h"
#include "WatchCommand.h"

std::string ClockText(TDateTime t, char separator) {
  TDateTimeParts p = DecodeDateTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", p.Year, p.Month, p.Day,
                separator, p.Hour, p.Minute, p.Second);
  return buf;
}

namespace {

constexpr int PulseMsDefault = 1500;

std::tm LocalTime(std::time_t t) {
  std::tm local{};
#ifdef _WIN32
  ::localtime_s(&local, &t);
#else
  ::localtime_r(&t, &local);
#endif
  return local;
}
constexpr int KeepAliveMs = 300;
constexpr int MaxPeriod = 1800;

const char* const RelayUsage = "relay N on|off|toggle|pulse [--ms MS], or relay all off";
const char* const WDTUsage =
    "wdt arm --period S --relay N [--mode reset|load], wdt disarm [--relay N] [--mode "
    "reset|load], wdt keepalive [--period S] [--relay N] [--mode reset|load], wdt reset|status";
const char* const ChannelUsage = "com CH read|read-clear|clear|rate [BAUD]|write HEX";

// Options of the form --name value among the positional words; the rest stays positional.
struct TArgs {
  std::vector<std::string> Words;
  std::vector<std::pair<std::string, std::string>> Options;
  std::string Bad;  // a malformed option, if any

  explicit TArgs(const std::vector<std::string>& args, std::initializer_list<const char*> known) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.rfind("--", 0) != 0) {
        Words.push_back(a);
        continue;
      }
      bool ok = false;
      for (const char* k : known) ok = ok || a == k;
      if (!ok || i + 1 >= args.size()) {
        Bad = a;
        return;
      }
      Options.emplace_back(a, args[++i]);
    }
  }
  std::optional<std::string> Get(const std::string& name) const {
    for (const auto& [k, v] : Options)
      if (k == name) return v;
    return std::nullopt;
  }
};

// --relay N (1 to 8) and --mode reset|load of wdt arm and disarm.
bool ParseArming(const TArgs& a, TCtlCommand& c, std::string& error) {
  if (auto relay = a.Get("--relay")) {
    const auto n = ParseDecimal(*relay, 1, MaxRelays);
    if (!n) {
      error = "--relay takes 1 to 8";
      return false;
    }
    c.WDTRelay = static_cast<uint8_t>(*n);
  }
  if (auto mode = a.Get("--mode")) {
    if (*mode != "reset" && *mode != "load") {
      error = "--mode is reset or load";
      return false;
    }
    c.LoadOff = *mode == "load";
  }
  return true;
}

std::optional<TCtlCommand> ParseRelay(const std::vector<std::string>& args, std::string& error) {
  TArgs a(args, {"--ms"});
  TCtlCommand c;
  c.Kind = TCtlCommand::Switch;
  const auto& w = a.Words;  // relay N on|off|toggle|pulse, relay all off
  if (!a.Bad.empty()) {
    error = "unknown or incomplete option " + a.Bad + "; " + RelayUsage;
  } else if (w.size() != 3) {
    error = RelayUsage;
  } else if (w[1] == "all") {
    if (w[2] != "off" || !a.Options.empty()) error = "only 'relay all off' acts on all relays";
    c.Action = acClrAll;
  } else if (auto n = ParseDecimal(w[1], 1, MaxRelays); !n) {
    error = "relay numbers are 1 to 8";
  } else {
    c.Relay = static_cast<int>(*n);
    if (w[2] == "on")
      c.Action = acSet;
    else if (w[2] == "off")
      c.Action = acClr;
    else if (w[2] == "toggle" || w[2] == "pulse")
      c.Action = acInv;
    else
      error = RelayUsage;
    if (w[2] == "pulse") {
      c.PulseMs = PulseMsDefault;
      if (auto v = a.Get("--ms")) {
        const auto ms = ParseDecimal(*v, 1, 600000);
        if (!ms)
          error = "--ms takes 1 to 600000";
        else
          c.PulseMs = static_cast<int>(*ms);
      }
    } else if (error.empty() && !a.Options.empty()) {
      error = "--ms belongs to relay N pulse";
    }
  }
  if (!error.empty()) return std::nullopt;
  return c;
}

std::optional<TCtlCommand> ParseWDT(const std::vector<std::string>& args, bool json,
                                    std::string& error) {
  TArgs a(args, {"--period", "--relay", "--mode"});
  if (!a.Bad.empty()) {
    error = "unknown or incomplete option " + a.Bad + "; " + WDTUsage;
    return std::nullopt;
  }
  if (a.Words.size() != 2) {
    error = WDTUsage;
    return std::nullopt;
  }
  TCtlCommand c;
  const std::string& what = a.Words[1];
  if (what == "arm") {
    c.Kind = TCtlCommand::WDTArm;
    const auto period = ParseDecimal(a.Get("--period").value_or(""), 0, MaxPeriod);
    if (!period) {
      error = "wdt arm needs --period 0 to 1800 (seconds)";
      return std::nullopt;
    }
    c.Period = static_cast<uint16_t>(*period);
    if (!ParseArming(a, c, error)) return std::nullopt;
    if (!c.WDTRelay) {
      error = "wdt arm needs --relay 1 to 8";
      return std::nullopt;
    }
    return c;
  }
  if (what == "disarm") {
    c.Kind = TCtlCommand::WDTDisarm;
    if (a.Get("--period")) {
      error = "wdt disarm takes no --period; it sends period 0";
      return std::nullopt;
    }
    if (!ParseArming(a, c, error)) return std::nullopt;
    return c;
  }
  if (what == "keepalive") {
    c.Kind = TCtlCommand::WDTKeepAlive;
    if (auto given = a.Get("--period")) {
      const auto period = ParseDecimal(*given, 1, MaxPeriod);
      if (!period) {
        error = "wdt keepalive takes --period 1 to 1800 (seconds)";
        return std::nullopt;
      }
      c.Period = static_cast<uint16_t>(*period);
    }
    if (!ParseArming(a, c, error)) return std::nullopt;
    if (json) {
      error =
          "--json does not apply to 'wdt keepalive': it runs until stopped and reports each "
          "change as a line";
      return std::nullopt;
    }
    return c;
  }
  if (what == "reset")
    c.Kind = TCtlCommand::WDTReset;
  else if (what == "status")
    c.Kind = TCtlCommand::WDTStatus;
  else {
    error = WDTUsage;
    return std::nullopt;
  }
  if (!a.Options.empty()) {
    error = "wdt " + what + " takes no options";
    return std::nullopt;
  }
  return c;
}

std::optional<TCtlCommand> ParseChannel(const std::vector<std::string>& args, std::string& error) {
  error = ChannelUsage;
  if (args.size() < 3 || args.size() > 4) return std::nullopt;
  const auto ch = ParseDecimal(args[1], 1, 255);
  if (!ch) {
    error = "channel numbers are 1 to 255";
    return std::nullopt;
  }
  TCtlCommand c;
  c.Channel = static_cast<uint8_t>(*ch);
  const std::string& what = args[2];
  const bool hasArg = args.size() == 4;
  if (what == "rate") {
    c.Kind = TCtlCommand::ChannelRate;
    if (hasArg) {
      const auto baud = ParseDecimal(args[3], 0, 1000000);
      size_t code = 0;
      while (code < ChannelRates.size() &&
             (!baud || static_cast<long long>(ChannelRates[code]) != *baud))
        ++code;
      if (code == ChannelRates.size()) {
        error = "rates are 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200";
        return std::nullopt;
      }
      c.RateCode = static_cast<uint8_t>(code);
    }
  } else if (what == "write") {
    c.Kind = TCtlCommand::ChannelWrite;
    if (!hasArg) return std::nullopt;
    const auto bytes = ParseHexStrict(args[3]);
    if (!bytes || bytes->empty()) {
      error = "write takes hexadecimal pairs, e.g. 0A1BFF";
      return std::nullopt;
    }
    if (bytes->size() > MaxChannelWrite) {
      error = "at most " + std::to_string(MaxChannelWrite) + " bytes per write";
      return std::nullopt;
    }
    c.Bytes = *bytes;
  } else if (what == "read" || what == "read-clear" || what == "clear") {
    if (hasArg) return std::nullopt;
    c.Kind = what == "read"         ? TCtlCommand::ChannelRead
             : what == "read-clear" ? TCtlCommand::ChannelReadClear
                                    : TCtlCommand::ChannelClear;
  } else {
    return std::nullopt;
  }
  error.clear();
  return c;
}

// The board as a one-shot command sees it: every exchange waits for its result. A malformed
// answer ends the whole command; RunBoardCommand reports it.
class TLink {
 public:
  explicit TLink(TBoardSession& s) : FSession(s) {}

  // The answer's data bytes, or nothing when the board did not confirm.
  std::optional<std::vector<uint8_t>> Ask(uint8_t cmd, std::vector<uint8_t> data = {}) {
    TCommandResult r = FSession.Call(cmd, std::move(data));
    if (r.Status == TCommandStatus::Malformed) throw EConvertError(r.Error);
    if (!r.Ok()) return std::nullopt;
    return std::move(r.Data);
  }
  bool Send(uint8_t cmd, std::span<const uint8_t> data = {}) {
    return Ask(cmd, {data.begin(), data.end()}).has_value();
  }
  bool Send(uint8_t cmd, std::initializer_list<uint8_t> data) {
    return Ask(cmd, std::vector<uint8_t>(data)).has_value();
  }
  // Reads the description into Info.
  bool GetInfo() {
    auto data = Ask(cmdGetInfo);
    if (!data) return false;
    DecodeDescription(*data, Info);
    return true;
  }
  TBoardSession& Session() { return FSession; }

  TBoardInfo Info;

 private:
  TBoardSession& FSession;
};

// A command's run: the board, where its words go, and how failures are told.
struct TRun {
  TLink& Board;
  const TCtlCommand& Cmd;
  TCtlOutput& Io;

  int Fail(int code, const std::string& text) { return ReportFailure(Io.Err, Io.Json, code, text); }
  int NoAnswer() { return Fail(exBoard, "The board did not answer."); }
  int NotConfirmed() { return Fail(exBoard, "The board did not confirm the command."); }
  // A JSON object, or text, as the command line asked.
  int Done(const TJson& json, const std::string& text) {
    Io.Out << (Io.Json ? json.Text() + "\n" : text);
    return exDone;
  }
};

int ShowInfo(TRun& run) {
  TLink& b = run.Board;
  if (!b.GetInfo()) return run.NoAnswer();
  const TBoardInfo& i = b.Info;
  std::vector<std::string> temps, tempsJson;
  for (int8_t t : i.Temps) {
    temps.push_back(t == -128 ? "no reading" : std::to_string(t) + " C");
    tempsJson.push_back(t == -128 ? "null" : std::to_string(t));
  }
  auto join = [](const std::vector<std::string>& items, const char* none) {
    std::string text;
    for (const auto& s : items) text += (text.empty() ? "" : ", ") + s;
    return items.empty() ? std::string(none) : text;
  };
  std::ostringstream text;
  text << "Name:         " << i.Info << "\n"
       << "Relays:       " << int{i.RelaysCount} << "\n"
       << "Inputs:       " << int{i.InputsCount} << "\n"
       << "Clock:        " << (i.NoDateTime ? "none" : ClockText(i.DateTime)) << "\n"
       << "Watchdog:     ";
  if (!i.WDT.Enabled)
    text << "none\n";
  else
    text << (i.WDT.Timeout > 0 ? "armed" : "not armed") << ", period " << i.WDT.Timeout
         << " s, count " << i.WDT.Cnt << " s, relay " << int{i.WDT.Relay} << "\n";
  text << "Temperatures: " << join(temps, "none") << "\n"
       << "Channels:     " << int{i.COMCount} << "\n";
  return run.Done(
      TJson()
          .Str("name", i.Info)
          .Num("relays", i.RelaysCount)
          .Num("inputs", i.InputsCount)
          .Raw("clock", i.NoDateTime ? "null" : JsonString(ClockText(i.DateTime, 'T')))
          .Raw("watchdog",
               i.WDT.Enabled ? TWatchdogFields::Reported(i.WDT).Object().Text() : "null")
          .Raw("temperatures", "[" + join(tempsJson, "") + "]")
          .Num("channels", i.COMCount),
      text.str());
}

int ShowStates(TRun& run, bool relays) {
  TLink& b = run.Board;
  if (!b.GetInfo()) return run.NoAnswer();
  const char* name = relays ? "relays" : "inputs";
  const int count = relays ? std::min<int>(b.Info.RelaysCount, MaxRelays)
                           : std::min<int>(b.Info.InputsCount, MaxInputs);
  if (count == 0)
    return run.Done(TJson().Raw(name, "[]"), std::string("The board has no ") + name + ".\n");
  const auto answer = b.Ask(relays ? cmdGetRelays : cmdGetInputs);
  if (!answer) return run.NoAnswer();
  TAnswerReader in(*answer);
  std::vector<bool> states;
  if (relays) {
    auto s = ReadRelayStates(in);
    states.assign(s.begin(), s.end());
  } else {
    auto s = ReadInputStates(in);
    states.assign(s.begin(), s.end());
  }
  std::ostringstream text;
  for (int i = 0; i < count; ++i)
    text << (relays ? "relay " : "input ") << i + 1 << " "
         << (states[i] ? (relays ? "on" : "active") : (relays ? "off" : "inactive")) << "\n";
  return run.Done(TJson().Raw(name, JsonList(states, count)), text.str());
}

// The outcome of one relay change: the states the board was given, and which relays changed.
struct TSwitched {
  int Count = 0;
  TRelayStates States{};
  std::vector<int> Changed;
  int Spared = 0;  // the armed watchdog's relay, left alone by "all off" (0: none)
};

// Reads the board, plans the change with the window's rule, and sends the whole state. exDone
// with the outcome in `done`, or the failure, reported.
int SwitchRelays(TRun& run, TSwitched& done) {
  TLink& b = run.Board;
  const TCtlCommand& c = run.Cmd;
  if (!b.GetInfo()) return run.NoAnswer();
  if (c.Relay > b.Info.RelaysCount)
    return run.Fail(exBoard, "The board has " + std::to_string(b.Info.RelaysCount) +
                                 " relays; there is no relay " + std::to_string(c.Relay) + ".");
  const auto answer = b.Ask(cmdGetRelays);
  if (!answer) return run.NoAnswer();
  TAnswerReader in(*answer);
  const TRelayStates current = ReadRelayStates(in);
  TByteSet chosen;
  if (c.Relay) chosen.set(static_cast<size_t>(c.Relay));
  const TRelayPlan plan = PlanRelays(b.Info.RelaysCount, current, chosen, c.Action,
                                     b.Info.WDT.Timeout, b.Info.WDT.Relay);
  switch (plan.Outcome) {
    case TRelayPlan::Nothing:  // no relays at all; done.Count stays 0
      return exDone;
    case TRelayPlan::NoneLeft:
      return run.Fail(exBoard, "Relay " + std::to_string(b.Info.WDT.Relay) +
                                   " is driven by the armed watchdog and is left alone.");
    case TRelayPlan::NoFrame:
      return run.Fail(exBoard, "The board reports " + std::to_string(b.Info.RelaysCount) +
                                   " relays; it has no relay-state command for that count, so "
                                   "nothing was sent.");
    case TRelayPlan::Send:
      break;
  }
  if (!b.Send(cmdSetRelays, plan.Bytes)) return run.NotConfirmed();
  done.Count = std::min<int>(b.Info.RelaysCount, MaxRelays);
  done.States = plan.States;
  for (int r = 1; r <= done.Count; ++r)
    if (plan.States[r - 1] != current[r - 1]) done.Changed.push_back(r);
  if (c.Action == acClrAll && b.Info.WDT.Timeout != 0 && b.Info.WDT.Relay >= 1 &&
      b.Info.WDT.Relay <= done.Count)
    done.Spared = b.Info.WDT.Relay;
  return exDone;
}

// Text lines of the relays' states after a change: the chosen relay's, or for "all off" every
// relay's but the spared one.
std::string SwitchedText(const TSwitched& s, int relay) {
  std::ostringstream text;
  for (int r = 1; r <= s.Count; ++r)
    if ((relay == 0 || r == relay) && r != s.Spared)
      text << "relay " << r << " " << (s.States[r - 1] ? "on" : "off") << "\n";
  if (s.Spared) text << "relay " << s.Spared << " left alone (armed watchdog)\n";
  return text.str();
}

int RelayCommand(TRun& run) {
  const TCtlCommand& c = run.Cmd;
  TSwitched first;
  if (int r = SwitchRelays(run, first); r != exDone) return r;
  if (first.Count == 0)
    return run.Done(TJson().Raw("changed", "[]").Raw("relays", "[]"),
                    "The board has no relays; nothing to do.\n");
  if (!c.PulseMs) {
    TJson json;
    if (c.Relay) json.Num("relay", c.Relay).Bool("on", first.States[c.Relay - 1]);
    json.Raw("changed", JsonList(first.Changed, first.Changed.size()));
    if (!c.Relay) json.Raw("left_alone", first.Spared ? std::to_string(first.Spared) : "null");
    json.Raw("relays", JsonList(first.States, first.Count));
    return run.Done(json, SwitchedText(first, c.Relay));
  }
  if (!run.Io.Json) run.Io.Out << SwitchedText(first, c.Relay) << std::flush;
  std::this_thread::sleep_for(std::chrono::milliseconds(*c.PulseMs));
  TSwitched back;
  if (int r = SwitchRelays(run, back); r != exDone) return r;
  return run.Done(TJson()
                      .Num("relay", c.Relay)
                      .Num("pulse_ms", *c.PulseMs)
                      .Raw("during", JsonList(first.States, first.Count))
                      .Raw("relays", JsonList(back.States, back.Count)),
                  SwitchedText(back, c.Relay));
}

const char* const NotArmedText =
    "The watchdog is not armed (period 0 s); arm it first with 'wdt arm'.";

const char* ModeText(bool loadOff) {
  return loadOff ? "cuts the load" : "resets the computer";
}

std::string WatchdogFigures(uint16_t period, uint8_t relay) {
  return "period " + std::to_string(period) + " s, relay " + std::to_string(relay);
}

// How long a one-shot arming without a clean answer may take to find the arming in the board's
// description; how often the keep-alive asks a board that does not answer at its start.
constexpr auto ConfirmBound = std::chrono::seconds(1);
constexpr auto StartPace = std::chrono::milliseconds(500);

// Whether the board reports its watchdog armed with this period and relay (period 0: disarmed),
// from a description read within ConfirmBound. For an arming whose answer was lost or spoilt:
// the board may have taken it all the same, and then it is done.
bool ReportsWatchdog(TLink& b, uint16_t period, uint8_t relay) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + ConfirmBound;
  do {
    const auto tried = Clock::now();
    const TCommandResult r = b.Session().Call(cmdGetInfo);
    if (r.Ok()) {
      TBoardInfo info;
      DecodeDescription(r.Data, info);
      const TWDT& w = info.WDT;
      return w.Enabled && w.Timeout == period && (period == 0 || w.Relay == relay);
    }
    // A closed line answers at once; the session opens it again meanwhile.
    if (r.Status == TCommandStatus::NoBoard)
      std::this_thread::sleep_until(tried + std::chrono::milliseconds(100));
  } while (Clock::now() < end);
  return false;
}

// The keep-alive's own lines go where the session's notes go, and end with them.
void TellLine(TCtlOutput& io, const std::string& text) {
  std::lock_guard lock(io.Notes.Lock);
  if (!io.Notes.Closed) io.Err << StampedLine(std::chrono::system_clock::now(), text) << std::flush;
}

void CloseNotes(TCtlOutput& io) {
  std::lock_guard lock(io.Notes.Lock);
  io.Notes.Closed = true;
}

// The board's description at the keep-alive's start, asked for again until the board answers,
// whatever the line does meanwhile (silence, malformed answers, a hang-up after which the session
// opens it again); the wait is told once. False when the user stopped first, or at the first
// failure when there is no stop to wait for.
bool DescribeAtStart(TRun& run) {
  TLink& b = run.Board;
  TCtlOutput& io = run.Io;
  bool told = false;
  for (;;) {
    const auto tried = std::chrono::steady_clock::now();
    const TCommandResult r = b.Session().Call(cmdGetInfo);
    if (r.Ok()) {
      DecodeDescription(r.Data, b.Info);
      return true;
    }
    if (!io.StopWithin) return false;
    if (!told) {
      const std::string why = r.Status == TCommandStatus::Malformed
                                  ? "a malformed answer (" + r.Error + ")"
                              : r.Status == TCommandStatus::NoBoard ? "the line is closed"
                                                                    : "no answer";
      TellLine(io, "waiting for the board: " + why + "; asking again until it answers");
      told = true;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - tried);
    if (io.StopWithin(std::max(std::chrono::milliseconds(0), StartPace - spent))) return false;
  }
}

// Restarts the watchdog until the user stops, keeping it as given or as the board reports it at
// the start. From the start on nothing on the line ends the command: the session's thread sends
// the restarts, arms the watchdog again when the board reports it otherwise, and opens the line
// again after a hang-up; each change is its note.
int KeepAlive(TRun& run) {
  TLink& b = run.Board;
  const TCtlCommand& c = run.Cmd;
  TCtlOutput& io = run.Io;
  if (!DescribeAtStart(run)) {
    CloseNotes(io);
    if (!io.StopWithin) return run.NoAnswer();
    io.Out << "Stopped before the board answered; its watchdog was not restarted.\n";
    return exDone;
  }
  const TWDT& w = b.Info.WDT;
  if (!w.Enabled || w.Timeout < 1) {
    CloseNotes(io);
    return run.Fail(exBoard, !w.Enabled ? "The board has no watchdog." : NotArmedText);
  }
  TKeepAlive keep;
  keep.On = true;
  keep.Period = c.Period.value_or(w.Timeout);
  keep.Relay = c.WDTRelay.value_or(w.Relay);
  keep.LoadOff = c.LoadOff.value_or(false);
  keep.Start = TKeepAlive::KeepIfArmed;
  keep.Interval = std::chrono::milliseconds(KeepAliveMs);
  {
    std::lock_guard lock(io.Notes.Lock);
    io.Notes.Kept = keep;
    io.Out << "Restarting the watchdog every " << KeepAliveMs << " ms ("
           << WatchdogFigures(keep.Period, keep.Relay)
           << "); should the board report it otherwise, it is armed so again, to "
           << (keep.LoadOff ? "cut the load" : "reset the computer") << ". Ctrl-C stops.\n"
           << std::flush;
  }
  b.Session().SetKeepAlive(keep);
  io.WaitForStop();
  b.Session().SetKeepAlive({});
  std::lock_guard lock(io.Notes.Lock);
  io.Notes.Closed = true;
  io.Out << "Stopped restarting; the watchdog stays armed.\n";
  return exDone;
}

int WDTCommand(TRun& run) {
  TLink& b = run.Board;
  const TCtlCommand& c = run.Cmd;
  if (!b.GetInfo()) return run.NoAnswer();
  if (!b.Info.WDT.Enabled) return run.Fail(exBoard, "The board has no watchdog.");
  switch (c.Kind) {
    case TCtlCommand::WDTArm:
    case TCtlCommand::WDTDisarm: {
      // The board does not tell the mode it was armed in; disarming needs none, so without
      // --mode it goes out as the reset mode's command.
      const uint16_t period = c.Kind == TCtlCommand::WDTArm ? c.Period.value_or(0) : 0;
      const uint8_t relay = c.WDTRelay.value_or(b.Info.WDT.Relay);
      const bool loadOff = c.LoadOff.value_or(false);
      const auto bytes = WDTArmBytes(period, relay);
      const TCommandResult r = b.Session().Call(loadOff ? cmdSetWDTLoadOff : cmdSetWDTPCReset,
                                                {bytes.begin(), bytes.end()});
      if (!r.Ok() && !ReportsWatchdog(b, period, relay))
        return r.Status == TCommandStatus::Malformed
                   ? run.Fail(exBoard,
                              "The board did not confirm the command (its answer was "
                              "malformed: " +
                                  r.Error + ").")
                   : run.NotConfirmed();
      std::ostringstream text;
      if (period == 0)
        text << "Watchdog disarmed.\n";
      else
        text << "Watchdog armed: " << WatchdogFigures(period, relay) << ", " << ModeText(loadOff)
             << ".\n";
      // The count is not read again; the mode is known for an arming only.
      TWatchdogFields done;
      done.Armed = period > 0;
      done.Period = period;
      done.Relay = relay;
      if (period > 0) done.LoadOff = loadOff;
      return run.Done(TJson().Raw("watchdog", done.Object().Text()), text.str());
    }
    case TCtlCommand::WDTReset:
      // A restart of a disarmed watchdog would be confirmed and do nothing.
      if (b.Info.WDT.Timeout < 1) return run.Fail(exBoard, NotArmedText);
      if (!b.Send(cmdResetWDT)) return run.NotConfirmed();
      return run.Done(TJson().Bool("restarted", true), "Watchdog count restarted.\n");
    default: {  // WDTStatus
      const TWDT& w = b.Info.WDT;
      std::ostringstream text;
      text << (w.Timeout > 0 ? "armed" : "not armed") << ", period " << w.Timeout << " s, count "
           << w.Cnt << " s, relay " << int{w.Relay} << "\n";
      return run.Done(TJson().Raw("watchdog", TWatchdogFields::Reported(w).Object().Text()),
                      text.str());
    }
  }
}

int ClockCommand(TRun& run) {
  TLink& b = run.Board;
  if (!b.GetInfo()) return run.NoAnswer();
  if (b.Info.NoDateTime) return run.Fail(exBoard, "The board has no clock.");
  if (run.Cmd.Kind == TCtlCommand::Clock) {
    const auto answer = b.Ask(cmdGetDateTime);
    TDateTime t = 0;
    if (answer && answer->size() == 6) {
      TAnswerReader in(*answer);
      t = DecodeClock(in);
    }
    if (t == 0) return run.Fail(exBoard, "The board gave no valid clock reading.");
    return run.Done(TJson().Str("clock", ClockText(t, 'T')), ClockText(t) + "\n");
  }
  const auto now = std::chrono::system_clock::now();
  const std::time_t tt = std::chrono::system_clock::to_time_t(now);
  const std::tm local = LocalTime(tt);
  TDateTimeParts p{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   0};
  if (!b.Send(cmdSetDateTime, ClockBytes(p))) return run.NotConfirmed();
  const TDateTime set = *EncodeDateTime(p);
  return run.Done(TJson().Str("clock", ClockText(set, 'T')),
                  "Board clock set to " + ClockText(set) + ".\n");
}

int ChannelCommand(TRun& run) {
  TLink& b = run.Board;
  const TCtlCommand& c = run.Cmd;
  if (!b.GetInfo()) return run.NoAnswer();
  if (c.Channel > b.Info.COMCount)
    return run.Fail(exBoard, "The board has " + std::to_string(b.Info.COMCount) +
                                 " serial channels; there is no channel " +
                                 std::to_string(c.Channel) + ".");
  const uint8_t ch = c.Channel;
  const std::string channel = std::to_string(ch);
  auto rateJson = [](uint8_t code) {
    return code < ChannelRates.size() ? std::to_string(ChannelRates[code]) : std::string("null");
  };
  switch (c.Kind) {
    case TCtlCommand::ChannelRead:
    case TCtlCommand::ChannelReadClear:
    case TCtlCommand::ChannelRate: {
      if (c.Kind == TCtlCommand::ChannelRate && c.RateCode) {
        if (!b.Send(cmdCOMSetRate, {ch, *c.RateCode})) return run.NotConfirmed();
        return run.Done(TJson().Num("channel", ch).Num("rate", ChannelRates[*c.RateCode]),
                        "Channel " + channel + " set to " +
                            std::to_string(ChannelRates[*c.RateCode]) + " baud.\n");
      }
      const auto answer =
          b.Ask(c.Kind == TCtlCommand::ChannelReadClear ? cmdCOMReadClear : cmdCOMRead, {ch});
      if (!answer) return run.NotConfirmed();
      TAnswerReader in(*answer);
      const TChannelAnswer a = ReadChannelAnswer(in);
      TJson json;
      json.Num("channel", ch);
      if (c.Kind != TCtlCommand::ChannelRate) json.Str("data", BytesToHex(a.Bytes));
      json.Raw("rate", rateJson(a.RateCode));
      if (a.RateCode >= ChannelRates.size()) json.Num("rate_code", a.RateCode);
      if (c.Kind != TCtlCommand::ChannelRate) return run.Done(json, BytesToHex(a.Bytes) + "\n");
      return run.Done(json, a.RateCode < ChannelRates.size()
                                ? std::to_string(ChannelRates[a.RateCode]) + "\n"
                                : "unknown (rate code " + std::to_string(a.RateCode) + ")\n");
    }
    case TCtlCommand::ChannelClear:
      if (!b.Send(cmdCOMClear, {ch})) return run.NotConfirmed();
      return run.Done(TJson().Num("channel", ch).Bool("cleared", true),
                      "Channel " + channel + " receive buffer cleared.\n");
    default:  // ChannelWrite
      if (!b.Send(cmdCOMWrite, ChannelWriteBytes(ch, c.Bytes))) return run.NotConfirmed();
      return run.Done(
          TJson().Num("channel", ch).Num("sent", static_cast<long long>(c.Bytes.size())),
          std::to_string(c.Bytes.size()) + " bytes sent out of channel " + channel + ".\n");
  }
}

int RunCommand(TRun& run) {
  switch (run.Cmd.Kind) {
    case TCtlCommand::Info:
      return ShowInfo(run);
    case TCtlCommand::Relays:
    case TCtlCommand::Inputs:
      return ShowStates(run, run.Cmd.Kind == TCtlCommand::Relays);
    case TCtlCommand::Switch:
      return RelayCommand(run);
    case TCtlCommand::WDTArm:
    case TCtlCommand::WDTDisarm:
    case TCtlCommand::WDTReset:
    case TCtlCommand::WDTStatus:
      return WDTCommand(run);
    case TCtlCommand::WDTKeepAlive:
      return KeepAlive(run);
    case TCtlCommand::Clock:
    case TCtlCommand::ClockSync:
      return ClockCommand(run);
    case TCtlCommand::Watch:
      return RunWatch(run.Board.Session(), run.Cmd, run.Io);
    default:
      return ChannelCommand(run);
  }
}

}  // namespace

std::optional<TCtlCommand> ParseBoardCommand(const std::vector<std::string>& args, bool json,
                                             std::string& error) {
  error.clear();
  const std::string& cmd = args.at(0);
  TCtlCommand c;
  if (cmd == "info" || cmd == "relays" || cmd == "inputs") {
    if (args.size() != 1) {
      error = "'" + cmd + "' takes no arguments";
      return std::nullopt;
    }
    c.Kind = cmd == "info"     ? TCtlCommand::Info
             : cmd == "relays" ? TCtlCommand::Relays
                               : TCtlCommand::Inputs;
    return c;
  }
  if (cmd == "relay") return ParseRelay(args, error);
  if (cmd == "wdt") return ParseWDT(args, json, error);
  if (cmd == "clock") {
    if (args.size() == 1) {
      c.Kind = TCtlCommand::Clock;
      return c;
    }
    if (args.size() == 2 && args[1] == "sync") {
      c.Kind = TCtlCommand::ClockSync;
      return c;
    }
    error = "clock, or clock sync";
    return std::nullopt;
  }
  if (cmd == "com") return ParseChannel(args, error);
  if (cmd == "watch") return ParseWatch(args, json, error);
  error = "unknown command '" + cmd + "' (see dovrixctl --help)";
  return std::nullopt;
}

int RunBoardCommand(TBoardSession& board, const TCtlCommand& command, TCtlOutput io) {
  TLink link(board);
  TRun run{link, command, io};
  try {
    return RunCommand(run);
  } catch (const EConvertError& e) {
    return run.Fail(exBoard, std::string("The board sent a malformed answer: ") + e.what());
  }
}

int ReportFailure(std::ostream& err, bool json, int exitCode, const std::string& text) {
  if (json)
    err << TJson().Str("error", text).Num("exit", exitCode).Text() << "\n";
  else
    err << text << "\n";
  return exitCode;
}

TWatchdogFields TWatchdogFields::Reported(const TWDT& w) {
  TWatchdogFields f;
  f.Armed = w.Timeout > 0;
  f.Period = w.Timeout;
  f.Count = w.Cnt;
  f.Relay = w.Relay;
  return f;
}

TJson TWatchdogFields::Object() const {
  TJson json;
  if (Armed)
    json.Bool("armed", *Armed);
  else
    json.Null("armed");
  json.Num("period", Period).Num("count", Count).Num("relay", Relay);
  if (LoadOff)
    json.Str("mode", *LoadOff ? "load" : "reset");
  else
    json.Null("mode");
  return json;
}

std::string StampedLine(std::chrono::system_clock::time_point at, const std::string& text) {
  const std::tm local = LocalTime(std::chrono::system_clock::to_time_t(at));
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
  return stamp + text + "\n";
}

std::string NoteLine(const TSessionNote& note, const TBoardPort& port,
                     std::chrono::milliseconds reopenInterval, const TKeepAlive& kept) {
  const std::string name = port.Name();
  const std::string why = note.Text.empty() ? "" : " (" + note.Text + ")";
  const std::string figures = WatchdogFigures(kept.Period, kept.Relay);
  std::ostringstream line;
  switch (note.Event) {
    case TSessionEvent::LineGone:
      line << "line gone: " << name << (note.Text.empty() ? " hung up" : ", " + note.Text)
           << "; reopening every " << reopenInterval.count() / 1000.0 << " s";
      break;
    case TSessionEvent::LineBack:
      line << "line back: " << name;
      if (!note.Text.empty() && note.Text != name) line << " (" << note.Text << ")";
      break;
    case TSessionEvent::RestartsFailing:
      line << "restarts failing: the board did not confirm a restart" << why;
      break;
    case TSessionEvent::RestartsConfirmed:
      line << "restarts confirmed again";
      break;
    case TSessionEvent::ArmConfirmed:
      line << "watchdog armed again: " << figures << ", " << ModeText(kept.LoadOff);
      break;
    case TSessionEvent::ArmFailed:
      line << "arming failed: the board did not confirm it" << why << "; trying again";
      break;
    case TSessionEvent::WatchdogDrifted:
      line << "the board reports its watchdog " << note.Text << ": "
           << (kept.Period ? "arming it again with " + figures : std::string("disarming it"));
      break;
    case TSessionEvent::DisarmConfirmed:
      line << "watchdog disarmed, as kept";
      break;
    case TSessionEvent::LetGo:
      line << "the board's watchdog is " << note.Text << ", not " << figures
           << ": no longer restarted";
      break;
  }
  return StampedLine(note.At, line.str());
}

std::string OpenFailureText(const std::string& what, const std::string& device, int err) {
  if (device.empty())
    return "Cannot open " + what + ": no device stands behind it (see 'dovrixctl ports').";
  if (err == ENOTTY)
    return what == device ? device + " is not a serial port."
                          : "Cannot open " + what + ": " + device + " is not a serial port.";
  std::string text = "Cannot open " + what;
  if (device != what) text += " (" + device + ")";
  return text + ": " + FailureReasonText(ExplainOpenFailure(device, err)) + ".";
}
