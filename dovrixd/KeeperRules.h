// The keeper's decisions as pure functions over values, apart from its lock, its log and the
// session it tells: what the session keeps of the watchdog, the status line, whether the session
// is going as it should, what a check's verdict changes, which requests of a shared line's clients
// the board takes, and what a client's relay frame may do to the watchdog's relay. TKeeper
// (Keeper.h) applies them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoardSession.h"
#include "Options.h"

// The session's keep-alive for these settings.
TKeepAlive KeepAliveOf(const TWatchdogSettings& w, TKeepAlive::TStart start);

// What the keeper knows of the watchdog and the line.
struct TKeeperState {
  TWatchdogSettings Watchdog;
  bool Stopping = false;  // the watchdog is being disarmed for the stop
  bool LineUp = true;
  bool Armed = false;  // the arming in force is confirmed (or kept from the board)
  bool RestartsFailing = false;
  std::string StoppedBy;  // not empty: the check whose failures stopped the restarts
  std::string Drift;      // not empty: how the board reported its watchdog, until armed again
  // Not empty: StoppedBy stopped the restarts before the restart of dovrixd, at this time.
  std::string StoppedBefore;
  std::string Previous;  // not empty: how the previous run ended, said after the rest
};

// The status line for the service manager.
std::string KeeperStatus(const TKeeperState& s);

// Whether the session is going as it should: it polled within the bound and, where the watchdog
// is meant to be fed on a line that is up, its restarts are going out (keepingAlive).
bool SessionHealthy(const TKeeperState& s, std::chrono::steady_clock::duration sincePoll,
                    bool keepingAlive);

// What one check's verdict changes. failures: the failures in a row of every check of the list,
// updated; index: the check reported; stopped: the restarts are stopped by a check now.
enum class TCheckStep {
  None,
  PassingAgain,  // it had failed; it passes now, and others still keep the restarts stopped
  Resume,        // it passes, and no check keeps the restarts stopped any longer
  FirstFailure,  // its first failure of a row (told once, when more are needed to stop)
  Stop,          // its failures reached the retries: the restarts stop
  AlsoFailing,   // its failures reached the retries while another one stops the restarts already
};
TCheckStep StepChecks(std::vector<int>& failures, size_t index, bool passed, int retries,
                      bool stopped);

// A stop of the restarts by a check, as a shared line sees it: the check's command (empty: the
// restarts are not stopped) and which stop of the run it is (1, 2, …), so each is told once.
struct TFeedStop {
  std::string Check;
  uint64_t Number = 0;
};

// What a shared line (TShareLine) does with a client's request, as far as the watchdog goes.
enum class TClientWatchdog {
  Pass,
  Arming,  // an arming or disarming (command 90 or 92): the watchdog is dovrixd's; not passed on
  // A restart (command 91), or an arming with a period (90 or 92, which restart the count too),
  // while a check keeps the restarts stopped: not passed on, so that the board acts.
  HeldByCheck,
};
// data: the request's data bytes; an arming too short to carry a period counts as one with a
// period. stopped: a check keeps the restarts stopped.
TClientWatchdog JudgeClientWatchdog(uint8_t cmd, const std::vector<uint8_t>& data, bool stopped);

// Whether a client's request is one the board takes (a shared line passes nothing else on): one of
// its commands, with data of a size that command carries (relay states for a relay-state frame of
// 4, 6 or 8 relays; an arming's period and relay; the clock's six bytes; a channel number from 1,
// with a rate index 0 … 7 or at most MaxChannelWrite bytes to send where the command takes them).
enum class TClientCommand {
  Known,
  Unknown,    // no command of the board's set
  WrongData,  // a command of the set, with data it does not carry
};
TClientCommand JudgeClientCommand(uint8_t cmd, const std::vector<uint8_t>& data);

// A client's relay-state frame (command 1) as it may go to the board: the watchdog's relay keeps
// the state last read from the board. False: it must not go out (that state is not known yet, or
// dovrixd is stopping).
bool GuardWatchdogRelay(std::vector<uint8_t>& frame, uint8_t relay,
                        const std::optional<TRelayStates>& last, bool stopping);
