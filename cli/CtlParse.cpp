// The command line's board commands into values: each command's parser, and the table of them.
#include "CtlParse.h"

#include <initializer_list>
#include <utility>

#include "Decimal.h"
#include "HexText.h"

namespace {

using TParsed = std::optional<TCtlCommand>;

// Milliseconds a `relay N pulse` lasts when --ms is left out.
constexpr int PulseMsDefault = 1500;
// Seconds, the top of --period for both `wdt arm` and `wdt keepalive`. Their refusal texts spell
// out 1800, so they have to change with it.
constexpr int MaxPeriod = 1800;
// The bounds of `watch --interval`, checked on the sum in IntervalMs; ParseWatch's refusal names
// them in seconds, 0.1 to 86400.
constexpr long long MinIntervalMs = 100;
constexpr long long MaxIntervalMs = 86400 * 1000LL;

const char* const RelayUsage = "relay N on|off|toggle|pulse [--ms MS], or relay all off";
const char* const WDTUsage =
    "wdt arm --period S --relay N [--mode reset|load], wdt disarm [--relay N] [--mode "
    "reset|load], wdt keepalive [--period S] [--relay N] [--mode reset|load], wdt reset|status";
const char* const ChannelUsage = "com CH read|read-clear|clear|rate [BAUD]|write HEX";
const char* const WatchUsage = "watch [--interval S] [--count N] [--csv]";

// Options of the form --name value among the positional words; the rest stays positional.
struct TArgs {
  // Holds the command's name too, as Words[0], so a parser's own words start at index 1.
  std::vector<std::string> Words;
  // In the order given, repeats included; Get finds the first of them.
  std::vector<std::pair<std::string, std::string>> Options;
  // Once this is set, Words and Options hold only what came before the bad option, so a parser has
  // to test it before it reads them.
  std::string Bad;  // a malformed option, if any

  // A known option takes the next word as its value whatever that word looks like. `relay 3 pulse
  // --ms 200` gives the words relay, 3, pulse and the option --ms with 200.
  explicit TArgs(const std::vector<std::string>& args, std::initializer_list<const char*> known) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.rfind("--", 0) != 0) {
        Words.push_back(a);
        continue;
      }
      bool ok = false;
      for (const char* k : known) ok = ok || a == k;
      // An option that is not known and a known one with no word after it end the same way, and
      // scanning stops there.
      if (!ok || i + 1 >= args.size()) {
        Bad = a;
        return;
      }
      Options.emplace_back(a, args[++i]);
    }
  }
  // With `--ms 100 --ms 200` this gives 100: the first match wins.
  std::optional<std::string> Get(const std::string& name) const {
    for (const auto& [k, v] : Options)
      if (k == name) return v;
    return std::nullopt;
  }
};

// A failed parse: the reason, and no command.
TParsed Refuse(std::string& error, std::string why) {
  // The parsers return this call directly, so a missing command comes with its reason.
  error = std::move(why);
  return std::nullopt;
}

// --relay N (1 to 8) and --mode reset|load of the watchdog's commands.
struct TArming {
  // Unset when --relay was not given: `wdt arm` refuses that, while disarm and keepalive pass it
  // on unset.
  std::optional<uint8_t> Relay;
  // False is the reset mode, which also holds when --mode is absent.
  bool LoadOff = false;
};
// On false the reason is already in `error`, so callers return a bare nullopt to leave it
// standing.
bool ParseArming(const TArgs& a, TArming& arming, std::string& error) {
  if (auto relay = a.Get("--relay")) {
    // The range check comes before the cast to uint8_t below, which therefore loses nothing.
    const auto n = ParseDecimal(*relay, 1, MaxRelays);
    if (!n) {
      error = "--relay takes 1 to 8";
      return false;
    }
    arming.Relay = static_cast<uint8_t>(*n);
  }
  if (auto mode = a.Get("--mode")) {
    if (*mode != "reset" && *mode != "load") {
      error = "--mode is reset or load";
      return false;
    }
    arming.LoadOff = *mode == "load";
  }
  return true;
}

// Three table entries share this parser, so the command's own name chooses the result; the flag in
// TStatesCmd is true for relays and false for inputs.
TParsed ParseNoArguments(const std::vector<std::string>& args, bool, std::string& error) {
  const std::string& cmd = args[0];
  if (args.size() != 1) return Refuse(error, "'" + cmd + "' takes no arguments");
  if (cmd == "info") return TInfoCmd{};
  return TStatesCmd{cmd == "relays"};
}

TParsed ParseRelay(const std::vector<std::string>& args, bool, std::string& error) {
  TArgs a(args, {"--ms"});
  const auto& w = a.Words;  // relay N on|off|toggle|pulse, relay all off
  if (!a.Bad.empty())
    return Refuse(error, "unknown or incomplete option " + a.Bad + "; " + RelayUsage);
  if (w.size() != 3) return Refuse(error, RelayUsage);
  // Looked at before the number, since "all" is no relay number and would be refused as one.
  if (w[1] == "all") {
    if (w[2] != "off" || !a.Options.empty())
      return Refuse(error, "only 'relay all off' acts on all relays");
    // Relay 0 stands for all relays and cannot clash with a real one, as those start at 1;
    // SwitchedText reads it the same way.
    return TSwitchCmd{0, acClrAll};
  }
  const auto n = ParseDecimal(w[1], 1, MaxRelays);
  if (!n) return Refuse(error, "relay numbers are 1 to 8");
  const int relay = static_cast<int>(*n);
  // Pulse returns early because it is a command type of its own and the only action that takes
  // --ms.
  if (w[2] == "pulse") {
    TPulseCmd pulse{relay, PulseMsDefault};
    if (auto v = a.Get("--ms")) {
      const auto ms = ParseDecimal(*v, 1, 600000);
      if (!ms) return Refuse(error, "--ms takes 1 to 600000");
      pulse.Ms = static_cast<int>(*ms);
    }
    return pulse;
  }
  TSwitchCmd c{relay, acSet};
  if (w[2] == "on")
    c.Action = acSet;
  else if (w[2] == "off")
    c.Action = acClr;
  else if (w[2] == "toggle")
    c.Action = acInv;
  else
    return Refuse(error, RelayUsage);
  // --ms is the only option TArgs lets through here, so anything left in Options is that one.
  if (!a.Options.empty()) return Refuse(error, "--ms belongs to relay N pulse");
  return c;
}

// All subcommands share one set of known options, so each branch has to refuse those that are not
// its own.
TParsed ParseWDT(const std::vector<std::string>& args, bool json, std::string& error) {
  TArgs a(args, {"--period", "--relay", "--mode"});
  if (!a.Bad.empty())
    return Refuse(error, "unknown or incomplete option " + a.Bad + "; " + WDTUsage);
  if (a.Words.size() != 2) return Refuse(error, WDTUsage);
  const std::string& what = a.Words[1];
  TArming arming;
  if (what == "arm") {
    // Period 0 is accepted here; ArmedWords then reports the result as a disarming.
    const auto period = ParseDecimal(a.Get("--period").value_or(""), 0, MaxPeriod);
    if (!period) return Refuse(error, "wdt arm needs --period 0 to 1800 (seconds)");
    if (!ParseArming(a, arming, error)) return std::nullopt;
    if (!arming.Relay) return Refuse(error, "wdt arm needs --relay 1 to 8");
    return TArmCmd{static_cast<uint16_t>(*period), *arming.Relay, arming.LoadOff};
  }
  if (what == "disarm") {
    // TDisarmCmd has no place for a period, so one given is refused instead of being dropped
    // silently.
    if (a.Get("--period")) return Refuse(error, "wdt disarm takes no --period; it sends period 0");
    if (!ParseArming(a, arming, error)) return std::nullopt;
    return TDisarmCmd{arming.Relay, arming.LoadOff};
  }
  if (what == "keepalive") {
    TKeepAliveCmd c;
    if (auto given = a.Get("--period")) {
      // Starts at 1, unlike `wdt arm`, because period 0 means a disarmed watchdog. Without
      // --period the field stays as TKeepAliveCmd has it.
      const auto period = ParseDecimal(*given, 1, MaxPeriod);
      if (!period) return Refuse(error, "wdt keepalive takes --period 1 to 1800 (seconds)");
      c.Period = static_cast<uint16_t>(*period);
    }
    if (!ParseArming(a, arming, error)) return std::nullopt;
    // Comes after the option checks, so a wrong option is told before the clash with --json.
    if (json)
      return Refuse(error,
                    "--json does not apply to 'wdt keepalive': it runs until stopped and reports "
                    "each change as a line");
    c.Relay = arming.Relay;
    c.LoadOff = arming.LoadOff;
    return c;
  }
  if (what != "reset" && what != "status") return Refuse(error, WDTUsage);
  if (!a.Options.empty()) return Refuse(error, "wdt " + what + " takes no options");
  if (what == "reset") return TRestartCmd{};
  return TWatchdogStatusCmd{};
}

TParsed ParseClock(const std::vector<std::string>& args, bool, std::string& error) {
  if (args.size() == 1) return TClockCmd{false};
  if (args.size() == 2 && args[1] == "sync") return TClockCmd{true};
  return Refuse(error, "clock, or clock sync");
}

TParsed ParseChannel(const std::vector<std::string>& args, bool, std::string& error) {
  if (args.size() < 3 || args.size() > 4) return Refuse(error, ChannelUsage);
  // Only the range of a uint8_t is checked here. Whether the board has the channel shows when the
  // command runs, as NoSuchChannel.
  const auto ch = ParseDecimal(args[1], 1, 255);
  if (!ch) return Refuse(error, "channel numbers are 1 to 255");
  const auto channel = static_cast<uint8_t>(*ch);
  const std::string& what = args[2];
  const bool hasArg = args.size() == 4;
  if (what == "rate") {
    TChannelRateCmd c{channel, std::nullopt};
    if (hasArg) {
      const auto baud = ParseDecimal(args[3], 0, 1000000);
      // The code is the rate's index in ChannelRates. Text that is no number leaves `baud` empty,
      // matches no entry and runs the loop to its end, so it is refused by the same test as an
      // unsupported rate. The size test has to come first, as it guards the index.
      size_t code = 0;
      while (code < ChannelRates.size() &&
             (!baud || static_cast<long long>(ChannelRates[code]) != *baud))
        ++code;
      if (code == ChannelRates.size())
        return Refuse(error, "rates are 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
      c.Code = static_cast<uint8_t>(code);
    }
    return c;
  }
  if (what == "write") {
    if (!hasArg) return Refuse(error, ChannelUsage);
    const auto bytes = ParseHexStrict(args[3]);
    if (!bytes || bytes->empty())
      return Refuse(error, "write takes hexadecimal pairs, e.g. 0A1BFF");
    if (bytes->size() > MaxChannelWrite)
      return Refuse(error, "at most " + std::to_string(MaxChannelWrite) + " bytes per write");
    return TChannelWriteCmd{channel, *bytes};
  }
  // Only rate and write take a fourth word; the verbs below refuse one.
  if (hasArg) return Refuse(error, ChannelUsage);
  if (what == "read") return TChannelReadCmd{channel, false};
  if (what == "read-clear") return TChannelReadCmd{channel, true};
  if (what == "clear") return TChannelClearCmd{channel};
  return Refuse(error, ChannelUsage);
}

// Seconds as given on the command line: digits, with up to three decimals after a point.
std::optional<long long> IntervalMs(const std::string& text) {
  const size_t point = text.find('.');
  // Without a point, `substr` takes the whole text. The cap of 86400 also keeps the multiplication
  // by 1000 far from overflow.
  const auto whole = ParseDecimal(text.substr(0, point), 0, MaxIntervalMs / 1000);
  if (!whole) return std::nullopt;
  long long ms = *whole * 1000;
  if (point != std::string::npos) {
    std::string decimals = text.substr(point + 1);
    // "5." and "0.1234" are refused, not completed or rounded.
    if (decimals.empty() || decimals.size() > 3) return std::nullopt;
    // Padding on the right turns the digits into milliseconds: "2.25" gives "250" and 2250 ms in
    // all, while "0.05" gives "050", 50 ms, which the last check refuses.
    decimals.resize(3, '0');
    const auto part = ParseDecimal(decimals, 0, 999);
    if (!part) return std::nullopt;
    ms += *part;
  }
  // Tested on the sum, since 86400.5 passes the check of its whole part and is still too long.
  if (ms < MinIntervalMs || ms > MaxIntervalMs) return std::nullopt;
  return ms;
}

// Reads the words itself, as --csv takes no value and TArgs gives every option one. A repeated
// option overwrites the earlier value.
TParsed ParseWatch(const std::vector<std::string>& args, bool json, std::string& error) {
  TWatchCmd c;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--csv") {
      c.Csv = true;
      continue;
    }
    // An option that is the last word fails the second test and falls through to the refusal
    // below, which calls it incomplete.
    if ((a == "--interval" || a == "--count") && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (a == "--interval") {
        const auto ms = IntervalMs(v);
        if (!ms) return Refuse(error, "--interval takes seconds from 0.1 to 86400 (e.g. 5 or 0.5)");
        c.Interval = std::chrono::milliseconds(*ms);
      } else {
        c.Count = ParseDecimal(v, 1, 1000000000);
        if (!c.Count) return Refuse(error, "--count takes 1 to 1000000000 (rows)");
      }
      continue;
    }
    return Refuse(error, (a.rfind("--", 0) == 0 ? "unknown or incomplete option " + a + "; "
                                                : "unexpected '" + a + "'; ") +
                             WatchUsage);
  }
  // Waits for the end of the loop, because --csv may stand anywhere among the words.
  if (c.Csv && json) return Refuse(error, "--csv and --json are two formats; give one of them");
  return c;
}

using TParser = TParsed (*)(const std::vector<std::string>&, bool, std::string&);

// The command table: a command's name and the parser of its words.
const std::pair<const char*, TParser> Parsers[] = {
    {"info", ParseNoArguments},
    {"relays", ParseNoArguments},
    {"inputs", ParseNoArguments},
    {"relay", ParseRelay},
    {"wdt", ParseWDT},
    {"clock", ParseClock},
    {"com", ParseChannel},
    {"watch", ParseWatch},
};

}  // namespace

std::optional<TCtlCommand> ParseBoardCommand(const std::vector<std::string>& args, bool json,
                                             std::string& error) {
  // Clears what an earlier call left, so a parsed command comes with an empty reason.
  error.clear();
  // `at` throws std::out_of_range on an empty list, so the caller has to pass at least the
  // command's name.
  const std::string& cmd = args.at(0);
  for (const auto& [name, parse] : Parsers)
    if (cmd == name) return parse(args, json, error);
  return Refuse(error, "unknown command '" + cmd + "' (see dovrixctl --help)");
}
