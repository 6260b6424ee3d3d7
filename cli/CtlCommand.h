// The sub-commands of dovrixctl as values: one struct per command with the fields it takes, and
// TCtlCommand, the variant of them all that the parser makes (CtlParse.h) and the runner runs
// (CtlCommands.h). A new command is a struct here, its parser's entry and its run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "CommandSet.h"

// Exit codes of dovrixctl.
enum TCtlExit {
  exDone = 0,
  exBoard = 1,   // the board did not answer or did not confirm, or refused the request
  exUsage = 2,   // the command line is wrong
  exNoPort = 3,  // the port could not be opened
};

// info
struct TInfoCmd {
  bool operator==(const TInfoCmd&) const = default;
};
// relays, inputs
struct TStatesCmd {
  bool Relays = true;  // false: the inputs
  bool operator==(const TStatesCmd&) const = default;
};
// relay N on|off|toggle, relay all off (Relay 0, acClrAll)
struct TSwitchCmd {
  int Relay = 0;
  TRelayAction Action = acSet;
  bool operator==(const TSwitchCmd&) const = default;
};
// relay N pulse [--ms MS]
struct TPulseCmd {
  int Relay = 0;
  int Ms = 1500;
  bool operator==(const TPulseCmd&) const = default;
};
// wdt arm --period S --relay N [--mode reset|load] (period 0 disarms)
struct TArmCmd {
  uint16_t Period = 0;
  uint8_t Relay = 0;
  bool LoadOff = false;
  bool operator==(const TArmCmd&) const = default;
};
// wdt disarm [--relay N] [--mode reset|load]; no relay: the one the board reports
struct TDisarmCmd {
  std::optional<uint8_t> Relay;
  bool LoadOff = false;
  bool operator==(const TDisarmCmd&) const = default;
};
// wdt reset
struct TRestartCmd {
  bool operator==(const TRestartCmd&) const = default;
};
// wdt status
struct TWatchdogStatusCmd {
  bool operator==(const TWatchdogStatusCmd&) const = default;
};
// wdt keepalive [--period S] [--relay N] [--mode reset|load]; what is not given: as the board
// reports it (a disarmed watchdog is armed only with Period and Relay both given), reset mode.
struct TKeepAliveCmd {
  std::optional<uint16_t> Period;
  std::optional<uint8_t> Relay;
  bool LoadOff = false;
  bool operator==(const TKeepAliveCmd&) const = default;
};
// clock, clock sync
struct TClockCmd {
  bool Sync = false;
  bool operator==(const TClockCmd&) const = default;
};
// com CH read, com CH read-clear
struct TChannelReadCmd {
  uint8_t Channel = 0;
  bool Clear = false;
  bool operator==(const TChannelReadCmd&) const = default;
};
// com CH clear
struct TChannelClearCmd {
  uint8_t Channel = 0;
  bool operator==(const TChannelClearCmd&) const = default;
};
// com CH rate [BAUD]: with a code, set it; without, read it
struct TChannelRateCmd {
  uint8_t Channel = 0;
  std::optional<uint8_t> Code;
  bool operator==(const TChannelRateCmd&) const = default;
};
// com CH write HEX
struct TChannelWriteCmd {
  uint8_t Channel = 0;
  std::vector<uint8_t> Bytes;
  bool operator==(const TChannelWriteCmd&) const = default;
};
// watch [--interval S] [--count N] [--csv]: the time between two polls, CSV instead of text, and
// how many rows (none: until stopped).
struct TWatchCmd {
  std::chrono::milliseconds Interval{1000};
  bool Csv = false;
  std::optional<long long> Count;
  bool operator==(const TWatchCmd&) const = default;
};

using TCtlCommand =
    std::variant<TInfoCmd, TStatesCmd, TSwitchCmd, TPulseCmd, TArmCmd, TDisarmCmd, TRestartCmd,
                 TWatchdogStatusCmd, TKeepAliveCmd, TClockCmd, TChannelReadCmd, TChannelClearCmd,
                 TChannelRateCmd, TChannelWriteCmd, TWatchCmd>;

// The commands that run until the user stops them (or their rows are out).
inline bool RunsUntilStopped(const TCtlCommand& c) {
  return std::holds_alternative<TKeepAliveCmd>(c) || std::holds_alternative<TWatchCmd>(c);
}
