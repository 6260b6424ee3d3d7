// dovrixd: the headless watchdog keeper. Arms the board's watchdog at the start and keeps it fed
// through the board session while the health checks pass; stops feeding when one keeps failing,
// so the board acts. SIGTERM/SIGINT disarm and end it, SIGHUP reads the config file again.
// Exit codes as dovrixctl's: 0 done, 1 the board did not confirm, 2 usage, 3 port not opened.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardSession.h"
#include "Checks.h"
#include "DeviceAccess.h"
#include "Journal.h"
#include "Keeper.h"
#include "MqttBridge.h"
#include "Notifier.h"
#include "Options.h"
#include "ShareLine.h"

namespace {

// Exit codes, as dovrixctl's.
enum TExit { exDone = 0, exBoard = 1, exUsage = 2, exNoPort = 3 };

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The main thread wakes this often for the service watchdog, the first arming's deadline and,
// at the stop, the disarming's end.
constexpr auto Tick = 100ms;

TBoardPort PortOf(const TKeeperOptions& o) {
  TBoardPort p;
  if (!o.Device.empty()) {
    p.Device = o.Device;
  } else {
    p.Number = static_cast<uint8_t>(o.Port);
    p.Map = TPortMap(TPortMap::PortFolderOf(o.ConfigDir));
  }
  return p;
}

// What --help says of Linux: the board by a device path too, checks by /bin/sh, the network and
// the shared lines, SIGHUP.
const THelpParts LinuxHelp{
    .Usage = "",
    .Service = "",
    .Board = R"(  --port N              COMn as the Dovrix panel numbers it (default 1)
  --device PATH         a device path instead, e.g. /dev/serial/by-id/usb-...
  --config-dir DIR      the config folder whose ports/ pins COM numbers
                        (default $XDG_CONFIG_HOME/Dovrix or ~/.config/Dovrix)
)",
    .Checks = R"(Health checks (a shell command passes when it exits 0 in time):
  --check CMD           run with /bin/sh -c; may be given several times, run in turn
  --check-timeout S     seconds a check may take; one that overruns is killed (default 5)
)",
    .Network = R"(Network and other programs:
  --mqtt URL            publish the board to an MQTT broker and take relay and clock commands:
                        mqtt://HOST[:PORT] (default port 1883) or mqtts://HOST[:PORT] (8883)
  --mqtt-ca FILE        the certificate authority that signed an mqtts:// broker's certificate
  --mqtt-base TOPIC     the board's topics (default dovrix/<id>)
  --id ID               the board's id in topics and Home Assistant (default: its name, the
                        host's name and the COM number, e.g. dovrix-sim_pc1_com1; Russian
                        letters in Latin)
                        The broker's user and password are read from the config file only
                        (mqtt-user, mqtt-password), never from the command line; the
                        password may instead come from the systemd credential mqtt-password
  --share M             offer the board on a pseudo-terminal registered as COM M of the config
                        folder, for the panel and dovrixctl while dovrixd holds the board; may
                        be given several times
)",
    .DryRunOff = "MQTT and shared lines stay off",
    .ConfigFile = DefaultConfigFile,
    .Reread = "; SIGHUP reads it again",
    .Notes = "",
};

std::string Describe(const TKeeperOptions& o) {
  const TWatchdogSettings& w = o.Watchdog;
  std::string t = "period " + std::to_string(w.Period) + " s, relay " + std::to_string(w.Relay) +
                  ", " + (w.LoadOff ? "cuts the load" : "resets the computer") +
                  "; restarts every " + std::to_string(w.Interval.count()) + " ms; ";
  const size_t n = o.Checks.Commands.size();
  if (n == 0) return t + "no checks";
  return t + std::to_string(n) + (n == 1 ? " check" : " checks") + " every " +
         std::to_string(o.Checks.Interval.count()) + " s";
}

// The main thread's part: signals, the service watchdog, the first arming's deadline.
class TDaemon {
 public:
  TDaemon(std::vector<std::string> args, TKeeperOptions options)
      : FArgs(std::move(args)), FOpt(std::move(options)) {}

  int Run() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    // Blocked before any thread starts, so every thread inherits it and this one takes them.
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const TBoardPort where = PortOf(FOpt);
    std::string name = where.Name();
    if (where.Device.empty())
      if (auto dev = where.Map.DevicePath(where.Number)) name += " (" + *dev + ")";
    FLog.Write(TLevel::Notice, "dovrixd " DOVRIXD_VERSION " on " + name + ": " + Describe(FOpt));
    WarnIfPasswordExposed();

    if (FOpt.DryRun) return DryRun(where, signals);

    TSessionOptions so;
    // Published changes follow the board closely; without MQTT a poll a second does.
    so.PollInterval = FOpt.Mqtt.Url.empty() ? 1000ms : 200ms;
    so.KeepAlive = KeepAliveOf(FOpt.Watchdog, TKeepAlive::ArmNow);
    TKeeper keeper(FOpt.Watchdog, FOpt.Checks.Retries, where.Name(), so.ReopenInterval, FLog,
                   FNotifier);
    std::unique_ptr<TMqttBridge> bridge;
    if (!FOpt.Mqtt.Url.empty()) {
      bridge = std::make_unique<TMqttBridge>(FOpt.Mqtt, where.Name(), FLog, [&keeper] {
        const TWatchdogSettings w = keeper.Watchdog();
        return TKeeperView{w.LoadOff, !keeper.StoppedByCheck(), w.Relay, w.Period};
      });
      if (std::string why; !bridge->Usable(why)) {
        FLog.Write(TLevel::Error, "MQTT: " + why);
        return exUsage;
      }
    }
    std::vector<std::unique_ptr<TShareLine>> shares;
    for (int m : FOpt.Shares) {
      shares.push_back(
          std::make_unique<TShareLine>(m, TPortMap::PortFolderOf(FOpt.ConfigDir), FLog));
      if (std::string why; !shares.back()->Open(why)) {
        FLog.Write(TLevel::Error, "cannot share the board as COM" + std::to_string(m) + ": " + why);
        return exNoPort;
      }
    }
    TSessionCallbacks callbacks;
    callbacks.Note = [&keeper, b = bridge.get()](const TSessionNote& n) {
      keeper.Noted(n);
      if (b) b->Noted(n);
    };
    callbacks.Finished = [&keeper](const TCommandResult& r) { keeper.Finished(r); };
    callbacks.Polled = [&keeper, b = bridge.get()](const TPollSnapshot& s) {
      keeper.Polled(s);
      if (b) b->Polled(s);
    };
    TBoardSession session(where, std::move(callbacks), so);
    if (!session.Opened()) {
      FLog.Write(TLevel::Error,
                 OpenFailureText(where.Name(), session.DevicePath(), session.OpenErrno()));
      return exNoPort;
    }
    keeper.Attach(&session);
    if (bridge) bridge->Attach(&session);
    for (auto& share : shares)
      share->Attach(&session,
                    [&keeper](std::vector<uint8_t>& f) { return keeper.KeepWatchdogRelay(f); });
    std::optional<TCheckRunner> checks;
    checks.emplace([&keeper](const TCheckReport& r) { keeper.Checked(r); });
    checks->Set(FOpt.Checks, keeper.ReplaceChecks(FOpt.Checks));

    const auto deadline = Clock::now() + std::chrono::seconds(FOpt.Watchdog.Period);
    int code = exDone;
    for (bool stop = false; !stop;) {
      timespec wait{0, std::chrono::nanoseconds(Tick).count()};
      const int signal = ::sigtimedwait(&signals, nullptr, &wait);
      if (signal == SIGHUP) {
        Reload(keeper, *checks);
      } else if (signal == SIGTERM || signal == SIGINT) {
        FLog.Write(TLevel::Notice,
                   std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") + ": stopping");
        stop = true;
      }
      keeper.Tick();
      if (!stop && !keeper.EverArmed() && Clock::now() >= deadline) {
        FLog.Write(TLevel::Error, "the board did not confirm the arming within " +
                                      std::to_string(FOpt.Watchdog.Period) + " s");
        code = exBoard;
        stop = true;
      }
    }
    // Nothing more from the network or the shared lines; a pulse that runs ends now.
    for (auto& share : shares) share->Close();
    if (bridge) bridge->CloseCommands();
    checks.reset();
    code = Stop(session, keeper, signals, code);
    // The broker hears the watchdog as the board reports it after the disarming, then "offline".
    if (bridge && code == exDone && !FOpt.StayArmedOnStop) {
      const TCommandResult r = session.Call(cmdGetInfo);
      if (r.Ok()) bridge->Final(r.Data);
    }
    // The pulse's relay set back; the broker hears "offline".
    shares.clear();
    bridge.reset();
    return code;
  }

 private:
  // The broker's password belongs in a file only its owners read.
  void WarnIfPasswordExposed() {
    struct stat st {};
    if (FOpt.Mqtt.Password.empty() || FOpt.Mqtt.PasswordCredential ||
        ::stat(FOpt.ConfigFile.c_str(), &st) != 0 || !(st.st_mode & S_IROTH))
      return;
    FLog.Write(TLevel::Warning, FOpt.ConfigFile.string() +
                                    " holds the MQTT password and every user may read it: "
                                    "give it as the systemd credential mqtt-password instead");
  }

  // --dry-run: the board is opened and only read (its description, relays and inputs), nothing
  // is armed, restarted or switched; the checks run on their schedule through a keeper that has
  // no session to tell, and each round ends with what dovrixd would do now.
  int DryRun(const TBoardPort& where, const sigset_t& signals) {
    const TWatchdogSettings& w = FOpt.Watchdog;
    FLog.Write(TLevel::Notice,
               "dry run: the board is only read; no arming, restart or relay "
               "command goes out" +
                   std::string(FOpt.Mqtt.Url.empty() && FOpt.Shares.empty()
                                   ? ""
                                   : "; MQTT and shared lines stay off"));
    TKeeper keeper(w, FOpt.Checks.Retries, where.Name(), TSessionOptions().ReopenInterval, FLog,
                   FNotifier);
    TSessionCallbacks callbacks;
    callbacks.Note = [&keeper](const TSessionNote& n) { keeper.Noted(n); };
    callbacks.Polled = [&keeper](const TPollSnapshot& p) { keeper.Polled(p); };
    TSessionOptions so;  // no keep-alive: the session polls and sends nothing else
    TBoardSession session(where, std::move(callbacks), so);
    if (!session.Opened()) {
      FLog.Write(TLevel::Error,
                 OpenFailureText(where.Name(), session.DevicePath(), session.OpenErrno()));
      return exNoPort;
    }
    const size_t count = FOpt.Checks.Commands.size();
    const std::string acts = "the board would " +
                             std::string(w.LoadOff ? "cut the load" : "reset the computer") +
                             " within " + std::to_string(w.Period) + " s";
    std::optional<TCheckRunner> checks;
    checks.emplace([&](const TCheckReport& r) {
      keeper.Checked(r);
      if (r.Index + 1 != count) return;
      FLog.Write(TLevel::Notice,
                 keeper.StoppedByCheck()
                     ? "dry run: round done; dovrixd would stop the restarts: " + acts
                     : "dry run: round done; dovrixd would go on restarting the "
                       "watchdog (period " +
                           std::to_string(w.Period) + " s, relay " + std::to_string(w.Relay) + ")");
    });
    checks->Set(FOpt.Checks, keeper.ReplaceChecks(FOpt.Checks));
    if (count == 0)
      FLog.Write(TLevel::Notice,
                 "dry run: no checks; dovrixd would restart the watchdog for as long as it runs");
    FNotifier.Ready("dry run: reading the board, running the checks");
    for (;;) {
      timespec wait{0, std::chrono::nanoseconds(Tick).count()};
      const int signal = ::sigtimedwait(&signals, nullptr, &wait);
      if (signal == SIGTERM || signal == SIGINT) break;
      keeper.Tick();
    }
    checks.reset();
    FLog.Write(TLevel::Notice, "dry run: stopped; nothing was sent to the board but reads");
    return exDone;
  }

  // SIGHUP: the same command line over the file as it is now. Bad settings change nothing.
  void Reload(TKeeper& keeper, TCheckRunner& checks) {
    FNotifier.Reloading();
    const TOptionsResult r = ParseOptions(FArgs);
    if (r.What != TOptionsResult::Run) {
      FLog.Write(TLevel::Error, "SIGHUP: " + r.Error + "; the settings in use stay");
    } else if (r.Options.ConfigFile.empty()) {
      FLog.Write(TLevel::Notice, "SIGHUP: there is no config file to read again");
    } else {
      const TKeeperOptions& o = r.Options;
      FLog.Write(TLevel::Notice, "SIGHUP: read " + o.ConfigFile.string() + ": " + Describe(o));
      if (o.Port != FOpt.Port || o.Device != FOpt.Device || o.ConfigDir != FOpt.ConfigDir)
        FLog.Write(TLevel::Warning, "another port takes effect at the next start only");
      if (o.Mqtt != FOpt.Mqtt || o.Shares != FOpt.Shares)
        FLog.Write(TLevel::Warning,
                   "other MQTT or shared-line settings take effect at the next start only");
      keeper.Reconfigure(o.Watchdog);
      if (o.Checks != FOpt.Checks) checks.Set(o.Checks, keeper.ReplaceChecks(o.Checks));
      FOpt.Watchdog = o.Watchdog;
      FOpt.Checks = o.Checks;
      FOpt.StayArmedOnStop = o.StayArmedOnStop;
      FOpt.StopTimeout = o.StopTimeout;
    }
    FNotifier.Ready(keeper.Status());
  }

  // Ends the restarts and, unless told to stay armed, disarms the board: the session keeps the
  // watchdog disarmed, restarting it until the board confirms (or reports) that, for at most the
  // stop time-out. A slow or silent line thus never leaves the board counting down unfed.
  int Stop(TBoardSession& session, TKeeper& keeper, const sigset_t& signals, int code) {
    const TWatchdogSettings w = keeper.Watchdog();
    if (FOpt.StayArmedOnStop) {
      keeper.LetGo();
      const std::string text = "stopped; the watchdog stays armed and acts within " +
                               std::to_string(w.Period) + " s unless restarted";
      FNotifier.Stopping(text);
      FLog.Write(TLevel::Notice, text);
      return code;
    }
    if (keeper.NoWatchdog()) {
      FNotifier.Stopping("stopped");
      FLog.Write(TLevel::Notice, "stopped; the board has no watchdog to disarm");
      return code;
    }
    keeper.Disarm();
    const auto until = Clock::now() + FOpt.StopTimeout;
    while (!session.Converged()) {
      if (Clock::now() >= until) {
        FLog.Write(TLevel::Error, "the board did not confirm the disarming within " +
                                      std::to_string(FOpt.StopTimeout.count()) +
                                      " s: its watchdog may still be armed and act within " +
                                      std::to_string(w.Period) + " s");
        return exBoard;
      }
      // Further stop signals change nothing; the service watchdog still hears from us.
      timespec wait{0, std::chrono::nanoseconds(Tick).count()};
      ::sigtimedwait(&signals, nullptr, &wait);
      keeper.Tick();
    }
    FLog.Write(TLevel::Notice, "disarmed; stopped");
    return code;
  }

  const std::vector<std::string> FArgs;
  TKeeperOptions FOpt;
  TJournal FLog;
  TNotifier FNotifier;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  TOptionsResult parsed = ParseOptions(args);
  switch (parsed.What) {
    case TOptionsResult::Help:
      std::cout << OptionsHelp(LinuxHelp);
      return exDone;
    case TOptionsResult::Version:
      std::cout << "dovrixd " DOVRIXD_VERSION "\n";
      return exDone;
    case TOptionsResult::Usage:
      std::cerr << "dovrixd: " << parsed.Error << "\nTry 'dovrixd --help'.\n";
      return exUsage;
    case TOptionsResult::Run:
      break;
  }
  return TDaemon(std::move(args), std::move(parsed.Options)).Run();
}
