// The sub-commands of dovrixctl: the command line parsed into a command, run as the board's
// operations (TBoardOps), and their results worded as text or JSON.
#include "CtlCommands.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <thread>

#include "BoardOps.h"
#include "CommandSet.h"
#include "Decimal.h"
#include "Device.h"
#include "HexText.h"
#include "NoteWords.h"
#include "OutsideText.h"
#include "WatchCommand.h"

namespace {

constexpr int PulseMsDefault = 1500;

constexpr int KeepAliveMs = 300;
constexpr int MaxPeriod = 1800;

const char* const RelayUsage = "relay N on|off|toggle|pulse [--ms MS], or relay all off";
const char* const WDTUsage =
    "wdt arm --period S --relay N [--mode reset|load], wdt disarm [--relay N] [--mode "
    "reset|load], wdt keepalive [--period S] [--relay N] [--mode reset|load], wdt reset|status";
const char* const ChannelUsage = "com CH read|read-clear|clear|rate [BAUD]|write HEX";
const char* const NotArmedText =
    "The watchdog is not armed (period 0 s); arm it first with 'wdt arm'.";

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

// A command's run: the board's operations, where its words go, and how failures are told.
struct TRun {
  TBoardOps& Ops;
  const TCtlCommand& Cmd;
  TCtlOutput& Io;
  TBoardInfo Info;  // the keep-alive's: the description at its start

  int Fail(int code, const std::string& text) { return ReportFailure(Io.Err, Io.Json, code, text); }
  // What the board said, as the output shows it: escaped as text; JSON escapes its own.
  std::string Said(const std::string& text) const { return Io.Json ? text : ShownText(text); }
  int NoAnswer() { return Fail(exBoard, "The board did not answer."); }
  // An operation that failed, in dovrixctl's words.
  template <typename T>
  int Failed(const TOpResult<T>& r) {
    const TBoardInfo& i = r.Info;
    switch (r.Status) {
      case TOpStatus::Done:
        break;
      case TOpStatus::NoAnswer:
        return NoAnswer();
      case TOpStatus::NotConfirmed:
        return Fail(exBoard, r.Detail.empty()
                                 ? "The board did not confirm the command."
                                 : "The board did not confirm the command (its answer was "
                                   "malformed: " +
                                       Said(r.Detail) + ").");
      case TOpStatus::Malformed:
        return Fail(exBoard, "The board sent a malformed answer: " + Said(r.Detail));
      case TOpStatus::NoSuchRelay:
        return Fail(exBoard, "The board has " + std::to_string(i.RelaysCount) +
                                 " relays; there is no relay " + std::to_string(Cmd.Relay) + ".");
      case TOpStatus::WatchdogRelay:
        return Fail(exBoard, "Relay " + std::to_string(i.WDT.Relay) +
                                 " is driven by the armed watchdog and is left alone.");
      case TOpStatus::NoRelayFrame:
        return Fail(exBoard, "The board reports " + std::to_string(i.RelaysCount) +
                                 " relays; it has no relay-state command for that count, so "
                                 "nothing was sent.");
      case TOpStatus::NoWatchdog:
        return Fail(exBoard, "The board has no watchdog.");
      case TOpStatus::NotArmed:
        return Fail(exBoard, NotArmedText);
      case TOpStatus::NoClock:
        return Fail(exBoard, "The board has no clock.");
      case TOpStatus::BadClock:
        return Fail(exBoard, "The board gave no valid clock reading.");
      case TOpStatus::NoSuchChannel:
        return Fail(exBoard, "The board has " + std::to_string(i.COMCount) +
                                 " serial channels; there is no channel " +
                                 std::to_string(Cmd.Channel) + ".");
    }
    return exDone;
  }
  // A JSON object, or text, as the command line asked.
  int Done(const TJson& json, const std::string& text) {
    Io.Out << (Io.Json ? json.Text() + "\n" : text);
    return exDone;
  }
};

int ShowInfo(TRun& run) {
  const auto r = run.Ops.Describe();
  if (!r.Ok()) return run.Failed(r);
  const TBoardInfo& i = r.Value;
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
  text << "Name:         " << ShownText(i.Info) << "\n"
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
  const auto r = run.Ops.States(relays);
  if (!r.Ok()) return run.Failed(r);
  const char* name = relays ? "relays" : "inputs";
  const TStates& s = r.Value;
  if (s.Count == 0)
    return run.Done(TJson().Raw(name, "[]"), std::string("The board has no ") + name + ".\n");
  std::ostringstream text;
  for (int i = 0; i < s.Count; ++i)
    text << (relays ? "relay " : "input ") << i + 1 << " "
         << (s.On[i] ? (relays ? "on" : "active") : (relays ? "off" : "inactive")) << "\n";
  return run.Done(TJson().Raw(name, JsonList(s.On, s.Count)), text.str());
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

const char* const NoRelaysText = "The board has no relays; nothing to do.\n";

int RelayCommand(TRun& run) {
  const TCtlCommand& c = run.Cmd;
  if (c.PulseMs) {
    const auto r = run.Ops.Pulse(
        c.Relay, std::chrono::milliseconds(*c.PulseMs),
        [&](const TSwitched& during) {
          if (!run.Io.Json) run.Io.Out << SwitchedText(during, c.Relay) << std::flush;
        },
        nullptr);
    if (!r.Ok()) return run.Failed(r);
    const TPulsed& p = r.Value;
    if (p.During.Count == 0)
      return run.Done(TJson().Raw("changed", "[]").Raw("relays", "[]"), NoRelaysText);
    return run.Done(TJson()
                        .Num("relay", c.Relay)
                        .Num("pulse_ms", *c.PulseMs)
                        .Raw("during", JsonList(p.During.States, p.During.Count))
                        .Raw("relays", JsonList(p.After.States, p.After.Count)),
                    SwitchedText(p.After, c.Relay));
  }
  const auto r = run.Ops.Switch(c.Relay, c.Action);
  if (!r.Ok()) return run.Failed(r);
  const TSwitched& s = r.Value;
  if (s.Count == 0) return run.Done(TJson().Raw("changed", "[]").Raw("relays", "[]"), NoRelaysText);
  TJson json;
  if (c.Relay) json.Num("relay", c.Relay).Bool("on", s.States[c.Relay - 1]);
  json.Raw("changed", JsonList(s.Changed, s.Changed.size()));
  if (!c.Relay) json.Raw("left_alone", s.Spared ? std::to_string(s.Spared) : "null");
  json.Raw("relays", JsonList(s.States, s.Count));
  return run.Done(json, SwitchedText(s, c.Relay));
}

const char* ModeText(bool loadOff) {
  return loadOff ? "cuts the load" : "resets the computer";
}

std::string WatchdogFigures(uint16_t period, uint8_t relay) {
  return "period " + std::to_string(period) + " s, relay " + std::to_string(relay);
}

// How often the keep-alive asks a board that does not answer at its start.
constexpr auto StartPace = std::chrono::milliseconds(500);

// Text for one of the keep-alive's streams: through its queue when there is one, else straight.
void Say(const TLineQueue* queue, std::ostream& stream, const std::string& text) {
  if (queue)
    queue->Put(text);
  else
    stream << text << std::flush;
}

// The keep-alive's own lines go where the session's notes go, and end with them.
void TellLine(TCtlOutput& io, const std::string& text) {
  std::lock_guard lock(io.Notes.Lock);
  if (!io.Notes.Closed)
    Say(io.Notes.Err, io.Err, StampedLine(std::chrono::system_clock::now(), text));
}

void CloseNotes(TCtlOutput& io) {
  std::lock_guard lock(io.Notes.Lock);
  io.Notes.Closed = true;
}

// The keep-alive's last words, after the notes: a failure on Err, or text on Out.
int SayLast(TCtlOutput& io, int code, const std::string& text) {
  CloseNotes(io);
  Say(code == exDone ? io.Notes.Out : io.Notes.Err, code == exDone ? io.Out : io.Err, text);
  return code;
}

// The board's description at the keep-alive's start, asked for again until the board answers,
// whatever the line does meanwhile (silence, malformed answers, a hang-up after which the session
// opens it again); the wait is told once. False when the user stopped first, or at the first
// failure when there is no stop to wait for.
bool DescribeAtStart(TRun& run) {
  TCtlOutput& io = run.Io;
  bool told = false;
  for (;;) {
    const auto tried = std::chrono::steady_clock::now();
    const TCommandResult r = run.Ops.Session().Call(cmdGetInfo);
    if (r.Ok()) {
      DecodeDescription(r.Data, run.Info);
      return true;
    }
    if (!io.StopWithin) return false;
    if (!told) {
      const std::string why = r.Status == TCommandStatus::Malformed
                                  ? "a malformed answer (" + OutsideText(r.Error) + ")"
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
  const TCtlCommand& c = run.Cmd;
  TCtlOutput& io = run.Io;
  TBoardSession& session = run.Ops.Session();
  if (!DescribeAtStart(run)) {
    if (!io.StopWithin) {
      CloseNotes(io);
      return run.NoAnswer();
    }
    return SayLast(io, exDone,
                   "Stopped before the board answered; its watchdog was not restarted.\n");
  }
  const TWDT& w = run.Info.WDT;
  // A disarmed watchdog is armed only with both figures given: nothing else says which period
  // and relay the user means.
  const bool armNow = w.Enabled && w.Timeout < 1 && c.Period && c.WDTRelay;
  if (!w.Enabled || (w.Timeout < 1 && !armNow))
    return SayLast(io, exBoard,
                   std::string(!w.Enabled ? "The board has no watchdog." : NotArmedText) + "\n");
  TKeepAlive keep;
  keep.On = true;
  keep.Period = c.Period.value_or(w.Timeout);
  keep.Relay = c.WDTRelay.value_or(w.Relay);
  keep.LoadOff = c.LoadOff.value_or(false);
  keep.Start = armNow ? TKeepAlive::ArmNow : TKeepAlive::KeepIfArmed;
  keep.Interval = std::chrono::milliseconds(KeepAliveMs);
  {
    std::lock_guard lock(io.Notes.Lock);
    io.Notes.Kept = keep;
  }
  const std::string mode = keep.LoadOff ? "cut the load" : "reset the computer";
  Say(io.Notes.Out, io.Out,
      armNow ? "The watchdog is disarmed: arming it (" + WatchdogFigures(keep.Period, keep.Relay) +
                   ") to " + mode + ", then restarting it every " + std::to_string(KeepAliveMs) +
                   " ms; should the board report it otherwise, it is armed so again. Ctrl-C "
                   "stops.\n"
             : "Restarting the watchdog every " + std::to_string(KeepAliveMs) + " ms (" +
                   WatchdogFigures(keep.Period, keep.Relay) +
                   "); should the board report it otherwise, it is armed so again, to " + mode +
                   ". Ctrl-C stops.\n");
  session.SetKeepAlive(keep);
  io.WaitForStop();
  session.SetKeepAlive({});
  return SayLast(io, exDone, "Stopped restarting; the watchdog stays armed.\n");
}

int WDTCommand(TRun& run) {
  const TCtlCommand& c = run.Cmd;
  switch (c.Kind) {
    case TCtlCommand::WDTArm:
    case TCtlCommand::WDTDisarm: {
      // The board does not tell the mode it was armed in; disarming needs none, so without
      // --mode it goes out as the reset mode's command.
      const uint16_t period = c.Kind == TCtlCommand::WDTArm ? c.Period.value_or(0) : 0;
      const auto r = run.Ops.Arm(period, c.WDTRelay, c.LoadOff.value_or(false));
      if (!r.Ok()) return run.Failed(r);
      const TArmed& a = r.Value;
      std::ostringstream text;
      if (period == 0)
        text << "Watchdog disarmed.\n";
      else
        text << "Watchdog armed: " << WatchdogFigures(period, a.Relay) << ", "
             << ModeText(a.LoadOff) << ".\n";
      // The count is not read again; the mode is known for an arming only.
      TWatchdogFields done;
      done.Armed = period > 0;
      done.Period = period;
      done.Relay = a.Relay;
      if (period > 0) done.LoadOff = a.LoadOff;
      return run.Done(TJson().Raw("watchdog", done.Object().Text()), text.str());
    }
    case TCtlCommand::WDTReset: {
      const auto r = run.Ops.RestartWatchdog();
      if (!r.Ok()) return run.Failed(r);
      return run.Done(TJson().Bool("restarted", true), "Watchdog count restarted.\n");
    }
    default: {  // WDTStatus
      const auto r = run.Ops.Describe();
      if (!r.Ok()) return run.Failed(r);
      const TWDT& w = r.Value.WDT;
      if (!w.Enabled) return run.Fail(exBoard, "The board has no watchdog.");
      std::ostringstream text;
      text << (w.Timeout > 0 ? "armed" : "not armed") << ", period " << w.Timeout << " s, count "
           << w.Cnt << " s, relay " << int{w.Relay} << "\n";
      return run.Done(TJson().Raw("watchdog", TWatchdogFields::Reported(w).Object().Text()),
                      text.str());
    }
  }
}

int ClockCommand(TRun& run) {
  if (run.Cmd.Kind == TCtlCommand::Clock) {
    const auto r = run.Ops.ReadClock();
    if (!r.Ok()) return run.Failed(r);
    return run.Done(TJson().Str("clock", ClockText(r.Value, 'T')), ClockText(r.Value) + "\n");
  }
  const auto r = run.Ops.SyncClock();
  if (!r.Ok()) return run.Failed(r);
  return run.Done(TJson().Str("clock", ClockText(r.Value, 'T')),
                  "Board clock set to " + ClockText(r.Value) + ".\n");
}

int ChannelCommand(TRun& run) {
  const TCtlCommand& c = run.Cmd;
  const uint8_t ch = c.Channel;
  const std::string channel = std::to_string(ch);
  auto rateJson = [](uint8_t code) {
    return code < ChannelRates.size() ? std::to_string(ChannelRates[code]) : std::string("null");
  };
  switch (c.Kind) {
    case TCtlCommand::ChannelRate: {
      const auto r = run.Ops.ChannelRate(ch, c.RateCode);
      if (!r.Ok()) return run.Failed(r);
      const uint8_t code = r.Value;
      if (c.RateCode)
        return run.Done(
            TJson().Num("channel", ch).Num("rate", ChannelRates[code]),
            "Channel " + channel + " set to " + std::to_string(ChannelRates[code]) + " baud.\n");
      TJson json;
      json.Num("channel", ch).Raw("rate", rateJson(code));
      if (code >= ChannelRates.size()) json.Num("rate_code", code);
      return run.Done(json, code < ChannelRates.size()
                                ? std::to_string(ChannelRates[code]) + "\n"
                                : "unknown (rate code " + std::to_string(code) + ")\n");
    }
    case TCtlCommand::ChannelRead:
    case TCtlCommand::ChannelReadClear: {
      const auto r = run.Ops.ChannelRead(ch, c.Kind == TCtlCommand::ChannelReadClear);
      if (!r.Ok()) return run.Failed(r);
      const TChannelAnswer& a = r.Value;
      TJson json;
      json.Num("channel", ch).Str("data", BytesToHex(a.Bytes)).Raw("rate", rateJson(a.RateCode));
      if (a.RateCode >= ChannelRates.size()) json.Num("rate_code", a.RateCode);
      return run.Done(json, BytesToHex(a.Bytes) + "\n");
    }
    case TCtlCommand::ChannelClear: {
      const auto r = run.Ops.ChannelClear(ch);
      if (!r.Ok()) return run.Failed(r);
      return run.Done(TJson().Num("channel", ch).Bool("cleared", true),
                      "Channel " + channel + " receive buffer cleared.\n");
    }
    default: {  // ChannelWrite
      const auto r = run.Ops.ChannelWrite(ch, c.Bytes);
      if (!r.Ok()) return run.Failed(r);
      return run.Done(TJson().Num("channel", ch).Num("sent", static_cast<long long>(r.Value)),
                      std::to_string(r.Value) + " bytes sent out of channel " + channel + ".\n");
    }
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
      return RunWatch(run.Ops.Session(), run.Cmd, run.Io);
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
  TBoardOps ops(board);
  TRun run{ops, command, io, {}};
  return RunCommand(run);
}

int ReportFailure(std::ostream& err, bool json, int exitCode, const std::string& text) {
  if (json)
    err << TJson().Str("error", text).Num("exit", exitCode).Text() << "\n";
  else
    err << text << "\n";
  return exitCode;
}

std::string StampedLine(std::chrono::system_clock::time_point at, const std::string& text) {
  const std::tm local = LocalTime(std::chrono::system_clock::to_time_t(at));
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
  return stamp + text + "\n";
}

std::string DroppedLine(unsigned long long dropped) {
  return StampedLine(std::chrono::system_clock::now(),
                     std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
                         " dropped: the output's reader did not keep up");
}

std::string NoteLine(const TSessionNote& note, const TBoardPort& port,
                     std::chrono::milliseconds reopenInterval, const TKeepAlive& kept) {
  const std::string name = port.Name();
  const std::string why = note.Error.empty() ? "" : " (" + OutsideText(note.Error) + ")";
  const std::string fault = LineFaultText(note);
  const std::string figures = WatchdogFigures(kept.Period, kept.Relay);
  std::ostringstream line;
  switch (note.Event) {
    case TSessionEvent::LineGone:
      line << "line gone: " << name << (fault.empty() ? " hung up" : ", " + fault)
           << "; reopening every " << reopenInterval.count() / 1000.0 << " s";
      break;
    case TSessionEvent::LineBack:
      line << "line back: " << name;
      if (!note.Device.empty() && note.Device != name)
        line << " (" << OutsideText(note.Device) << ")";
      break;
    case TSessionEvent::RestartsFailing:
      line << "restarts failing: the board did not confirm a restart" << why;
      break;
    case TSessionEvent::RestartsConfirmed:
      line << "restarts confirmed again";
      break;
    case TSessionEvent::ArmConfirmed:
      if (note.AsFound) return {};
      line << (kept.Start == TKeepAlive::ArmNow ? "watchdog armed: " : "watchdog armed again: ")
           << figures << ", " << ModeText(kept.LoadOff);
      break;
    case TSessionEvent::ArmFailed:
      line << "arming failed: the board did not confirm it" << why << "; trying again";
      break;
    case TSessionEvent::WatchdogDrifted:
      line << "the board reports its watchdog " << ReportedWatchdogText(note.Watchdog) << ": "
           << (kept.Period ? "arming it again with " + figures : std::string("disarming it"));
      break;
    case TSessionEvent::DisarmConfirmed:
      if (note.AsFound) return {};
      line << "watchdog disarmed, as kept";
      break;
    case TSessionEvent::MayHaveActed:
      line << MayHaveActedText(note);
      break;
    case TSessionEvent::LetGo:
      line << "the board's watchdog is " << ReportedWatchdogText(note.Watchdog) << ", not "
           << figures << ": no longer restarted";
      break;
  }
  return StampedLine(note.At, line.str());
}
