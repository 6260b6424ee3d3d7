// One run of dovrixd's keeper: the wiring of the keeper, the session and the checks, the main
// thread's loop, the stop and the dry run, the same on every system.
#include "KeeperRun.h"

#include "DeviceAccess.h"
#include "KeeperRules.h"
#include "OutsideText.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The main thread wakes this often for the service manager, the first arming's deadline and, at
// the stop, the disarming's end.
constexpr auto Tick = 100ms;

}  // namespace

TKeeperRun::TKeeperRun(const TKeeperOptions& options, const TBoardPort& where,
                       std::chrono::milliseconds poll, TJournal& log, TNotifier& notifier)
    : FOpt(options),
      FWhere(where),
      FLog(log),
      FNotifier(notifier),
      FKeeper(FOpt.Watchdog, FOpt.Checks.Retries, FWhere.Name(), FSessionOptions.ReopenInterval,
              FLog, FNotifier) {
  // A dry run's session polls and sends nothing else, and it leaves the record alone.
  if (FOpt.DryRun) return;
  FSessionOptions.PollInterval = poll;
  // Arming restarts the board's count: a board armed as kept (by this keeper before its restart)
  // goes on counting, so one that a check left unfed still acts in time.
  FSessionOptions.KeepAlive = KeepAliveOf(FOpt.Watchdog, TKeepAlive::KeepIfArmed);
  FStateDir = StateFolder(FOpt.StateDir);
  const std::string boot = BootId();
  const std::optional<TKeeperRecord> found = LoadRecord(FStateDir);
  const TRecordStart start =
      StartFrom(found, boot, found && SameBoot(found->Boot, boot), EpochSeconds());
  FKeeper.Begin(start);
  FSessionOptions.Feeding = !start.Stopped;
  // Saved at once: what the previous run left is told once, even if this one ends soon.
  if (auto r = FKeeper.RecordToSave()) Save(*r);
}

// The record first; then the checks end, then the session, then the keeper they report to.
TKeeperRun::~TKeeperRun() {
  if (!FStateDir.empty()) Save(FKeeper.FinalRecord());
}

void TKeeperRun::Save(const TKeeperRecord& r) {
  std::string why;
  if (SaveRecord(FStateDir, r, why)) {
    if (FSaveFailed) FLog.Write(TLevel::Notice, "the record is written again");
    FSaveFailed = false;
    return;
  }
  if (!FSaveFailed)
    FLog.Write(TLevel::Warning, why + "; a restart of dovrixd will not know how this run went");
  FSaveFailed = true;
}

bool TKeeperRun::Open(const TSessionCallbacks& also) {
  TSessionCallbacks callbacks;
  callbacks.Note = [this, note = also.Note](const TSessionNote& n) {
    FKeeper.Noted(n);
    if (note) note(n);
  };
  if (!FOpt.DryRun) callbacks.Finished = [this](const TCommandResult& r) { FKeeper.Finished(r); };
  callbacks.Polled = [this, polled = also.Polled](const TPollSnapshot& s) {
    FKeeper.Polled(s);
    if (polled) polled(s);
  };
  FSession = std::make_unique<TBoardSession>(FWhere, std::move(callbacks), FSessionOptions);
  if (!FSession->Opened()) {
    FLog.Write(TLevel::Error,
               OpenFailureText(FWhere.Name(), FSession->DevicePath(), FSession->OpenErrno(),
                               [](std::string_view s) { return OutsideText(s); }));
    // Its thread ends here, before whatever also's callbacks reach goes away.
    FSession.reset();
    return false;
  }
  if (!FOpt.DryRun) FKeeper.Attach(FSession.get());
  return true;
}

void TKeeperRun::StartChecks() {
  FChecks.emplace([this](const TCheckReport& r) { FKeeper.Checked(r); });
  FChecks->Set(FOpt.Checks, FKeeper.ReplaceChecks(FOpt.Checks));
}

int TKeeperRun::Keep(TSystem& system) {
  const auto deadline = Clock::now() + std::chrono::seconds(FOpt.Watchdog.Period);
  for (;;) {
    std::string why;
    const TSystem::TRequest request = system.Wait(Tick, why);
    if (request == TSystem::Reload) Reload(system);
    if (request == TSystem::Stop) FLog.Write(TLevel::Notice, why + ": stopping");
    FKeeper.Tick();
    // Here, on the main thread: a slow disk never holds up the session's thread.
    if (auto r = FKeeper.RecordToSave()) Save(*r);
    if (request == TSystem::Stop) return exDone;
    if (FKeeper.NoWatchdog()) return exUnfit;
    if (!FKeeper.EverArmed() && Clock::now() >= deadline) {
      FLog.Write(TLevel::Error, "the board did not confirm the arming within " +
                                    std::to_string(FOpt.Watchdog.Period) + " s");
      return exBoard;
    }
  }
}

void TKeeperRun::Reload(TSystem& system) {
  FNotifier.Reloading();
  if (const std::optional<TKeeperOptions> o = system.Reread(FOpt)) {
    FKeeper.Reconfigure(o->Watchdog);
    if (o->Checks != FOpt.Checks) FChecks->Set(o->Checks, FKeeper.ReplaceChecks(o->Checks));
    FOpt.Watchdog = o->Watchdog;
    FOpt.Checks = o->Checks;
    FOpt.StayArmedOnStop = o->StayArmedOnStop;
    FOpt.StopTimeout = o->StopTimeout;
  }
  FNotifier.Ready(FKeeper.Status());
}

std::optional<TKeeperOptions> TKeeperRun::ReadAgain(const TOptionsResult& read,
                                                    const std::string& as, const std::string& file,
                                                    TJournal& log) {
  if (read.What != TOptionsResult::Run) {
    log.Write(TLevel::Error, as + ": " + read.Error + "; the settings in use stay");
    return std::nullopt;
  }
  const TKeeperOptions& o = read.Options;
  if (o.ConfigFile.empty()) {
    log.Write(TLevel::Notice, as + ": there is no " + file + " to read again");
    return std::nullopt;
  }
  log.Write(TLevel::Notice, as + ": read " + PathText(o.ConfigFile) + ": " + Describe(o));
  return o;
}

int TKeeperRun::Stop(TSystem& system, int code) {
  FChecks.reset();
  const TWatchdogSettings w = FKeeper.Watchdog();
  if (FOpt.StayArmedOnStop) {
    FKeeper.LetGo();
    const std::string text = "stopped; the watchdog stays armed and acts within " +
                             std::to_string(w.Period) + " s unless restarted";
    FNotifier.Stopping(text);
    FLog.Write(TLevel::Notice, text);
    return code;
  }
  if (FKeeper.NoWatchdog()) {
    FNotifier.Stopping("stopped");
    FLog.Write(TLevel::Notice, "stopped; the board has no watchdog to disarm");
    return code;
  }
  FKeeper.Disarm();
  const auto until = Clock::now() + FOpt.StopTimeout;
  while (!FSession->Converged()) {
    if (Clock::now() >= until) {
      FLog.Write(TLevel::Error, "the board did not confirm the disarming within " +
                                    std::to_string(FOpt.StopTimeout.count()) +
                                    " s: its watchdog may still be armed and act within " +
                                    std::to_string(w.Period) + " s");
      return exBoard;
    }
    // Further stops change nothing; the service manager still hears from us.
    system.Stopping();
    std::string why;
    system.Wait(Tick, why);
    FKeeper.Tick();
  }
  FLog.Write(TLevel::Notice, "disarmed; stopped");
  return code;
}

int TKeeperRun::DryRun(TSystem& system) {
  const TWatchdogSettings& w = FOpt.Watchdog;
  FLog.Write(TLevel::Notice,
             "dry run: the board is only read; no arming, restart or relay command goes out" +
                 std::string(FOpt.Mqtt.Url.empty() && FOpt.Shares.empty()
                                 ? ""
                                 : "; MQTT and shared lines stay off"));
  if (!Open()) return exNoPort;
  const size_t count = FOpt.Checks.Commands.size();
  const std::string acts = "the board would " +
                           std::string(w.LoadOff ? "cut the load" : "reset the computer") +
                           " within " + std::to_string(w.Period) + " s";
  FChecks.emplace([this, count, acts, w](const TCheckReport& r) {
    FKeeper.Checked(r);
    if (r.Index + 1 != count) return;
    FLog.Write(TLevel::Notice,
               FKeeper.StoppedByCheck()
                   ? "dry run: round done; dovrixd would stop the restarts: " + acts
                   : "dry run: round done; dovrixd would go on restarting the watchdog (period " +
                         std::to_string(w.Period) + " s, relay " + std::to_string(w.Relay) + ")");
  });
  FChecks->Set(FOpt.Checks, FKeeper.ReplaceChecks(FOpt.Checks));
  if (count == 0)
    FLog.Write(TLevel::Notice,
               "dry run: no checks; dovrixd would restart the watchdog for as long as it runs");
  FNotifier.Ready("dry run: reading the board, running the checks");
  std::string why;
  while (system.Wait(Tick, why) != TSystem::Stop) FKeeper.Tick();
  FChecks.reset();
  FLog.Write(TLevel::Notice, "dry run: stopped; nothing was sent to the board but reads");
  return exDone;
}
