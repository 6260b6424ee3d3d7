// dovrixd's state and its changes. Every change is made under one lock; the session is only told
// through SetKeepAlive and SetFeeding and asked its status, none of which waits on the line.
// What the session keeps of the watchdog (the intent) changes only with the settings and at the
// stop; a failing check stops the feeding alone, so a board that lost power meanwhile is armed
// again and acts.
#include "Keeper.h"

#include <algorithm>
#include <sstream>

#include "NoteWords.h"
#include "OutsideText.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Dividing by 1000.0 rather than 1000 keeps the fraction: 2500 ms gives "2.5" and 2000 ms gives
// "2".
std::string Seconds(std::chrono::milliseconds ms) {
  std::ostringstream s;
  s << ms.count() / 1000.0;
  return s.str();
}

// A check's command from the settings, as the log names it.
std::string Quoted(const std::string& command) {
  std::string quoted = "'";
  quoted += OutsideText(command);
  return quoted + "'";
}

// How a check failed, without its output: "exit code 1".
std::string HowFailed(TCheckOutcome o) {
  o.Output.clear();
  return o.Text();
}

}  // namespace

// FLastPoll starts at the moment of construction, so the first poll gets the same time allowance
// as later ones; a clock value of zero could make Healthy call the session stuck before it had
// polled at all.
TKeeper::TKeeper(const TWatchdogSettings& w, int retries, std::string port,
                 std::chrono::milliseconds reopen, TJournal& log, TNotifier& notifier)
    : FLog(log),
      FNotifier(notifier),
      FPort(std::move(port)),
      FReopen(reopen),
      FWatchdog(w),
      FRetries(retries),
      FLastPoll(Clock::now()) {}

// Until this has run FSession is null: notes and verdicts then change the keeper's own state, log
// and status, and the methods that steer the session skip that part. A dry run never attaches one.
void TKeeper::Attach(TBoardSession* session) {
  std::lock_guard lock(FMutex);
  FSession = session;
}

void TKeeper::Begin(const TRecordStart& start) {
  std::lock_guard lock(FMutex);
  FRecord = start.Record;
  FRecordChanged = true;
  FPrevious = start.Previous;
  FPreviousText = FPrevious.Text();
  if (!FPreviousText.empty())
    FLog.Write(FPrevious.Kind == TPreviousRun::BoardReset ? TLevel::Error : TLevel::Warning,
               FPreviousText);
  if (start.Stopped) {
    FStoppedBy = start.Stopped->Check;
    FStoppedBefore = RecordTime(start.Stopped->At);
    FLog.Write(TLevel::Error, StatusLocked());
  }
  StatusChanged();
}

TPreviousRun TKeeper::PreviousRun() const {
  std::lock_guard lock(FMutex);
  return FPrevious;
}

std::optional<TKeeperRecord> TKeeper::RecordToSave() {
  std::lock_guard lock(FMutex);
  const int64_t now = EpochSeconds();
  if (now >= FRecord.Alive + AliveEvery || now < FRecord.Alive) {
    FRecord.Alive = now;
    FRecordChanged = true;
  }
  if (!FRecordChanged) return std::nullopt;
  FRecordChanged = false;
  return FRecord;
}

TKeeperRecord TKeeper::FinalRecord() {
  std::lock_guard lock(FMutex);
  FRecord.Alive = EpochSeconds();
  FRecord.CleanStop = true;
  FRecordChanged = false;
  return FRecord;
}

// Makes sense only while FStoppedBy is not empty, and needs FMutex held by the caller.
std::string TKeeper::StoppedText() const {
  return "not restarting while check " + Quoted(FStoppedBy) + " fails: the board acts within " +
         std::to_string(FWatchdog.Period) + " s";
}

// What the session keeps and knows is its status, read where it is needed; the notes are only told.
void TKeeper::Noted(const TSessionNote& note) {
  std::lock_guard lock(FMutex);
  const std::string why = note.Error.empty() ? "" : " (" + OutsideText(note.Error) + ")";
  const std::string port = OutsideText(FPort);
  switch (note.Event) {
    case TSessionEvent::LineGone: {
      const std::string fault = LineFaultText(note);
      FLog.Write(TLevel::Warning, "line gone: " + port +
                                      (fault.empty() ? " hung up" : ", " + fault) +
                                      "; reopening every " + Seconds(FReopen) + " s");
      break;
    }
    case TSessionEvent::LineBack:
      FLog.Write(TLevel::Notice, "line back: " + port +
                                     (note.Device.empty() || note.Device == FPort
                                          ? std::string()
                                          : " (" + OutsideText(note.Device) + ")"));
      break;
    case TSessionEvent::ArmConfirmed: {
      const bool first = !FEverArmed;
      FEverArmed = true;
      FLog.Write(TLevel::Notice,
                 std::string(note.AsFound ? "armed as kept, as the board reports: " : "armed: ") +
                     FWatchdog.ArmingText() + "; " +
                     (FStoppedBy.empty()
                          ? "restarting every " + std::to_string(FWatchdog.Interval.count()) + " ms"
                          : StoppedText()));
      // The status goes where every change of it goes, StatusChanged below: once, whether this
      // note or a poll handed over before it (the session had moved on) tells it first.
      if (first) FNotifier.Ready({});
      break;
    }
    case TSessionEvent::ArmFailed:
      FLog.Write(TLevel::Warning, std::string(FStopping ? "disarming" : "arming") +
                                      " not confirmed" + why +
                                      "; it goes out again before every poll");
      break;
    case TSessionEvent::RestartsFailing:
      FLog.Write(TLevel::Warning, "restarts failing: the board did not confirm a restart" + why);
      break;
    case TSessionEvent::RestartsConfirmed:
      FLog.Write(TLevel::Notice, "restarts confirmed again");
      break;
    case TSessionEvent::WatchdogDrifted: {
      const std::string reported = ReportedWatchdogText(note.Watchdog);
      if (FStopping) {
        FLog.Write(TLevel::Warning,
                   "the board reports its watchdog " + reported + ": disarming it again");
        break;
      }
      // The start's look at the board: one armed otherwise is armed now, which "armed:" tells.
      if (!FEverArmed) break;
      FLog.Write(TLevel::Warning, "the board reports its watchdog " + reported +
                                      ": arming it again (" + FWatchdog.ArmingText() + ")" +
                                      (FStoppedBy.empty() ? "" : "; " + StoppedText()));
      break;
    }
    case TSessionEvent::MayHaveActed:
      FLog.Write(TLevel::Warning, MayHaveActedText(note));
      break;
    case TSessionEvent::DisarmConfirmed:
    case TSessionEvent::LetGo:
      break;
  }
  StatusChanged();
}

void TKeeper::Polled(const TPollSnapshot& s) {
  std::lock_guard lock(FMutex);
  FLastPoll = Clock::now();
  if (s.Relays) FRelays = s.Relays;
  StatusChanged();
  if (!s.Answered) return;
  if (FDescribed) return;
  FDescribed = true;
  const TBoardInfo& b = s.Info;
  const std::string port = OutsideText(FPort);
  FLog.Write(TLevel::Info, "board '" + OutsideText(b.Info) + "' on " + port + ": " +
                               std::to_string(b.RelaysCount) + " relays, " +
                               (b.WDT.Enabled ? "watchdog" : "no watchdog"));
  if (!b.WDT.Enabled)
    FLog.Write(TLevel::Error,
               FSession ? "the board on " + port + " reports no watchdog: nothing to keep; exiting"
                        : std::string("the board reports no watchdog: there is "
                                      "nothing to arm"));
  else if (FWatchdog.Relay > b.RelaysCount)
    FLog.Write(TLevel::Warning, "the watchdog's relay " + std::to_string(FWatchdog.Relay) +
                                    " is not among the board's " + std::to_string(b.RelaysCount) +
                                    " relays");
}

// Only a successful relay read matters here. It is decoded before the lock is taken, so the other
// threads wait for no more than the assignment.
void TKeeper::Finished(const TCommandResult& r) {
  if (r.Cmd != cmdGetRelays || !r.Ok()) return;
  TAnswerReader in(r.Data);
  const TRelayStates states = ReadRelayStates(in);
  std::lock_guard lock(FMutex);
  FRelays = states;
}

void TKeeper::Checked(const TCheckReport& r) {
  std::lock_guard lock(FMutex);
  if (r.Generation != FGeneration || r.Index >= FChecks.size()) return;
  const std::string& command = FChecks[r.Index];
  const std::string name = "check " + Quoted(command);
  const bool passed = r.Outcome.Kind == TCheckOutcome::Passed;
  if (passed && FFailures[r.Index] > 0) FLog.Write(TLevel::Notice, name + " passing again");
  const std::string how = name + " failed " + std::to_string(FRetries) + " time" +
                          (FRetries == 1 ? "" : "s") + " in a row (" + r.Outcome.Text() + ")";
  switch (StepChecks(FFailures, r.Index, passed, FRetries, !FStoppedBy.empty())) {
    case TCheckStep::None:
    case TCheckStep::PassingAgain:
      break;
    case TCheckStep::Resume:
      Resume("checks pass again");
      break;
    case TCheckStep::FirstFailure:
      FLog.Write(TLevel::Warning, name + " failed (" + r.Outcome.Text() + "); " +
                                      std::to_string(FRetries) +
                                      " failures in a row stop the restarts");
      break;
    case TCheckStep::AlsoFailing:
      FLog.Write(TLevel::Error, how + " as well");
      break;
    case TCheckStep::Stop:
      FStoppedBy = command;
      ++FStops;
      FRecord.Stop =
          TCheckStop{command,        HowFailed(r.Outcome), RecordOutput(r.Outcome.Output),
                     EpochSeconds(), FWatchdog.Period,     FWatchdog.LoadOff};
      FRecord.Resumed = 0;
      FRecordChanged = true;
      FLog.Write(TLevel::Error, how + ": stopping restarts; the board acts within " +
                                    std::to_string(FWatchdog.Period) + " s");
      // The watchdog stays kept: an arming still pending goes out, so that the board acts.
      if (FSession) FSession->SetFeeding(false);
      break;
  }
  StatusChanged();
}

// The board may have acted meanwhile, or lost power: the session has kept it armed all along.
void TKeeper::Resume(const std::string& why) {
  FStoppedBy.clear();
  FStoppedBefore.clear();
  FRecord.Resumed = EpochSeconds();
  FRecordChanged = true;
  if (FSession) FSession->SetFeeding(true);
  FLog.Write(TLevel::Notice, why + ": restarts resume");
}

uint64_t TKeeper::ReplaceChecks(const TCheckSettings& checks) {
  std::lock_guard lock(FMutex);
  ++FGeneration;
  FRetries = checks.Retries;
  FChecks = checks.Commands;
  FFailures.assign(FChecks.size(), 0);
  const auto held = std::find(FChecks.begin(), FChecks.end(), FStoppedBy);
  if (!FStoppedBefore.empty() && held != FChecks.end())
    // Failing until it passes: another check's pass does not resume the restarts.
    FFailures[held - FChecks.begin()] = FRetries;
  else if (!FStoppedBefore.empty())
    Resume("check " + Quoted(FStoppedBy) + " is not among the checks");
  else if (!FStoppedBy.empty())
    Resume("checks replaced");
  StatusChanged();
  return FGeneration;
}

void TKeeper::Reconfigure(const TWatchdogSettings& w) {
  std::lock_guard lock(FMutex);
  const TWatchdogSettings old = FWatchdog;
  FWatchdog = w;
  if (old == w || !FSession) return;
  if (old.ArmingDiffers(w)) {
    // Armed with the new figures at once, fed or not.
    FSession->SetKeepAlive(KeepAliveOf(w, TKeepAlive::ArmNow));
    FLog.Write(TLevel::Notice, "arming anew: " + FWatchdog.ArmingText());
  } else {
    const bool armed = FSession->Status().Arm == TKeepStatus::Confirmed;
    FSession->SetKeepAlive(KeepAliveOf(w, armed ? TKeepAlive::KeepIfArmed : TKeepAlive::ArmNow));
    FLog.Write(TLevel::Notice,
               "restarting every " + std::to_string(w.Interval.count()) + " ms from now on");
  }
  StatusChanged();
}

void TKeeper::Disarm() {
  std::lock_guard lock(FMutex);
  FStopping = true;
  if (FSession) {
    FSession->SetKeepAlive(KeepAliveOf(FWatchdog, TKeepAlive::ArmNow).Disarmed());
    // Restarts go on until the board confirms, whatever the checks said: a board that does not
    // hear the disarming must not act meanwhile.
    FSession->SetFeeding(true);
  }
  FStatus = StatusLocked();
  FNotifier.Stopping(FStatus);
}

void TKeeper::LetGo() {
  std::lock_guard lock(FMutex);
  FStopping = true;
  // A default keep-alive, without the On that KeepAliveOf sets, ends the session's care for the
  // watchdog and sends no disarming.
  if (FSession) FSession->SetKeepAlive({});
}

bool TKeeper::KeepWatchdogRelay(std::vector<uint8_t>& frame) const {
  std::lock_guard lock(FMutex);
  return GuardWatchdogRelay(frame, FWatchdog.Relay, FRelays, FStopping);
}

// The keeper's own part (the settings, the checks, the stop) and the session's status.
TKeeperState TKeeper::State() const {
  TKeeperState s;
  s.Watchdog = FWatchdog;
  s.Stopping = FStopping;
  s.StoppedBy = FStoppedBy;
  s.StoppedBefore = FStoppedBefore;
  s.Previous = FPreviousText;
  if (!FSession) return s;
  const TKeepStatus k = FSession->Status();
  s.LineUp = k.LineOpen;
  s.Armed = k.Arm == TKeepStatus::Confirmed;
  s.RestartsFailing = k.RestartsFailing;
  // Armed again because the board reported its watchdog otherwise.
  if (k.Arm == TKeepStatus::Pending && k.Reported && k.Kept.Period != 0 &&
      (k.Reported->Timeout != k.Kept.Period || k.Reported->Relay != k.Kept.Relay))
    s.Drift = ReportedWatchdogText(*k.Reported);
  return s;
}

// The caller holds FMutex. When feeding is false, SessionHealthy decides without its last
// argument, so the false passed then does no harm.
bool TKeeper::Healthy(Clock::time_point now) const {
  const TKeeperState s = State();
  // Asked only where it matters: the session's lock is not taken for nothing.
  const bool feeding = s.StoppedBy.empty() && !s.Stopping && s.LineUp && s.Armed;
  return SessionHealthy(s, now - FLastPoll, feeding && FSession && FSession->KeepingAlive());
}

void TKeeper::Tick() {
  std::lock_guard lock(FMutex);
  const auto timeout = FNotifier.WatchdogTimeout();
  if (!timeout) return;
  const auto now = Clock::now();
  // FNextAlive moves only after a successful Alive. While unhealthy, every call therefore checks
  // again, and recovery is reported at the next tick.
  if (now < FNextAlive) return;
  if (!Healthy(now)) {
    // FUnhealthy limits the message to one per spell, though this branch is reached at every tick.
    if (!FUnhealthy)
      FLog.Write(TLevel::Error,
                 "the board session is stuck (no poll, or restarts not going out): no longer "
                 "telling the service manager that dovrixd is alive");
    FUnhealthy = true;
    return;
  }
  if (FUnhealthy) FLog.Write(TLevel::Notice, "the board session is going again");
  FUnhealthy = false;
  FNotifier.Alive();
  // Half the time-out leaves room for a late tick: with 30 s, Alive goes out about every 15 s.
  FNextAlive = now + *timeout / 2;
}

bool TKeeper::EverArmed() const {
  std::lock_guard lock(FMutex);
  return FEverArmed;
}

bool TKeeper::NoWatchdog() const {
  std::lock_guard lock(FMutex);
  return FSession && FSession->Status().NoWatchdog;
}

TWatchdogSettings TKeeper::Watchdog() const {
  std::lock_guard lock(FMutex);
  return FWatchdog;
}

bool TKeeper::StoppedByCheck() const {
  std::lock_guard lock(FMutex);
  return !FStoppedBy.empty();
}

TFeedStop TKeeper::CheckStop() const {
  std::lock_guard lock(FMutex);
  return {FStoppedBy, FStops};
}

std::string TKeeper::Status() const {
  std::lock_guard lock(FMutex);
  return StatusLocked();
}

TKeeperSnapshot TKeeper::Snapshot() const {
  std::lock_guard lock(FMutex);
  return {StatusLocked(), FWatchdog,         FStoppedBy,    FFailures,
          FRecord.Resets, FRecord.LastReset, FPreviousText, FStopping};
}

// For callers that already hold FMutex; Status() would lock it again, which std::mutex does not
// allow.
std::string TKeeper::StatusLocked() const {
  return KeeperStatus(State());
}

void TKeeper::StatusChanged() {
  std::string s = StatusLocked();
  // Many events leave the text as it was, such as a passing check, and these send nothing.
  if (s == FStatus) return;
  FStatus = std::move(s);
  FNotifier.Status(FStatus);
}
