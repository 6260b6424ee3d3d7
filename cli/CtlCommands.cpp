// The sub-commands of dovrixctl over the board session. Relay changes follow the same rule as the
// window (PlanRelays): the whole state goes out in one frame, built from the states just read.
#include "CtlCommands.h"

#include <grp.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <thread>

#include "CommandSet.h"
#include "Device.h"
#include "HexText.h"

namespace {

constexpr int PulseMsDefault = 1500;
constexpr int KeepAliveMs = 300;
constexpr int MaxPeriod = 1800;

std::optional<long> Number(const std::string& s) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

int Usage(TCtlOutput io, const std::string& text) {
  io.Err << "dovrixctl: " << text << "\n";
  return exUsage;
}

int NoAnswer(TCtlOutput io) {
  io.Err << "The board did not answer.\n";
  return exBoard;
}

int NotConfirmed(TCtlOutput io) {
  io.Err << "The board did not confirm the command.\n";
  return exBoard;
}

std::string ClockText(TDateTime t) {
  TDateTimeParts p = DecodeDateTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return buf;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Options of the form --name value after the positional words; the rest stays positional.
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

int ShowInfo(TLink& b, bool json, TCtlOutput io) {
  if (!b.GetInfo()) return NoAnswer(io);
  std::ostream& o = io.Out;
  if (json) {
    o << "{\"name\": " << JsonString(b.Info.Info) << ", \"relays\": " << int{b.Info.RelaysCount}
      << ", \"inputs\": " << int{b.Info.InputsCount} << ", \"clock\": ";
    if (b.Info.NoDateTime)
      o << "null";
    else
      o << JsonString(ClockText(b.Info.DateTime));
    o << ", \"watchdog\": ";
    if (!b.Info.WDT.Enabled) {
      o << "null";
    } else {
      o << "{\"armed\": " << (b.Info.WDT.Timeout > 0 ? "true" : "false")
        << ", \"period\": " << b.Info.WDT.Timeout << ", \"count\": " << b.Info.WDT.Cnt
        << ", \"relay\": " << int{b.Info.WDT.Relay} << "}";
    }
    o << ", \"temperatures\": [";
    for (size_t i = 0; i < b.Info.Temps.size(); ++i) {
      if (i) o << ", ";
      if (b.Info.Temps[i] == -128)
        o << "null";
      else
        o << int{b.Info.Temps[i]};
    }
    o << "], \"channels\": " << int{b.Info.COMCount} << "}\n";
    return exDone;
  }
  o << "Name:         " << b.Info.Info << "\n"
    << "Relays:       " << int{b.Info.RelaysCount} << "\n"
    << "Inputs:       " << int{b.Info.InputsCount} << "\n"
    << "Clock:        " << (b.Info.NoDateTime ? "none" : ClockText(b.Info.DateTime)) << "\n"
    << "Watchdog:     ";
  if (!b.Info.WDT.Enabled)
    o << "none\n";
  else
    o << (b.Info.WDT.Timeout > 0 ? "armed" : "not armed") << ", period " << b.Info.WDT.Timeout
      << " s, count " << b.Info.WDT.Cnt << " s, relay " << int{b.Info.WDT.Relay} << "\n";
  o << "Temperatures: ";
  if (b.Info.Temps.empty()) o << "none";
  for (size_t i = 0; i < b.Info.Temps.size(); ++i) {
    if (i) o << ", ";
    if (b.Info.Temps[i] == -128)
      o << "no reading";
    else
      o << int{b.Info.Temps[i]} << " C";
  }
  o << "\nChannels:     " << int{b.Info.COMCount} << "\n";
  return exDone;
}

int ShowStates(TLink& b, bool relays, TCtlOutput io) {
  if (!b.GetInfo()) return NoAnswer(io);
  const int count = relays ? std::min<int>(b.Info.RelaysCount, MaxRelays)
                           : std::min<int>(b.Info.InputsCount, MaxInputs);
  if (count == 0) {
    io.Out << (relays ? "The board has no relays.\n" : "The board has no inputs.\n");
    return exDone;
  }
  const auto answer = b.Ask(relays ? cmdGetRelays : cmdGetInputs);
  if (!answer) return NoAnswer(io);
  TAnswerReader in(*answer);
  std::vector<bool> states;
  if (relays) {
    auto s = ReadRelayStates(in);
    states.assign(s.begin(), s.end());
  } else {
    auto s = ReadInputStates(in);
    states.assign(s.begin(), s.end());
  }
  for (int i = 0; i < count; ++i)
    io.Out << (relays ? "relay " : "input ") << i + 1 << " "
           << (states[i] ? (relays ? "on" : "active") : (relays ? "off" : "inactive")) << "\n";
  return exDone;
}

// Reads the board, plans the change with the window's rule, and sends the whole state.
int SwitchRelays(TLink& b, TByteSet chosen, TRelayAction action, TCtlOutput io) {
  if (!b.GetInfo()) return NoAnswer(io);
  for (int r = MaxRelays + 1; r < 256; ++r) chosen.reset(r);
  for (int r = b.Info.RelaysCount + 1; r <= MaxRelays; ++r) {
    if (chosen[r]) {
      io.Err << "The board has " << int{b.Info.RelaysCount} << " relays; there is no relay " << r
             << ".\n";
      return exBoard;
    }
  }
  const auto answer = b.Ask(cmdGetRelays);
  if (!answer) return NoAnswer(io);
  TAnswerReader in(*answer);
  const TRelayStates current = ReadRelayStates(in);
  const TRelayPlan plan =
      PlanRelays(b.Info.RelaysCount, current, chosen, action, b.Info.WDT.Timeout, b.Info.WDT.Relay);
  switch (plan.Outcome) {
    case TRelayPlan::Nothing:
      io.Out << "The board has no relays; nothing to do.\n";
      return exDone;
    case TRelayPlan::NoneLeft:
      io.Err << "Relay " << int{b.Info.WDT.Relay}
             << " is driven by the armed watchdog and is left alone.\n";
      return exBoard;
    case TRelayPlan::NoFrame:
      io.Err << "The board reports " << int{b.Info.RelaysCount}
             << " relays; it has no relay-state command for that count, so nothing was sent.\n";
      return exBoard;
    case TRelayPlan::Send:
      break;
  }
  if (!b.Send(cmdSetRelays, plan.Bytes)) return NotConfirmed(io);
  for (int r = 1; r <= std::min<int>(b.Info.RelaysCount, MaxRelays); ++r)
    if (plan.States[r - 1] != current[r - 1])
      io.Out << "relay " << r << " " << (plan.States[r - 1] ? "on" : "off") << "\n";
  if (action == acClrAll && b.Info.WDT.Timeout != 0 && b.Info.WDT.Relay >= 1 &&
      b.Info.WDT.Relay <= b.Info.RelaysCount)
    io.Out << "relay " << int{b.Info.WDT.Relay} << " left alone (armed watchdog)\n";
  return exDone;
}

int RelayCommand(TLink& b, const std::vector<std::string>& args, TCtlOutput io) {
  TArgs a(args, {"--ms"});
  if (!a.Bad.empty()) return Usage(io, "unknown or incomplete option " + a.Bad);
  const auto& w = a.Words;  // relay N on|off|toggle|pulse, relay all off
  if (w.size() != 3) return Usage(io, "relay N on|off|toggle|pulse, or relay all off");
  if (w[1] == "all") {
    if (w[2] != "off") return Usage(io, "only 'relay all off' acts on all relays");
    return SwitchRelays(b, {}, acClrAll, io);
  }
  const auto n = Number(w[1]);
  if (!n || *n < 1 || *n > MaxRelays) return Usage(io, "relay numbers are 1 to 8");
  TByteSet one;
  one.set(static_cast<size_t>(*n));
  if (w[2] == "on") return SwitchRelays(b, one, acSet, io);
  if (w[2] == "off") return SwitchRelays(b, one, acClr, io);
  if (w[2] == "toggle") return SwitchRelays(b, one, acInv, io);
  if (w[2] != "pulse") return Usage(io, "relay N on|off|toggle|pulse");
  long ms = PulseMsDefault;
  if (auto v = a.Get("--ms")) {
    auto parsed = Number(*v);
    if (!parsed || *parsed < 1 || *parsed > 600000) return Usage(io, "--ms takes 1 to 600000");
    ms = *parsed;
  }
  if (int r = SwitchRelays(b, one, acInv, io); r != exDone) return r;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return SwitchRelays(b, one, acInv, io);
}

int WDTCommand(TLink& b, const std::vector<std::string>& args, TCtlOutput io) {
  TArgs a(args, {"--period", "--relay", "--mode"});
  if (!a.Bad.empty()) return Usage(io, "unknown or incomplete option " + a.Bad);
  if (a.Words.size() != 2) return Usage(io, "wdt arm|reset|status|keepalive");
  const std::string& what = a.Words[1];
  if (what == "arm") {
    auto period = Number(a.Get("--period").value_or(""));
    auto relay = Number(a.Get("--relay").value_or(""));
    const std::string mode = a.Get("--mode").value_or("reset");
    if (!period || *period < 0 || *period > MaxPeriod)
      return Usage(io, "wdt arm needs --period 0 to 1800 (seconds)");
    if (!relay || *relay < 1 || *relay > MaxRelays)
      return Usage(io, "wdt arm needs --relay 1 to 8");
    if (mode != "reset" && mode != "load") return Usage(io, "--mode is reset or load");
    const uint8_t cmd = mode == "reset" ? cmdSetWDTPCReset : cmdSetWDTLoadOff;
    if (!b.Send(cmd, WDTArmBytes(static_cast<uint16_t>(*period), static_cast<uint8_t>(*relay))))
      return NotConfirmed(io);
    io.Out << "Watchdog armed: period " << *period << " s, relay " << *relay << ", "
           << (mode == "reset" ? "resets the computer" : "cuts the load") << ".\n";
    return exDone;
  }
  if (what == "reset") {
    if (!b.Send(cmdResetWDT)) return NotConfirmed(io);
    io.Out << "Watchdog count restarted.\n";
    return exDone;
  }
  if (what != "status" && what != "keepalive") return Usage(io, "wdt arm|reset|status|keepalive");
  if (!b.GetInfo()) return NoAnswer(io);
  if (!b.Info.WDT.Enabled) {
    io.Err << "The board reports no watchdog.\n";
    return exBoard;
  }
  if (what == "status") {
    io.Out << (b.Info.WDT.Timeout > 0 ? "armed" : "not armed") << ", period " << b.Info.WDT.Timeout
           << " s, count " << b.Info.WDT.Cnt << " s, relay " << int{b.Info.WDT.Relay} << "\n";
    return exDone;
  }
  if (b.Info.WDT.Timeout < 1) {
    io.Err << "The watchdog is not armed (period 0 s); arm it first with 'wdt arm'.\n";
    return exBoard;
  }
  {
    std::lock_guard lock(io.Notes.Lock);
    io.Out << "Restarting the watchdog every " << KeepAliveMs << " ms (period "
           << b.Info.WDT.Timeout << " s); Ctrl-C stops.\n"
           << std::flush;
  }
  // From here on the session's thread sends the restarts; a failed or malformed one is its
  // note, never the end of the command.
  TKeepAlive keep;
  keep.On = true;
  keep.Period = b.Info.WDT.Timeout;
  keep.Relay = b.Info.WDT.Relay;
  keep.Start = TKeepAlive::RestartOnly;
  keep.Interval = std::chrono::milliseconds(KeepAliveMs);
  b.Session().SetKeepAlive(keep);
  io.WaitForStop();
  b.Session().SetKeepAlive({});
  std::lock_guard lock(io.Notes.Lock);
  io.Notes.Closed = true;
  io.Out << "Stopped restarting; the watchdog stays armed.\n";
  return exDone;
}

int ClockCommand(TLink& b, const std::vector<std::string>& args, TCtlOutput io) {
  if (args.size() == 1) {
    const auto answer = b.Ask(cmdGetDateTime);
    TDateTime t = 0;
    if (answer && answer->size() == 6) {
      TAnswerReader in(*answer);
      t = DecodeClock(in);
    }
    if (t == 0) {
      io.Err << "The board gave no valid clock reading.\n";
      return exBoard;
    }
    io.Out << ClockText(t) << "\n";
    return exDone;
  }
  if (args.size() != 2 || args[1] != "sync") return Usage(io, "clock, or clock sync");
  const auto now = std::chrono::system_clock::now();
  const std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&tt, &local);
  TDateTimeParts p{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   0};
  if (!b.Send(cmdSetDateTime, ClockBytes(p))) return NotConfirmed(io);
  io.Out << "Board clock set to " << ClockText(*EncodeDateTime(p)) << ".\n";
  return exDone;
}

int ChannelCommand(TLink& b, const std::vector<std::string>& args, TCtlOutput io) {
  if (args.size() < 3) return Usage(io, "com CH read|read-clear|clear|rate [BAUD]|write HEX");
  const auto ch = Number(args[1]);
  if (!ch || *ch < 1 || *ch > 255) return Usage(io, "channel numbers are 1 to 255");
  const std::string& what = args[2];
  const bool hasArg = args.size() == 4;
  if (args.size() > 4 || (hasArg && what != "rate" && what != "write") ||
      (what == "write" && !hasArg))
    return Usage(io, "com CH read|read-clear|clear|rate [BAUD]|write HEX");
  if (!b.GetInfo()) return NoAnswer(io);
  if (*ch > b.Info.COMCount) {
    io.Err << "The board has " << int{b.Info.COMCount} << " serial channels; there is no channel "
           << *ch << ".\n";
    return exBoard;
  }
  const uint8_t c = static_cast<uint8_t>(*ch);
  if (what == "read" || what == "read-clear" || (what == "rate" && !hasArg)) {
    const auto answer = b.Ask(what == "read-clear" ? cmdCOMReadClear : cmdCOMRead, {c});
    if (!answer) return NotConfirmed(io);
    TAnswerReader in(*answer);
    TChannelAnswer a = ReadChannelAnswer(in);
    if (what == "rate") {
      if (a.RateCode < ChannelRates.size())
        io.Out << ChannelRates[a.RateCode] << "\n";
      else
        io.Out << "unknown (rate code " << int{a.RateCode} << ")\n";
    } else {
      io.Out << BytesToHex(a.Bytes) << "\n";
    }
    return exDone;
  }
  if (what == "clear") {
    if (!b.Send(cmdCOMClear, {c})) return NotConfirmed(io);
    io.Out << "Channel " << int{c} << " receive buffer cleared.\n";
    return exDone;
  }
  if (what == "rate") {
    const auto baud = Number(args[3]);
    size_t code = 0;
    while (code < ChannelRates.size() && (!baud || ChannelRates[code] != *baud)) ++code;
    if (code == ChannelRates.size())
      return Usage(io, "rates are 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
    if (!b.Send(cmdCOMSetRate, {c, static_cast<uint8_t>(code)})) return NotConfirmed(io);
    io.Out << "Channel " << int{c} << " set to " << ChannelRates[code] << " baud.\n";
    return exDone;
  }
  if (what == "write") {
    const auto bytes = ParseHexStrict(args[3]);
    if (!bytes || bytes->empty()) return Usage(io, "write takes hexadecimal pairs, e.g. 0A1BFF");
    if (bytes->size() > MaxChannelWrite)
      return Usage(io, "at most " + std::to_string(MaxChannelWrite) + " bytes per write");
    if (!b.Send(cmdCOMWrite, ChannelWriteBytes(c, *bytes))) return NotConfirmed(io);
    io.Out << bytes->size() << " bytes sent out of channel " << int{c} << ".\n";
    return exDone;
  }
  return Usage(io, "com CH read|read-clear|clear|rate [BAUD]|write HEX");
}

int RunCommand(TLink& board, const std::vector<std::string>& args, bool json, TCtlOutput io) {
  const std::string& cmd = args.at(0);
  if (cmd == "info") return args.size() == 1 ? ShowInfo(board, json, io) : Usage(io, "info");
  if (cmd == "relays" || cmd == "inputs")
    return args.size() == 1 ? ShowStates(board, cmd == "relays", io) : Usage(io, cmd);
  if (cmd == "relay") return RelayCommand(board, args, io);
  if (cmd == "wdt") return WDTCommand(board, args, io);
  if (cmd == "clock") return ClockCommand(board, args, io);
  if (cmd == "com") return ChannelCommand(board, args, io);
  return Usage(io, "unknown command '" + cmd + "' (see dovrixctl --help)");
}

}  // namespace

int RunBoardCommand(TBoardSession& board, const std::vector<std::string>& args, bool json,
                    TCtlOutput io) {
  TLink link(board);
  try {
    return RunCommand(link, args, json, io);
  } catch (const EConvertError& e) {
    io.Err << "The board sent a malformed answer: " << e.what() << "\n";
    return exBoard;
  }
}

std::string NoteLine(const TSessionNote& note, const TBoardPort& port,
                     std::chrono::milliseconds reopenInterval) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(note.At);
  std::tm local{};
  ::localtime_r(&tt, &local);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
  const std::string name = port.Name();
  const std::string why = note.Text.empty() ? "" : " (" + note.Text + ")";
  std::ostringstream line;
  line << stamp;
  switch (note.Event) {
    case TSessionEvent::LineGone:
      line << "line gone: " << name << " hung up; reopening every "
           << reopenInterval.count() / 1000.0 << " s";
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
      line << "watchdog armed";
      break;
    case TSessionEvent::ArmFailed:
      line << "arming failed: the board did not confirm it" << why;
      break;
  }
  line << "\n";
  return line.str();
}

std::string OpenFailureText(const std::string& what, const std::string& device, int err) {
  if (device.empty())
    return "Cannot open " + what + ": no device stands behind it (see 'dovrixctl ports').";
  std::string text = "Cannot open " + what;
  if (device != what) text += " (" + device + ")";
  text += ": ";
  text += err == EBUSY ? "the port is in use by another program" : std::strerror(err);
  text += ".";
  struct stat st {};
  if ((err == EACCES || err == EPERM) && ::stat(device.c_str(), &st) == 0) {
    const group* g = ::getgrgid(st.st_gid);
    const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
    text += "\nThe device belongs to the group '" + name + "'. Join it with\n  sudo usermod -aG " +
            name + " $USER\nand log in again.";
  }
  return text;
}
