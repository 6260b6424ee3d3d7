// TKeeper: dovrixd's own state — the settings, the checks, the stop, the record — beside the board
// session's keep status (whether the watchdog is armed, the line), and what follows from each
// change: what the session keeps of the watchdog and whether it feeds it, one log line, the status
// for the service manager, and whether dovrixd may tell it that it is alive. It also remembers the
// relay states last read, for the shared lines.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BoardSession.h"
#include "Checks.h"
#include "Journal.h"
#include "KeeperRecord.h"
#include "KeeperRules.h"
#include "Notifier.h"
#include "Options.h"

// What the keeper knows now, as one value for the network's front ends.
struct TKeeperSnapshot {
  std::string Status;  // the service manager's status line
  TWatchdogSettings Watchdog;
  std::string StoppedBy;      // not empty: the check whose failures stopped the restarts
  std::vector<int> Failures;  // each check's failures in a row, in the checks' order
  int Resets = 0;             // resets by the board the record has counted
  std::optional<TCheckStop> LastReset;
  std::string Previous;  // how the previous run ended, in words; empty: nothing to tell
  bool Stopping = false;
};

class TKeeper {
 public:
  // port: how the log names the line. reopen: the session's reopen interval, for the log.
  TKeeper(const TWatchdogSettings& w, int retries, std::string port,
          std::chrono::milliseconds reopen, TJournal& log, TNotifier& notifier);

  // The session, once made; before it nothing is handed to it.
  void Attach(TBoardSession* session);

  // The keeper's record as the start found it (StartFrom), before the session is made: how the
  // previous run ended is said once, in the log and after the status; a check that stopped the
  // restarts before the restart of dovrixd keeps them stopped until it passes (StoppedByCheck(),
  // so the session starts not feeding), or until the checks no longer hold it.
  void Begin(const TRecordStart& start);
  // How the previous run ended, as Begin found it.
  TPreviousRun PreviousRun() const;
  // The record when it changed since it was last taken, or when its alive mark is due (every
  // AliveEvery seconds); the caller saves it, away from the keeper's lock.
  std::optional<TKeeperRecord> RecordToSave();
  // The record of a run that ends now, by a stop.
  TKeeperRecord FinalRecord();

  // From the session's callback thread (never the one that restarts).
  void Noted(const TSessionNote& note);
  void Polled(const TPollSnapshot& snapshot);
  void Finished(const TCommandResult& result);
  // From the checks' thread.
  void Checked(const TCheckReport& report);

  // New check settings: the failure counts start afresh, and restarts stopped by a check resume.
  // Returns the generation the checks' reports must carry.
  uint64_t ReplaceChecks(const TCheckSettings& checks);
  // New watchdog settings: armed anew when period, relay or mode changed (even while a check
  // keeps the restarts stopped), otherwise restarts go on at the new interval.
  void Reconfigure(const TWatchdogSettings& w);

  // The stop. Disarm: the session keeps the watchdog disarmed, restarting it until the board
  // confirms (or reports) that; Converged() on the session then tells it is done. LetGo: the
  // restarts end and the watchdog stays as it is.
  void Disarm();
  void LetGo();

  // Called often from the main thread: tells the service manager dovrixd is alive, at half its
  // watchdog time-out, while the session's thread keeps polling and, when the watchdog is meant to
  // be fed and the line is up, its restarts are going out.
  void Tick();

  // A client's relay-state frame (command 1) as it may go to the board: while the watchdog is
  // kept armed, its relay keeps the state last read from the board. False: it must not go out
  // (that state is not known yet, or dovrixd is stopping).
  bool KeepWatchdogRelay(std::vector<uint8_t>& frame) const;

  // The board confirmed an arming at least once since the start.
  bool EverArmed() const;
  // The board's last description says it has no watchdog.
  bool NoWatchdog() const;
  TWatchdogSettings Watchdog() const;
  // Restarts are stopped because a check kept failing.
  bool StoppedByCheck() const;
  // The same for a shared line: which check, and which stop of the run.
  TFeedStop CheckStop() const;
  // The status line for the service manager.
  std::string Status() const;
  TKeeperSnapshot Snapshot() const;

 private:
  TKeeperState State() const;
  bool Healthy(std::chrono::steady_clock::time_point now) const;
  std::string StatusLocked() const;
  void StatusChanged();
  void Resume(const std::string& why);
  std::string StoppedText() const;

  mutable std::mutex FMutex;
  TJournal& FLog;
  TNotifier& FNotifier;
  TBoardSession* FSession = nullptr;
  std::string FPort;
  std::chrono::milliseconds FReopen;
  TWatchdogSettings FWatchdog;
  int FRetries;
  uint64_t FGeneration = 0;
  std::vector<std::string> FChecks;  // the checks' commands
  std::vector<int> FFailures;        // each check's failures in a row

  bool FEverArmed = false;
  // Not empty: FStoppedBy did so before the restart of dovrixd, at this time.
  std::string FStoppedBefore;
  std::string FStoppedBy;               // not empty: the check whose failures stopped the restarts
  uint64_t FStops = 0;                  // how many times a check stopped them
  bool FStopping = false;               // the watchdog is being disarmed for the stop
  bool FDescribed = false;              // the board's description has been logged
  std::optional<TRelayStates> FRelays;  // the last relay states read from the board
  std::string FStatus;
  std::chrono::steady_clock::time_point FLastPoll;
  std::chrono::steady_clock::time_point FNextAlive{};
  bool FUnhealthy = false;
  TKeeperRecord FRecord;
  bool FRecordChanged = false;
  TPreviousRun FPrevious;
  std::string FPreviousText;
};
