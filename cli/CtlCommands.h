// The sub-commands of dovrixctl: a command line is checked in full first (ParseBoardCommand),
// before any port is opened; then each command runs as the board's operations (TBoardOps), writes
// what the user sees (text, or one JSON object) and returns the process exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BoardSession.h"
#include "DeviceAccess.h"
#include "Json.h"
#include "LineQueue.h"
#include "WatchdogFields.h"

// Exit codes of dovrixctl.
enum TCtlExit {
  exDone = 0,
  exBoard = 1,   // the board did not answer or did not confirm, or refused the request
  exUsage = 2,   // the command line is wrong
  exNoPort = 3,  // the port could not be opened
};

// One command on the board, as the command line gave it.
struct TCtlCommand {
  enum TKind {
    Info,
    Relays,
    Inputs,
    Switch,  // Relay (0: all), Action, PulseMs
    WDTArm,
    WDTDisarm,
    WDTReset,
    WDTStatus,
    WDTKeepAlive,
    Clock,
    ClockSync,
    ChannelRead,
    ChannelReadClear,
    ChannelClear,
    ChannelRate,  // with RateCode: set it; without: read it
    ChannelWrite,
    Watch,  // Interval, Csv, Count
  };
  TKind Kind = Info;
  int Relay = 0;
  TRelayAction Action = acSet;
  std::optional<int> PulseMs;  // relay N pulse
  // wdt arm (always given) and wdt keepalive; not given to keepalive: the period the board
  // reports (a disarmed one is armed by keepalive only with Period and WDTRelay both given).
  std::optional<uint16_t> Period;
  // wdt arm, disarm and keepalive; not given to disarm or keepalive: the relay the board
  // reports, the reset mode.
  std::optional<uint8_t> WDTRelay;
  std::optional<bool> LoadOff;
  uint8_t Channel = 0;
  std::optional<uint8_t> RateCode;
  std::vector<uint8_t> Bytes;  // com CH write
  // watch: the time between two polls, CSV instead of text, and how many rows (none: until
  // stopped).
  std::chrono::milliseconds Interval{1000};
  bool Csv = false;
  std::optional<long long> Count;
};

// Parses a board command (args[0] is its name: info, relays, inputs, relay, wdt, clock, com).
// A wrong command line gives nothing and the reason in `error`; so does --json (json) for a
// command whose output is no single object (wdt keepalive).
std::optional<TCtlCommand> ParseBoardCommand(const std::vector<std::string>& args, bool json,
                                             std::string& error);

// The session's notes are written from its thread (NoteLine, under Lock) until a command closes
// them, so that nothing follows its last words. Kept: what the keep-alive keeps of the watchdog,
// set before the session is told, so that the notes can say it.
// Out and Err, when set: the queues `wdt keepalive` writes its lines and the notes through (in
// place of TCtlOutput's streams), so that no write under Lock or on the session's thread waits on
// a reader of the output.
struct TNoteGate {
  std::mutex Lock;
  bool Closed = false;
  TKeepAlive Kept;
  const TLineQueue* Out = nullptr;
  const TLineQueue* Err = nullptr;
};

struct TCtlOutput {
  std::ostream& Out;
  std::ostream& Err;
  TNoteGate& Notes;
  // Returns once the user asked to stop (SIGINT/SIGTERM); ends `wdt keepalive`.
  std::function<void()> WaitForStop;
  bool Json = false;  // results as one JSON object on Out, errors as one on Err
  // Waits at most the time given for the user's stop: true once it came. `wdt keepalive` asks
  // it between its tries to reach a board that does not answer yet. Unset: no stop comes.
  std::function<bool(std::chrono::milliseconds)> StopWithin = nullptr;
};

// Runs a parsed command on the board behind the session, which must have opened its port. A
// malformed answer gives exBoard.
int RunBoardCommand(TBoardSession& board, const TCtlCommand& command, TCtlOutput io);

// Reports a failure and returns its exit code: the text on a line of its own, or with json the
// object {"error": text, "exit": code}.
int ReportFailure(std::ostream& err, bool json, int exitCode, const std::string& text);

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

// Why a port did not open (OpenFailureText) and the watchdog's JSON and the clock's text
// (TWatchdogFields, ClockText) are the front ends' shared words: DeviceAccess.h, WatchdogFields.h.
