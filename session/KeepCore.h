// TKeepCore: the decisions of a board link as one pure state machine, apart from its thread, its
// lock, its clock and its port. What the link keeps of the board's watchdog (the intent), whether
// it feeds it, the line, the outcome of every request and the board's last watchdog record go in
// as events; out come the one thing to do next (send this request with this bound, drain the line,
// open or close it, or wait until a moment) and the notes to tell. The same "what is due" rule
// decides both what to do now and how long to wait, so the two never disagree. TBoardSession's
// thread drives it; nothing else decides, and every front end reads its status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Description.h"

using TKeepClock = std::chrono::steady_clock;
using TKeepTime = TKeepClock::time_point;

// What the link keeps of the board's watchdog: armed with a period, relay and mode, kept
// disarmed, or nothing. It is compared with the watchdog record of every description read (at
// least once a WatchInterval while something is kept) and acted on by the difference, never by
// the memory of the last command: a board that reports its watchdog otherwise than kept is armed
// (or disarmed) again.
struct TKeepAlive {
  enum TStart {
    ArmNow,       // arm now, and again before every poll until the board confirms it
    KeepIfArmed,  // restart at once; arm only if the board reports its watchdog otherwise
    FeedIfArmed,  // restart a watchdog the board reports armed so; any other: let go, never arm
  };
  bool On = false;
  uint16_t Period = 0;  // 0: keep the watchdog disarmed; restarts go on until the board says so
  uint8_t Relay = 0;
  bool LoadOff = false;  // arm with command 92 (cut the load) instead of 90 (reset the PC)
  TStart Start = ArmNow;
  std::chrono::milliseconds Interval{300};
  bool operator==(const TKeepAlive&) const = default;
  // What a disarming keeps: this relay, mode and pace with period 0, sent at once, and restarts
  // until the board confirms it.
  TKeepAlive Disarmed() const {
    TKeepAlive k = *this;
    k.On = true;
    k.Period = 0;
    k.Start = ArmNow;
    return k;
  }
};

// The link's pace.
struct TKeepTimes {
  std::chrono::milliseconds PollInterval{100};  // 0: no polling
  std::chrono::milliseconds ReopenInterval{500};
  // Answers to restarts are four characters: they get less time than others, so that a line
  // that never completes an answer still leaves room for a poll between two restarts.
  std::chrono::milliseconds RestartAnswerBound{250};
  // While the watchdog is kept, a description is read at least this often (polls count), so a
  // board that fell back to disarmed is armed again.
  std::chrono::milliseconds WatchInterval{1000};
  // After a request without a clean answer, the line is drained until it has been quiet for the
  // per-byte time-out, for at most this long, so a late answer is not taken for the next one's.
  std::chrono::milliseconds DrainBound{500};
  // A line on which no exchange has succeeded for this long is closed and opened again: every
  // ReopenInterval while the system reports errors on it, at most every SilentReopenInterval while
  // it is merely silent (closing drops DTR and RTS, which some boards take as a disconnect).
  std::chrono::milliseconds DeadLineAfter{2000};
  std::chrono::milliseconds SilentReopenInterval{5000};
  std::chrono::milliseconds ArmRetry{100};  // without polls, a pending arming goes out this often
  std::chrono::milliseconds AnswerBound{500};  // any other answer's
  bool Reopens = true;  // a closed line is opened again (the session sets it)
  bool operator==(const TKeepTimes&) const = default;
};

// What a request is for.
enum class TRequestKind : uint8_t { Restart, Arm, Describe, Relays, Inputs, Command };

// How a request ended.
enum class TReplyStatus : uint8_t {
  Done,         // a clean answer of the shape its command gives
  NoAnswer,     // nothing, a rejection, or not within the bound
  Malformed,    // a framed answer with a pair that is not hexadecimal
  WrongLength,  // a clean answer of a length its command does not give
  Gone,         // the line hung up
};

// How a line was lost.
enum class TLineFault : uint8_t {
  HungUp,  // the device went away or the far end closed it
  Silent,  // nothing answered for DeadLineAfter
  Errors,  // the system reported errors on it and nothing answered for DeadLineAfter
};

enum class TSessionEvent {
  LineGone,           // the line hung up (or kept failing); the port is closed and reopened
  LineBack,           // the port opened again; Device: the device behind it now
  ArmConfirmed,       // the board confirmed the arming, or reports the watchdog armed so
  ArmFailed,          // the first failed arming of a run; Answer (and Error) say how
  RestartsFailing,    // a restart was not confirmed after confirmed ones; Answer says how
  RestartsConfirmed,  // a restart was confirmed again
  WatchdogDrifted,    // the board reports its watchdog (Watchdog) otherwise than kept; it is
                      // armed (or disarmed) again from what is kept
  DisarmConfirmed,    // the board confirmed the disarming, or reports the watchdog disarmed
  LetGo,              // FeedIfArmed: the board's watchdog (Watchdog) is not the one kept; nothing
                      // is kept from now on
  MayHaveActed,       // no restart went out for longer than the kept period (Unfed), or the
                      // board reports its count run out: it may have acted
};

// A note: what happened, with its facts as values; each front end words it.
struct TSessionNote {
  TSessionEvent Event = TSessionEvent::LineGone;
  TWDT Watchdog;                                 // WatchdogDrifted, LetGo: the board's record
  std::string Device;                            // LineBack
  TLineFault Fault = TLineFault::HungUp;         // LineGone
  std::chrono::seconds Silence{0};               // LineGone, Silent or Errors: for how long
  int SystemError = 0;                           // LineGone, Errors: the last system code
  TReplyStatus Answer = TReplyStatus::NoAnswer;  // ArmFailed, RestartsFailing
  std::string Error;  // ArmFailed: a malformed answer's text, from the device layer
  std::chrono::milliseconds Unfed{0};  // MayHaveActed: how long no restart went out (0: the
                                       // board's count read 0)
  uint16_t Period = 0;                 // MayHaveActed: the period kept then
  bool AsFound = false;  // ArmConfirmed, DisarmConfirmed: the board reported it so before anything
                         // was sent to it
  std::chrono::system_clock::time_point At;  // stamped by the driver
  bool operator==(const TSessionNote&) const = default;
};

// What the link keeps and knows now, as one value: every front end reads and words this.
struct TKeepStatus {
  // Off: nothing kept. Unknown: kept, not yet compared with the board. Pending: the arming (or
  // disarming) goes out until the board confirms it. Confirmed: the board confirmed or reports it.
  enum TArm : uint8_t { Off, Unknown, Pending, Confirmed };
  TKeepAlive Kept;  // On false: nothing
  bool Feeding = true;
  bool LineOpen = false;
  TArm Arm = Off;
  bool Restarting = false;  // restarts go out now
  bool RestartsFailing = false;
  bool ArmFailed = false;        // an arming of this run was not confirmed
  std::optional<TWDT> Reported;  // the board's last watchdog record
  bool NoWatchdog = false;       // the last description carried no watchdog record
  // Since the session began: restarts sent and confirmed, and the longest time between two sent
  // while restarts went out without a pause (a stop of the feeding ends such a run).
  uint64_t RestartsSent = 0, RestartsConfirmed = 0;
  std::chrono::milliseconds LongestRestartGap{0};
  bool Converged() const { return Kept.On && Arm == Confirmed; }
  bool operator==(const TKeepStatus&) const = default;
};

// The one thing to do next.
struct TKeepAction {
  enum TKind : uint8_t {
    Wait,        // nothing is due before Until (max: until an event)
    Open,        // open the port; tell Opened or OpenFailed
    Close,       // close the port (the line is lost already); nothing to tell
    Drain,       // drop what comes in until quiet, for at most Bound; OnlyIfPending: not at all
                 // when nothing is pending now; tell Drained
    Send,        // send Cmd (with Data for an arming) and read its answer within Bound; tell
                 // Answered
    Reject,      // the line is closed: the waiting command fails without being sent
    PollClosed,  // the line is closed: a poll is due; it says so without a request
  };
  TKind Kind = Wait;
  TKeepTime Until = TKeepTime::max();
  TRequestKind Request = TRequestKind::Command;
  uint8_t Cmd = 0;
  std::vector<uint8_t> Data;
  std::chrono::milliseconds Bound{0};
  bool OnlyIfPending = false;
  bool ForPoll = false;  // a request of a poll round
  bool operator==(const TKeepAction&) const = default;
};

class TKeepCore {
 public:
  // open: the port opened at the start.
  TKeepCore(const TKeepTimes& times, TKeepTime now, bool open);

  // Events from the link's users.
  void SetIntent(const TKeepAlive& k);
  void SetFeeding(bool on);

  // The one thing to do now. commandWaiting: a user's command is queued.
  TKeepAction Next(TKeepTime now, bool commandWaiting);

  // Outcomes of the actions.
  void Opened(TKeepTime now, const std::string& device);
  void OpenFailed(TKeepTime now);
  // True when a poll round ended with it (the line went away).
  bool Drained(TKeepTime now, bool gone);
  // A request's outcome. info: the decoded description for a Describe that is Done. failures:
  // the port's system errors since its open, lastFailure the last one's code; error: a malformed
  // answer's text. True when a poll round ended with it.
  bool Answered(TKeepTime now, TRequestKind kind, TReplyStatus status,
                const TBoardInfo* info = nullptr, uint32_t failures = 0, int lastFailure = 0,
                std::string_view error = {});

  // The notes told since the last call, in order.
  std::vector<TSessionNote> TakeNotes();

  TKeepStatus Status() const;
  bool Restarting() const;
  bool LineOpen() const { return FLineOpen; }
  // The description of the poll round under way, or of the last one read.
  const TBoardInfo& Board() const { return FInfo; }
  const TKeepTimes& Times() const { return FTimes; }

  bool operator==(const TKeepCore&) const = default;

 private:
  // Reads the whole state, to tell states apart in the model of the link (tests/session).
  friend struct TKeepCoreProbe;

  enum TPollStep : uint8_t { NoPoll, PollArm, PollDescribe, PollRelays, PollInputs };
  enum TArm : uint8_t { Off, Unknown, Pending, Confirmed };

  bool Polling() const { return FTimes.PollInterval.count() > 0; }
  bool ArmDue(TKeepTime now) const;
  bool ArmOwed() const;
  void Tell(TSessionNote n);
  void LineLost(TKeepTime now, TLineFault fault, std::chrono::milliseconds after,
                std::chrono::seconds silence = {}, int systemError = 0);
  void AfterFailure(TKeepTime now, uint32_t failures, int lastFailure);
  void Converge(const TWDT& w);
  void ArmAgain();
  TKeepAction Arming(TKeepTime now, bool forPoll);
  TKeepAction Request(TKeepTime now, TRequestKind kind, bool forPoll);

  TKeepTimes FTimes;
  // What is kept and whether restarts go out for it.
  TKeepAlive FKeep;
  bool FFeeding = true;
  TArm FArm = Off;
  bool FArmTried = false;      // an arming of this run has gone out
  bool FArmRunFailed = false;  // one of them was not confirmed
  uint16_t FSentPeriod = 0;    // the figures of the arming in flight
  uint8_t FSentRelay = 0;
  bool FSentLoadOff = false;
  bool FRestartsFailing = false;
  std::optional<TWDT> FReported;
  bool FNoWatchdog = false;
  bool FCountOutTold = false;  // MayHaveActed told for a count of 0, until a restart is confirmed
  // The line.
  bool FLineOpen = false;
  bool FCloseOwed = false;
  bool FDrainOwed = false;
  bool FDrainOnlyIfPending = false;
  bool FJustDrained = false;  // the request the drain made way for goes next
  uint32_t FFailuresAtSuccess = 0;
  // The schedule.
  TKeepTime FNextPoll{};
  TKeepTime FNextRestart{};
  TKeepTime FNextReopen{};
  TKeepTime FNextArm{};
  TKeepTime FLastDescribed{};
  TKeepTime FLastSuccess{};
  TKeepTime FNextSilentReopen{};
  std::optional<TKeepTime> FLastRestartSent;  // while restarts go out for what is kept
  uint64_t FRestartsSent = 0, FRestartsConfirmed = 0;
  std::chrono::milliseconds FLongestRestartGap{0};
  TPollStep FPollStep = NoPoll;
  TBoardInfo FInfo;
  std::vector<TSessionNote> FNotes;
};
