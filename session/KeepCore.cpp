// The board link's decisions (see KeepCore.h). The order of what goes next: a due watchdog restart
// before anything else, checked again before every request, so that it never waits behind more
// than the one request in flight; then the rest of a poll round under way, a pending arming, the
// user's commands in order, the next poll round, and a look at the board's watchdog when no poll
// has read one for a while. A request other than a restart that follows one without a clean answer
// (or the open) is preceded by draining the line, never past a due restart.
#include "KeepCore.h"

#include <algorithm>
#include <utility>

#include "CommandSet.h"

using namespace std::chrono_literals;

namespace {
// A poll round this close to its time starts now, right behind what the link woke for (a restart
// falls due a request's length before the poll it went out with last time), instead of after a
// wake of its own.
constexpr auto PollSlack = 5ms;
}  // namespace

TKeepCore::TKeepCore(const TKeepTimes& times, TKeepTime now, bool open) : FTimes(times) {
  FLineOpen = open;
  FNextPoll = FNextRestart = FLastSuccess = now;
  FNextReopen = now + FTimes.ReopenInterval;
  FDrainOwed = open;
  FDrainOnlyIfPending = true;
}

void TKeepCore::SetIntent(const TKeepAlive& k) {
  FKeep = k;
  FArmRunFailed = FArmTried = false;
  FLastRestartSent.reset();
  FCountOutTold = false;
  if (!k.On)
    FArm = Off;
  else if (k.Start == TKeepAlive::ArmNow)
    FArm = Pending;
  else
    FArm = Unknown;
}

void TKeepCore::SetFeeding(bool on) {
  if (!on) FLastRestartSent.reset();
  FFeeding = on;
}

// Restarts go out once an arming has been confirmed, while one that went out waits for its
// confirmation (the board may have taken it with its answer lost, and a restart costs an unarmed
// watchdog nothing), and until a disarming is confirmed.
bool TKeepCore::Restarting() const {
  if (!FKeep.On || !FFeeding || !FLineOpen) return false;
  switch (FArm) {
    case Unknown:
      return FKeep.Start == TKeepAlive::KeepIfArmed;
    case Pending:
      return FArmTried || FKeep.Period == 0;
    case Confirmed:
      return FKeep.Period != 0;
    case Off:
      break;
  }
  return false;
}

// Without polls an arming (or disarming) goes out every ArmRetry until confirmed; with polls it
// goes out before each round, and a new one brings the next round forward.
bool TKeepCore::ArmDue(TKeepTime now) const {
  return ArmOwed() && !Polling() && now >= FNextArm;
}

// While not feeding, an arming that went out is sent again only once the board reports otherwise:
// one that the board took with its answer lost would restart the count of a board left to act.
bool TKeepCore::ArmOwed() const {
  return FKeep.On && FArm == Pending && (FFeeding || !FArmTried || FKeep.Period == 0);
}

void TKeepCore::Tell(TSessionNote n) {
  FNotes.push_back(std::move(n));
}

std::vector<TSessionNote> TKeepCore::TakeNotes() {
  return std::exchange(FNotes, {});
}

TKeepStatus TKeepCore::Status() const {
  TKeepStatus s;
  s.Kept = FKeep;
  s.Feeding = FFeeding;
  s.LineOpen = FLineOpen;
  s.Arm = static_cast<TKeepStatus::TArm>(FArm);
  s.Restarting = Restarting();
  s.RestartsFailing = FRestartsFailing;
  s.ArmFailed = FArmRunFailed;
  s.Reported = FReported;
  s.NoWatchdog = FNoWatchdog;
  s.RestartsSent = FRestartsSent;
  s.RestartsConfirmed = FRestartsConfirmed;
  s.LongestRestartGap = FLongestRestartGap;
  return s;
}

TKeepAction TKeepCore::Request(TKeepTime now, TRequestKind kind, bool forPoll) {
  TKeepAction a;
  a.Kind = TKeepAction::Send;
  a.Request = kind;
  a.ForPoll = forPoll;
  a.Bound = FTimes.AnswerBound;
  switch (kind) {
    case TRequestKind::Restart:
      a.Cmd = cmdResetWDT;
      a.Bound = FTimes.RestartAnswerBound;
      break;
    case TRequestKind::Describe:
      a.Cmd = cmdGetInfo;
      // A line that does not answer is looked at again in a while.
      if (!forPoll) FLastDescribed = now;
      break;
    case TRequestKind::Relays:
      a.Cmd = cmdGetRelays;
      break;
    case TRequestKind::Inputs:
      a.Cmd = cmdGetInputs;
      break;
    case TRequestKind::Arm:
    case TRequestKind::Command:
      break;
  }
  return a;
}

TKeepAction TKeepCore::Arming(TKeepTime now, bool forPoll) {
  if (!FArmTried) FNextRestart = now + FKeep.Interval;
  FArmTried = true;
  FNextArm = now + FTimes.ArmRetry;
  FSentPeriod = FKeep.Period;
  FSentRelay = FKeep.Relay;
  FSentLoadOff = FKeep.LoadOff;
  TKeepAction a = Request(now, TRequestKind::Arm, forPoll);
  a.Cmd = FKeep.LoadOff ? cmdSetWDTLoadOff : cmdSetWDTPCReset;
  const auto bytes = WDTArmBytes(FKeep.Period, FKeep.Relay);
  a.Data.assign(bytes.begin(), bytes.end());
  return a;
}

TKeepAction TKeepCore::Next(TKeepTime now, bool commandWaiting) {
  TKeepAction a;
  if (std::exchange(FCloseOwed, false)) {
    a.Kind = TKeepAction::Close;
    return a;
  }
  const auto latest = TKeepTime::max();
  if (!FLineOpen) {
    if (FTimes.Reopens && now >= FNextReopen) {
      a.Kind = TKeepAction::Open;
      return a;
    }
    if (commandWaiting) {
      a.Kind = TKeepAction::Reject;
      return a;
    }
    if (Polling() && now >= FNextPoll) {
      FNextPoll = now + FTimes.PollInterval;
      a.Kind = TKeepAction::PollClosed;
      return a;
    }
    a.Until = std::min(FTimes.Reopens ? FNextReopen : latest, Polling() ? FNextPoll : latest);
    return a;
  }

  const bool restarting = Restarting();
  const bool drained = std::exchange(FJustDrained, false);
  // The one request other than a restart that is due now, by priority; otherwise the earliest
  // moment one falls due.
  enum TWhat { Nothing, PollStep, Arm, Command, PollStart, Watch } what = Nothing;
  auto until = latest;
  if (restarting) until = std::min(until, FNextRestart);
  if (FPollStep != NoPoll) {
    what = PollStep;
  } else if (ArmDue(now)) {
    what = Arm;
  } else if (commandWaiting) {
    what = Command;
  } else {
    const bool armFirst = ArmOwed();
    if (Polling()) {
      const auto pollAt = armFirst && !FArmTried ? now : FNextPoll;
      if (now + PollSlack >= pollAt) what = PollStart;
      until = std::min(until, pollAt);
    } else if (armFirst) {
      until = std::min(until, FNextArm);
    }
    if (what == Nothing && FKeep.On) {
      const auto watchAt = FLastDescribed + FTimes.WatchInterval;
      if (now >= watchAt) what = Watch;
      until = std::min(until, watchAt);
    }
  }
  // The restart first, undrained: a late answer taken for its own costs nothing (one with data
  // is wrong for it, and the next other request drains first). Only where the board does not
  // confirm the restarts anyway does the request a drain made way for go first: the drain ended
  // when the restart fell due, every failed restart owes the next request a drain, and the line
  // would drain and restart for ever without serving anything else.
  const bool restartDue = restarting && now >= FNextRestart;
  if (restartDue && !(drained && FRestartsFailing && what != Nothing)) {
    FNextRestart = now + FKeep.Interval;
    if (FArm == Confirmed && FLastRestartSent &&
        now - *FLastRestartSent > std::chrono::seconds(FKeep.Period)) {
      TSessionNote n;
      n.Event = TSessionEvent::MayHaveActed;
      n.Unfed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *FLastRestartSent);
      n.Period = FKeep.Period;
      Tell(std::move(n));
    }
    if (FLastRestartSent)
      FLongestRestartGap =
          std::max(FLongestRestartGap,
                   std::chrono::duration_cast<std::chrono::milliseconds>(now - *FLastRestartSent));
    FLastRestartSent = now;
    ++FRestartsSent;
    return Request(now, TRequestKind::Restart, false);
  }

  if (what == Nothing) {
    a.Until = until;
    return a;
  }
  // Drained first, for at most DrainBound and never past a due restart.
  if (FDrainOwed) {
    FDrainOwed = false;
    a.Kind = TKeepAction::Drain;
    a.OnlyIfPending = std::exchange(FDrainOnlyIfPending, false);
    a.Bound = FTimes.DrainBound;
    if (restarting)
      a.Bound = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(FNextRestart - now), 0ms,
                           a.Bound);
    if (a.Bound > 0ms) return a;
  }
  switch (what) {
    case PollStart:
      FNextPoll = now + FTimes.PollInterval;
      FPollStep = ArmOwed() ? PollArm : PollDescribe;
      [[fallthrough]];
    case PollStep:
      if (FPollStep == PollArm) return Arming(now, true);
      return Request(now,
                     FPollStep == PollDescribe ? TRequestKind::Describe
                     : FPollStep == PollRelays ? TRequestKind::Relays
                                               : TRequestKind::Inputs,
                     true);
    case Arm:
      return Arming(now, false);
    case Command:
      return Request(now, TRequestKind::Command, false);
    case Watch:
      return Request(now, TRequestKind::Describe, false);
    case Nothing:
      break;
  }
  return a;
}

void TKeepCore::Opened(TKeepTime now, const std::string& device) {
  FLineOpen = true;
  FCloseOwed = false;
  // The board may have lost power meanwhile: its watchdog is looked at before anything else but a
  // restart, which goes on as before until the board tells otherwise.
  FDrainOwed = FDrainOnlyIfPending = true;
  FFailuresAtSuccess = 0;  // the new port counts its own
  FNextPoll = FNextRestart = now;
  FNextReopen = now + FTimes.ReopenInterval;
  FLastDescribed = {};
  TSessionNote n;
  n.Event = TSessionEvent::LineBack;
  n.Device = device;
  Tell(std::move(n));
}

void TKeepCore::OpenFailed(TKeepTime now) {
  FNextReopen = now + FTimes.ReopenInterval;
}

bool TKeepCore::Drained(TKeepTime now, bool gone) {
  const bool polled = FPollStep != NoPoll;
  FJustDrained = !gone;
  if (gone) LineLost(now, TLineFault::HungUp, FTimes.ReopenInterval);
  return polled && FPollStep == NoPoll;
}

void TKeepCore::LineLost(TKeepTime now, TLineFault fault, std::chrono::milliseconds after,
                         std::chrono::seconds silence, int systemError) {
  FLineOpen = false;
  FCloseOwed = true;
  FDrainOwed = false;
  FPollStep = NoPoll;
  FNextReopen = now + after;
  TSessionNote n;
  n.Event = TSessionEvent::LineGone;
  n.Fault = fault;
  n.Silence = silence;
  n.SystemError = systemError;
  Tell(std::move(n));
}

// A request that got no clean answer. A line on which nothing has succeeded for a while is opened
// anew: at once when the system reports errors on it, at most every SilentReopenInterval when it
// is merely silent (closing drops DTR and RTS, which some boards take as a disconnect).
void TKeepCore::AfterFailure(TKeepTime now, uint32_t failures, int lastFailure) {
  FDrainOwed = true;
  if (now < FLastSuccess + FTimes.DeadLineAfter) return;
  const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - FLastSuccess);
  if (failures != FFailuresAtSuccess)
    return LineLost(now, TLineFault::Errors, FTimes.ReopenInterval, silent, lastFailure);
  if (now < FNextSilentReopen) return;
  FNextSilentReopen = now + FTimes.SilentReopenInterval;
  LineLost(now, TLineFault::Silent, 0ms,
           silent);  // the device is still there: opened again at once
}

void TKeepCore::ArmAgain() {
  FArm = Pending;
  FArmRunFailed = FArmTried = false;
  FLastRestartSent.reset();
}

// Compares the board's watchdog record with what is kept and acts on the difference.
void TKeepCore::Converge(const TWDT& w) {
  if (!FKeep.On) return;
  const bool kept =
      FKeep.Period == 0 ? w.Timeout == 0 : w.Timeout == FKeep.Period && w.Relay == FKeep.Relay;
  const TSessionEvent confirmed =
      FKeep.Period ? TSessionEvent::ArmConfirmed : TSessionEvent::DisarmConfirmed;
  TSessionNote n;
  n.Watchdog = w;
  // A watchdog kept only if the board reports it so is never armed from here.
  auto letGo = [&] {
    FKeep = {};
    FArm = Off;
    FLastRestartSent.reset();
    n.Event = TSessionEvent::LetGo;
    Tell(n);
  };
  auto drifted = [&] {
    ArmAgain();
    n.Event = TSessionEvent::WatchdogDrifted;
    Tell(n);
  };
  switch (FArm) {
    case Off:
      break;
    case Unknown:
      if (kept) {
        FArm = Confirmed;
        n.Event = confirmed;
        n.AsFound = true;
        Tell(n);
      } else if (FKeep.Start == TKeepAlive::FeedIfArmed) {
        letGo();
      } else {
        drifted();
      }
      break;
    case Pending:
      // An arming whose answer was lost, yet the board took it.
      if (kept) {
        FArm = Confirmed;
        FNextRestart = {};
        n.Event = confirmed;
        Tell(n);
      } else if (!FFeeding) {
        FArmTried = false;  // it did not take it: armed again, so that it acts
      }
      break;
    case Confirmed:
      if (kept) {
        if (FKeep.Period && w.Cnt == 0 && !FCountOutTold) {
          FCountOutTold = true;
          TSessionNote out;
          out.Event = TSessionEvent::MayHaveActed;
          out.Period = FKeep.Period;
          Tell(std::move(out));
        }
      } else if (FKeep.Start == TKeepAlive::FeedIfArmed) {
        letGo();
      } else {
        drifted();
      }
      break;
  }
}

bool TKeepCore::Answered(TKeepTime now, TRequestKind kind, TReplyStatus status,
                         const TBoardInfo* info, uint32_t failures, int lastFailure,
                         std::string_view error) {
  const bool polled = FPollStep != NoPoll;
  switch (status) {
    case TReplyStatus::Done:
      FLastSuccess = now;
      FFailuresAtSuccess = failures;
      break;
    case TReplyStatus::Gone:
      LineLost(now, TLineFault::HungUp, FTimes.ReopenInterval);
      break;
    case TReplyStatus::NoAnswer:
    case TReplyStatus::Malformed:
    case TReplyStatus::WrongLength:
      AfterFailure(now, failures, lastFailure);
      break;
  }
  const bool ok = status == TReplyStatus::Done;
  const bool gone = status == TReplyStatus::Gone;
  switch (kind) {
    case TRequestKind::Restart:
      if (gone) break;
      if (ok) {
        ++FRestartsConfirmed;
        if (FRestartsFailing) {
          TSessionNote n;
          n.Event = TSessionEvent::RestartsConfirmed;
          Tell(n);
        }
        FCountOutTold = false;
      } else if (!FRestartsFailing) {
        TSessionNote n;
        n.Event = TSessionEvent::RestartsFailing;
        n.Answer = status;
        Tell(n);
      }
      FRestartsFailing = !ok;
      break;
    case TRequestKind::Arm: {
      if (FPollStep == PollArm) FPollStep = PollDescribe;
      if (gone) break;
      // Changed meanwhile: another arming's confirmation is not this one's, unless it armed the
      // board as kept: a watchdog kept if armed is then armed so.
      if (!FKeep.On || (FArm != Pending && !(FArm == Unknown && ok)) ||
          FKeep.Period != FSentPeriod || FKeep.Relay != FSentRelay || FKeep.LoadOff != FSentLoadOff)
        break;
      if (ok) {
        FArm = Confirmed;
        FNextRestart = now + FKeep.Interval;
        TSessionNote n;
        n.Event = FKeep.Period ? TSessionEvent::ArmConfirmed : TSessionEvent::DisarmConfirmed;
        Tell(n);
      } else if (!std::exchange(FArmRunFailed, true)) {
        TSessionNote n;
        n.Event = TSessionEvent::ArmFailed;
        n.Answer = status;
        n.Error = std::string(error);
        Tell(n);
      }
      break;
    }
    case TRequestKind::Describe:
      if (ok && info) {
        FInfo = *info;
        FLastDescribed = now;
        FNoWatchdog = !info->WDT.Enabled;
        // A description without the record says nothing of the watchdog (a board without one).
        if (info->WDT.Enabled) {
          FReported = info->WDT;
          Converge(info->WDT);
        }
      }
      if (FPollStep == PollDescribe) FPollStep = ok && FLineOpen ? PollRelays : NoPoll;
      break;
    case TRequestKind::Relays:
      // A malformed answer ends the round where it came.
      if (FPollStep == PollRelays)
        FPollStep = FLineOpen && status != TReplyStatus::Malformed && FInfo.InputsCount != 0
                        ? PollInputs
                        : NoPoll;
      break;
    case TRequestKind::Inputs:
      if (FPollStep == PollInputs) FPollStep = NoPoll;
      break;
    case TRequestKind::Command:
      break;
  }
  return polled && FPollStep == NoPoll;
}
