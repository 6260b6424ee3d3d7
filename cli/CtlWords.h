// What dovrixctl says: each operation's result as text and as its JSON object, an operation's
// failure in words, and the lines of `wdt keepalive` (its start, the session's notes, its own
// stamped lines). Pure functions over the results; the runner (CtlCommands.h) chooses and writes.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

#include "BoardNames.h"
#include "BoardOps.h"
#include "Json.h"

// A result as the command line may ask for it: one JSON object, or text (whole lines).
struct TWorded {
  TJson Json;
  std::string Text;
};

// Reports a failure and returns its exit code: the text on a line of its own, or with json the
// object {"error": text, "exit": code}.
int ReportFailure(std::ostream& err, bool json, int exitCode, const std::string& text);

// What the board said, as the output shows it: escaped as text; JSON escapes its own.
std::string SaidText(const std::string& text, bool json);

// An operation that failed (any status but Done): info is the description it was planned on,
// detail a malformed answer's text, relay and channel the ones the command named.
std::string FailureText(TOpStatus status, const TBoardInfo& info, const std::string& detail,
                        bool json, int relay = 0, uint8_t channel = 0);
template <typename T>
std::string FailureText(const TOpResult<T>& r, bool json, int relay = 0, uint8_t channel = 0) {
  return FailureText(r.Status, r.Info, r.Detail, json, relay, channel);
}

TWorded InfoWords(const TBoardInfo& i);
TWorded StatesWords(const TStates& s, bool relays, const TBoardNames& names);
// relay 0: "relay all off".
TWorded SwitchedWords(const TSwitched& s, int relay, const TBoardNames& names);
TWorded PulsedWords(const TPulsed& p, int relay, int ms, const TBoardNames& names);
// The relays' lines after a change: the chosen relay's, or for "all off" every relay's but the
// spared one.
std::string SwitchedText(const TSwitched& s, int relay, const TBoardNames& names);
// An arming with the period asked for (0: a disarming).
TWorded ArmedWords(uint16_t period, const TArmed& a);
TWorded RestartedWords();
TWorded WatchdogWords(const TWDT& w);
// The clock read, or set (set true).
TWorded ClockWords(TDateTime t, bool set);
// A channel's rate code, read or set (set true).
TWorded RateWords(uint8_t channel, uint8_t code, bool set);
TWorded ChannelReadWords(uint8_t channel, const TChannelAnswer& a);
TWorded ChannelClearedWords(uint8_t channel);
TWorded ChannelSentWords(uint8_t channel, size_t sent);

// `wdt keepalive`'s lines: its announcement once the keep is planned (with the restarts' pace);
// while the board does not answer at the start (why: the first try's failure); its last words.
std::string KeepAliveStartText(const TKeepAlive& keep);
std::string KeepAliveWaitText(const TOpResult<TBoardInfo>& tried);
std::string KeepAliveStoppedText(bool started);

// The line `wdt keepalive` prints for a note of the session: the local time of the change, then
// what changed. port names the line; its device is resolved anew for a line that came back.
// kept is what the keep-alive keeps of the watchdog; while its Start is ArmNow, a confirmed
// arming is told as the keep-alive's own, after that as the watchdog armed again.
std::string NoteLine(const TSessionNote& note, const TBoardPort& port,
                     std::chrono::milliseconds reopenInterval, const TKeepAlive& kept);
// A line of `wdt keepalive`'s own: the local time, then the text.
std::string StampedLine(std::chrono::system_clock::time_point at, const std::string& text);
// The line that stands where `dropped` lines of `wdt keepalive` went missing: its reader did not
// keep up.
std::string DroppedLine(unsigned long long dropped);
