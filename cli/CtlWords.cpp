// dovrixctl's words for the board's results, failures and the keep-alive's lines.
#include "CtlWords.h"

#include <array>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

#include "HexText.h"
#include "LocalTime.h"
#include "NoteWords.h"
#include "OutsideText.h"
#include "WatchdogFields.h"

namespace {

// Relay or input n's name (1-based), empty when it has none.
template <size_t N>
std::string NameOf(const std::array<std::string, N>& names, int n) {
  // Numbers outside 1 to N, such as the 0 that stands for all relays, give an empty name instead
  // of an index outside the array.
  return n >= 1 && n <= static_cast<int>(N) ? names[static_cast<size_t>(n - 1)] : std::string();
}
// What a relay's or input's line adds for its name: " (Pump)", or nothing; escaped as the board's
// own name is, so that no control character in the settings acts on the terminal.
std::string Called(const std::string& name) {
  return name.empty() ? "" : " (" + ShownText(name) + ")";
}

const char* const NotArmedText =
    "The watchdog is not armed (period 0 s); arm it first with 'wdt arm'.";
// Ends in a newline because it is printed as a result's text; NotArmedText has none, since
// ReportFailure adds it to failures.
const char* const NoRelaysText = "The board has no relays; nothing to do.\n";

// Shared by the keep-alive's announcement and its notes, so both show the same figures, as in
// "period 60 s, relay 2".
std::string WatchdogFigures(uint16_t period, uint8_t relay) {
  return "period " + std::to_string(period) + " s, relay " + std::to_string(relay);
}

// "armed, period 60 s, count 42 s, relay 2", as info and wdt status show a reported watchdog.
std::string ReportedLine(const TWDT& w) {
  std::ostringstream text;
  // A period of 0 is what marks the watchdog as not armed. The `int{}` keeps a one-byte relay
  // number from being printed as a character.
  text << (w.Timeout > 0 ? "armed" : "not armed") << ", period " << w.Timeout << " s, count "
       << w.Cnt << " s, relay " << int{w.Relay} << "\n";
  return text.str();
}

// A code beyond the table becomes JSON null; the callers then add the bare code as `rate_code`, so
// that it is not lost.
std::string RateJson(uint8_t code) {
  return code < ChannelRates.size() ? std::to_string(ChannelRates[code]) : std::string("null");
}

// The keep-alive's pace, as its announcement names it.
std::string PaceText(const TKeepAlive& keep) {
  return std::to_string(keep.Interval.count()) + " ms";
}

}  // namespace

// Hands the exit code back so that a caller can report and return in one statement. The text comes
// without a newline, which is added here in both forms.
int ReportFailure(std::ostream& err, bool json, int exitCode, const std::string& text) {
  if (json)
    err << TJson().Str("error", text).Num("exit", exitCode).Text() << "\n";
  else
    err << text << "\n";
  return exitCode;
}

// Only plain text goes through ShownText; for JSON the detail stays as it is and becomes a string
// value of the object ReportFailure builds.
std::string SaidText(const std::string& text, bool json) {
  return json ? text : ShownText(text);
}

// `relay` and `channel` are read only for NoSuchRelay and NoSuchChannel. The board's info is read
// only by the statuses that quote a count or the watchdog's relay, so NoAnswer can be told with an
// empty one.
std::string FailureText(TOpStatus status, const TBoardInfo& i, const std::string& detail, bool json,
                        int relay, uint8_t channel) {
  // There is no default label, which lets a compiler warn when a new status has no words here.
  switch (status) {
    // Success has no failure text and ends at the empty string below.
    case TOpStatus::Done:
      break;
    case TOpStatus::NoAnswer:
      return "The board did not answer.";
    case TOpStatus::NotConfirmed:
      return detail.empty() ? "The board did not confirm the command."
                            : "The board did not confirm the command (its answer was malformed: " +
                                  SaidText(detail, json) + ").";
    case TOpStatus::Malformed:
      return "The board sent a malformed answer: " + SaidText(detail, json);
    case TOpStatus::NoSuchRelay:
      return "The board has " + std::to_string(i.RelaysCount) + " relays; there is no relay " +
             std::to_string(relay) + ".";
    case TOpStatus::WatchdogRelay:
      // The relay comes from the board's report, not from the argument, so the sentence also holds
      // for a command that named no single relay.
      return "Relay " + std::to_string(i.WDT.Relay) +
             " is driven by the armed watchdog and is left alone.";
    case TOpStatus::NoRelayFrame:
      return "The board reports " + std::to_string(i.RelaysCount) +
             " relays; it has no relay-state command for that count, so nothing was sent.";
    case TOpStatus::NoWatchdog:
      return "The board has no watchdog.";
    case TOpStatus::NotArmed:
      return NotArmedText;
    case TOpStatus::NoClock:
      return "The board has no clock.";
    case TOpStatus::BadClock:
      return "The board gave no valid clock reading.";
    case TOpStatus::NoSuchChannel:
      return "The board has " + std::to_string(i.COMCount) +
             " serial channels; there is no channel " + std::to_string(channel) + ".";
  }
  return {};
}

// Builds the text and the JSON side by side from one description. What the board lacks is "none"
// in the text and null in the JSON, where the key stays, so a reader finds the same keys for every
// board.
TWorded InfoWords(const TBoardInfo& i) {
  std::vector<std::string> temps, tempsJson;
  for (int8_t t : i.Temps) {
    // -128, the lowest int8_t, marks a sensor without a reading. Temperatures 21 and -128 give "21
    // C, no reading" and [21, null].
    temps.push_back(t == -128 ? "no reading" : std::to_string(t) + " C");
    tempsJson.push_back(t == -128 ? "null" : std::to_string(t));
  }
  // An empty `text` marks the first item, so the items themselves must not be empty strings.
  // `none` is what an empty list gives: the word for the text, nothing for the JSON, which then
  // reads [].
  auto join = [](const std::vector<std::string>& items, const char* none) {
    std::string text;
    for (const auto& s : items) text += (text.empty() ? "" : ", ") + s;
    return items.empty() ? std::string(none) : text;
  };
  std::ostringstream text;
  // ReportedLine brings its own newline, hence "none\n" beside it and no newline after the
  // watchdog's row. The `int{}` casts print one-byte counts as numbers.
  text << "Name:         " << ShownText(i.Info) << "\n"
       << "Relays:       " << int{i.RelaysCount} << "\n"
       << "Inputs:       " << int{i.InputsCount} << "\n"
       << "Clock:        " << (i.NoDateTime ? "none" : ClockText(i.DateTime)) << "\n"
       << "Watchdog:     " << (i.WDT.Enabled ? ReportedLine(i.WDT) : "none\n")
       << "Temperatures: " << join(temps, "none") << "\n"
       << "Channels:     " << int{i.COMCount} << "\n";
  TJson json;
  // Raw takes values that are JSON already (null, an object, a list), Str takes plain text. The
  // clock can be null, so it is quoted by JsonString first and then passed to Raw.
  json.Str("name", i.Info)
      .Num("relays", i.RelaysCount)
      .Num("inputs", i.InputsCount)
      .Raw("clock", i.NoDateTime ? "null" : JsonString(ClockText(i.DateTime, 'T')))
      .Raw("watchdog", i.WDT.Enabled ? TWatchdogFields::Reported(i.WDT).Object().Text() : "null")
      .Raw("temperatures", "[" + join(tempsJson, "") + "]")
      .Num("channels", i.COMCount);
  return {json, text.str()};
}

TWorded StatesWords(const TStates& s, bool relays, const TBoardNames& names) {
  const char* name = relays ? "relays" : "inputs";
  if (s.Count == 0)
    return {TJson().Raw(name, "[]"), std::string("The board has no ") + name + ".\n"};
  std::ostringstream text;
  // Only the first Count entries of `On` are the board's. They are indexed from 0 but shown from
  // 1, as the command line numbers them.
  for (int i = 0; i < s.Count; ++i)
    text << (relays ? "relay " : "input ") << i + 1 << " "
         << (s.On[i] ? (relays ? "on" : "active") : (relays ? "off" : "inactive"))
         << Called(relays ? NameOf(names.Relays, i + 1) : NameOf(names.Inputs, i + 1)) << "\n";
  return {TJson().Raw(name, JsonList(s.On, s.Count)), text.str()};
}

// Relay 0 lists every relay. With 4 relays and relay 2 spared it prints lines for 1, 3 and 4, and
// then that relay 2 was left alone; Spared 0 means none was.
std::string SwitchedText(const TSwitched& s, int relay, const TBoardNames& names) {
  std::ostringstream text;
  for (int r = 1; r <= s.Count; ++r)
    if ((relay == 0 || r == relay) && r != s.Spared)
      text << "relay " << r << " " << (s.States[r - 1] ? "on" : "off")
           << Called(NameOf(names.Relays, r)) << "\n";
  if (s.Spared)
    text << "relay " << s.Spared << Called(NameOf(names.Relays, s.Spared))
         << " left alone (armed watchdog)\n";
  return text.str();
}

TWorded SwitchedWords(const TSwitched& s, int relay, const TBoardNames& names) {
  // Has to return before States is indexed by the relay, as there are no states to show.
  if (s.Count == 0) return {TJson().Raw("changed", "[]").Raw("relays", "[]"), NoRelaysText};
  TJson json;
  // One relay gets its number and new state; for all relays `left_alone` takes their place, with
  // the spared relay's number or null.
  if (relay) json.Num("relay", relay).Bool("on", s.States[relay - 1]);
  // `Changed` is listed at its own size, whereas `States` is cut to the board's Count.
  json.Raw("changed", JsonList(s.Changed, s.Changed.size()));
  if (!relay) json.Raw("left_alone", s.Spared ? std::to_string(s.Spared) : "null");
  json.Raw("relays", JsonList(s.States, s.Count));
  return {json, SwitchedText(s, relay, names)};
}

// The text tells only the state after the pulse, because the run has already printed the state
// during it. With JSON nothing is printed meanwhile, so the object carries both.
TWorded PulsedWords(const TPulsed& p, int relay, int ms, const TBoardNames& names) {
  if (p.During.Count == 0) return {TJson().Raw("changed", "[]").Raw("relays", "[]"), NoRelaysText};
  return {TJson()
              .Num("relay", relay)
              .Num("pulse_ms", ms)
              .Raw("during", JsonList(p.During.States, p.During.Count))
              .Raw("relays", JsonList(p.After.States, p.After.Count)),
          SwitchedText(p.After, relay, names)};
}

// Words for arming and disarming alike: period 0 is the disarming.
TWorded ArmedWords(uint16_t period, const TArmed& a) {
  const std::string text =
      period == 0 ? "Watchdog disarmed.\n"
                  : "Watchdog armed: " + ArmingText(period, a.Relay, a.LoadOff) + ".\n";
  // The count is not read again; the mode is known for an arming only.
  TWatchdogFields done;
  done.Armed = period > 0;
  done.Period = period;
  done.Relay = a.Relay;
  if (period > 0) done.LoadOff = a.LoadOff;
  return {TJson().Raw("watchdog", done.Object().Text()), text};
}

TWorded RestartedWords() {
  return {TJson().Bool("restarted", true), "Watchdog count restarted.\n"};
}

TWorded WatchdogWords(const TWDT& w) {
  // Unlike in ArmedWords, the figures here are the board's own report, including the count.
  return {TJson().Raw("watchdog", TWatchdogFields::Reported(w).Object().Text()), ReportedLine(w)};
}

// `set` changes only the sentence; the JSON is the same for reading and setting, with a T between
// date and time.
TWorded ClockWords(TDateTime t, bool set) {
  return {TJson().Str("clock", ClockText(t, 'T')),
          set ? "Board clock set to " + ClockText(t) + ".\n" : ClockText(t) + "\n"};
}

TWorded RateWords(uint8_t channel, uint8_t code, bool set) {
  if (set)
    return {TJson().Num("channel", channel).Num("rate", ChannelRates[code]),
            "Channel " + std::to_string(channel) + " set to " + std::to_string(ChannelRates[code]) +
                " baud.\n"};
  // A rate that was read may have a code outside the table. The JSON then has a null rate and the
  // code beside it, and the text says "unknown" with the code.
  TJson json;
  json.Num("channel", channel).Raw("rate", RateJson(code));
  if (code >= ChannelRates.size()) json.Num("rate_code", code);
  return {json, code < ChannelRates.size() ? std::to_string(ChannelRates[code]) + "\n"
                                           : "unknown (rate code " + std::to_string(code) + ")\n"};
}

TWorded ChannelReadWords(uint8_t channel, const TChannelAnswer& a) {
  TJson json;
  json.Num("channel", channel).Str("data", BytesToHex(a.Bytes)).Raw("rate", RateJson(a.RateCode));
  if (a.RateCode >= ChannelRates.size()) json.Num("rate_code", a.RateCode);
  // The text is the bytes alone, so an empty buffer prints an empty line; the rate is told only in
  // the JSON.
  return {json, BytesToHex(a.Bytes) + "\n"};
}

TWorded ChannelClearedWords(uint8_t channel) {
  return {TJson().Num("channel", channel).Bool("cleared", true),
          "Channel " + std::to_string(channel) + " receive buffer cleared.\n"};
}

TWorded ChannelSentWords(uint8_t channel, size_t sent) {
  return {TJson().Num("channel", channel).Num("sent", static_cast<long long>(sent)),
          std::to_string(sent) + " bytes sent out of channel " + std::to_string(channel) + ".\n"};
}

std::string KeepAliveStartText(const TKeepAlive& keep) {
  const std::string mode = keep.LoadOff ? "cut the load" : "reset the computer";
  const std::string figures = WatchdogFigures(keep.Period, keep.Relay);
  // ArmNow means the board's watchdog is not armed yet, so the text announces the arming first.
  // Otherwise it starts with the restarts, such as "every 300 ms (period 60 s, relay 2)", and
  // names the mode only for arming again.
  if (keep.Start == TKeepAlive::ArmNow)
    return "The watchdog is disarmed: arming it (" + figures + ") to " + mode +
           ", then restarting it every " + PaceText(keep) +
           "; should the board report it otherwise, it is armed so again. Ctrl-C stops.\n";
  return "Restarting the watchdog every " + PaceText(keep) + " (" + figures +
         "); should the board report it otherwise, it is armed so again, to " + mode +
         ". Ctrl-C stops.\n";
}

// A malformed answer is told ahead of the line's state, as it shows that something did reply. The
// result has no time or newline; TellLine adds both through StampedLine.
std::string KeepAliveWaitText(const TOpResult<TBoardInfo>& tried) {
  const std::string why = tried.Status == TOpStatus::Malformed
                              ? "a malformed answer (" + OutsideText(tried.Detail) + ")"
                          : tried.LineClosed ? "the line is closed"
                                             : "no answer";
  return "waiting for the board: " + why + "; asking again until it answers";
}

// `started` is whether the keep-alive got as far as restarting. Stopping ends only the restarts,
// so the text warns that the watchdog is still armed.
std::string KeepAliveStoppedText(bool started) {
  return started ? "Stopped restarting; the watchdog stays armed.\n"
                 : "Stopped before the board answered; its watchdog was not restarted.\n";
}

std::string StampedLine(std::chrono::system_clock::time_point at, const std::string& text) {
  const std::tm local = LocalTime(std::chrono::system_clock::to_time_t(at));
  // The stamp takes nine characters, as in "08:05:09 ", and a terminator, so 16 bytes hold it.
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
  return stamp + text + "\n";
}

std::string DroppedLine(unsigned long long dropped) {
  // Stamped with the moment of telling, not with the time the lines were lost.
  return StampedLine(std::chrono::system_clock::now(),
                     std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
                         " dropped: the output's reader did not keep up");
}

// Gives one stamped line, or an empty string for an event that needs no words. `kept` must already
// hold the keep-alive's plan when its notes arrive, because several lines take their figures from
// it.
std::string NoteLine(const TSessionNote& note, const TBoardPort& port,
                     std::chrono::milliseconds reopenInterval, const TKeepAlive& kept) {
  const std::string name = port.Name();
  // Empty when the note has no error, so it can be appended without a test.
  const std::string why = note.Error.empty() ? "" : " (" + OutsideText(note.Error) + ")";
  const std::string fault = LineFaultText(note);
  const std::string figures = WatchdogFigures(kept.Period, kept.Relay);
  std::ostringstream line;
  switch (note.Event) {
    case TSessionEvent::LineGone:
      // Dividing by 1000.0 keeps the fraction: 1500 ms reads as 1.5 s, where whole-number division
      // would give 1.
      line << "line gone: " << name << (fault.empty() ? " hung up" : ", " + fault)
           << "; reopening every " << reopenInterval.count() / 1000.0 << " s";
      break;
    case TSessionEvent::LineBack:
      line << "line back: " << name;
      // The device is named only when it adds something to the port's name.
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
      // The board was already as wanted, so nothing changed that the user should read about.
      if (note.AsFound) return {};
      // Under ArmNow the watchdog was disarmed at the start, so the line does not say "again".
      line << (kept.Start == TKeepAlive::ArmNow ? "watchdog armed: " : "watchdog armed again: ")
           << ArmingText(kept.Period, kept.Relay, kept.LoadOff);
      break;
    case TSessionEvent::ArmFailed:
      line << "arming failed: the board did not confirm it" << why << "; trying again";
      break;
    case TSessionEvent::WatchdogDrifted:
      // A kept period of 0 means that the watchdog is to stay disarmed, so the answer to a drift
      // is then a disarming.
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
      // Sets the board's report against the kept figures, so the reader sees what differs.
      line << "the board's watchdog is " << ReportedWatchdogText(note.Watchdog) << ", not "
           << figures << ": no longer restarted";
      break;
  }
  // Uses the time of the event, which may be earlier than the moment the line is written.
  return StampedLine(note.At, line.str());
}
