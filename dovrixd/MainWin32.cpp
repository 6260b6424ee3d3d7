// dovrixd on Windows: the headless watchdog keeper as a Windows service. Arms the board's watchdog
// at the start and keeps it fed through the board session while the health checks pass; stops
// feeding when one keeps failing, so the board acts. A service stop, the system's shutdown
// (pre-shutdown notification) or Ctrl+C in a console disarm it and end dovrixd; a service
// parameter change (`sc control dovrixd paramchange`) reads the settings file again.
// `dovrixd --install-service [options]` registers the service, `--remove-service` removes it.
// Its settings file is %ProgramData%\Dovrix\dovrixd.conf, its log dovrixd.log beside it.
// Exit codes as on Linux: 0 done, 1 the board did not confirm, 2 usage, 3 port not opened.
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <sys/stat.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "BoardSession.h"
#include "Checks.h"
#include "DeviceAccess.h"
#include "Journal.h"
#include "Keeper.h"
#include "Notifier.h"
#include "Options.h"
#include "ServiceWin32.h"
#include "WideText.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum TExit { exDone = 0, exBoard = 1, exUsage = 2, exNoPort = 3 };
using Clock = std::chrono::steady_clock;

// The loop wakes this often for the first arming's deadline, the service manager and, at the
// stop, the disarming's end.
constexpr auto Tick = 100ms;
// A log file larger than this at the start is kept as dovrixd.log.old and a new one begun.
constexpr uintmax_t LogKept = 1 << 20;

// What --help says of Windows: the service, checks by cmd.exe in a job object, and what is
// Linux-only.
const THelpParts WindowsHelp{
    .Usage = R"(       dovrixd --install-service [options]
       dovrixd --remove-service
)",
    .Service = R"(Service:
  --install-service     register dovrixd as the service "dovrixd" (started with the system
                        and again 2 s after it ends with an error, run as LocalSystem) with
                        the options given after it; start it with `net start dovrixd`. Run
                        from an administrator's command prompt
  --remove-service      stop the service (which disarms the watchdog) and remove it
                        A service stop and the system's shutdown disarm the watchdog unless
                        --stay-armed-on-stop; `sc control dovrixd paramchange` reads the
                        settings file again. The service logs to dovrixd.log beside the
                        settings file; run by hand, dovrixd logs to the console and Ctrl+C
                        stops it.
)",
    .Board = "  --port N              COMn (default 1)\n",
    .Checks = R"(Health checks (a command passes when it exits 0 in time):
  --check CMD           run with cmd.exe /d /c; may be given several times, run in turn
  --check-timeout S     seconds a check may take; one that overruns is killed with every
                        process it started (default 5)
)",
    .Network = "",
    .DryRunOff = "in a console only, not as the service",
    .ConfigFile = R"(%ProgramData%\Dovrix\dovrixd.conf)",
    .Reread = "",
    .Notes = R"(MQTT (--mqtt and its options) and shared lines (--share) are Linux-only for now.

)",
};

// The command line as UTF-8, without the program's name.
std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) args.push_back(Narrow(argv[i]));
  if (argv) ::LocalFree(argv);
  return args;
}

// %ProgramData%\Dovrix: the settings file and the service's log.
fs::path DataFolder() {
  wchar_t* path = nullptr;
  fs::path folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
    folder = fs::path(path) / "Dovrix";
  else
    folder = fs::path("C:\\ProgramData\\Dovrix");
  ::CoTaskMemFree(path);
  return folder;
}

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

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

// What the Windows build leaves out, or nothing.
std::optional<std::string> LinuxOnly(const TKeeperOptions& o) {
  if (!o.Mqtt.Url.empty()) return "MQTT (--mqtt) is Linux-only for now";
  if (!o.Shares.empty()) return "shared lines (--share) are Linux-only for now";
  return std::nullopt;
}

TOptionsResult Parse(const std::vector<std::string>& args, const fs::path& defaultConfig) {
  TOptionsResult r = ParseOptions(args, defaultConfig);
  if (r.What == TOptionsResult::Run)
    if (auto why = LinuxOnly(r.Options)) {
      r.What = TOptionsResult::Usage;
      r.Error = *why;
    }
  return r;
}

// The service's log: dovrixd.log in the data folder, appended to. -1 when it cannot be opened.
int OpenLog(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path log = folder / "dovrixd.log";
  if (fs::file_size(log, ec) > LogKept && !ec) fs::rename(log, folder / "dovrixd.log.old", ec);
  return ::_wopen(log.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_TEXT, _S_IREAD | _S_IWRITE);
}

// --config made absolute, since the service starts in the system folder.
std::vector<std::string> WithAbsoluteConfig(std::vector<std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::error_code ec;
    if (args[i] == "--config" && i + 1 < args.size())
      args[i + 1] = Utf8(fs::absolute(PathOf(args[i + 1]), ec));
    else if (args[i].rfind("--config=", 0) == 0)
      args[i] = "--config=" + Utf8(fs::absolute(PathOf(args[i].substr(9)), ec));
  }
  return args;
}

class TDaemon {
 public:
  TDaemon(std::vector<std::string> args, TKeeperOptions options, fs::path defaultConfig,
          TJournal& log)
      : FArgs(std::move(args)),
        FOpt(std::move(options)),
        FDefaultConfig(std::move(defaultConfig)),
        FLog(log) {}

  int Run(TServiceWin32& control) {
    TBoardPort where;
    if (!FOpt.Device.empty())
      where.Device = FOpt.Device;
    else
      where.Number = static_cast<uint8_t>(FOpt.Port);
    if (FOpt.DryRun) return DryRun(where, control);
    FLog.Write(TLevel::Notice, "dovrixd " DOVRIXD_VERSION " on " + where.Name() + ": " +
                                   Describe(FOpt) +
                                   (control.AsService() ? "; as the service dovrixd" : ""));
    if (!FOpt.ConfigFile.empty())
      FLog.Write(TLevel::Notice, "settings from " + Utf8(FOpt.ConfigFile));

    TSessionOptions so;
    so.PollInterval = 1000ms;
    so.KeepAlive = KeepAliveOf(FOpt.Watchdog, TKeepAlive::ArmNow);
    TKeeper keeper(FOpt.Watchdog, FOpt.Checks.Retries, where.Name(), so.ReopenInterval, FLog,
                   FNotifier);
    TSessionCallbacks callbacks;
    callbacks.Note = [&keeper](const TSessionNote& n) { keeper.Noted(n); };
    callbacks.Finished = [&keeper](const TCommandResult& r) { keeper.Finished(r); };
    callbacks.Polled = [&keeper](const TPollSnapshot& s) { keeper.Polled(s); };
    TBoardSession session(where, std::move(callbacks), so);
    if (!session.Opened()) {
      FLog.Write(TLevel::Error,
                 OpenFailureText(where.Name(), session.DevicePath(), session.OpenErrno()));
      return exNoPort;
    }
    keeper.Attach(&session);
    std::optional<TCheckRunner> checks;
    checks.emplace([&keeper](const TCheckReport& r) { keeper.Checked(r); });
    checks->Set(FOpt.Checks, keeper.ReplaceChecks(FOpt.Checks));
    control.Running();

    const auto deadline = Clock::now() + std::chrono::seconds(FOpt.Watchdog.Period);
    int code = exDone;
    for (bool stop = false; !stop;) {
      const TServiceWin32::TRequest request = control.Wait(Tick);
      if (request == TServiceWin32::Reload) {
        Reload(keeper, *checks);
      } else if (request == TServiceWin32::Stop) {
        FLog.Write(TLevel::Notice, std::string(control.ShuttingDown() ? "the system shuts down"
                                               : control.AsService()  ? "service stop"
                                                                      : "stop asked for") +
                                       ": stopping");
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
    checks.reset();
    return Stop(session, keeper, control, code);
  }

 private:
  // --dry-run: the board is opened and only read (its description, relays and inputs), nothing
  // is armed, restarted or switched; the checks run on their schedule through a keeper that has
  // no session to tell, and each round ends with what dovrixd would do now.
  int DryRun(const TBoardPort& where, TServiceWin32& control) {
    const TWatchdogSettings& w = FOpt.Watchdog;
    FLog.Write(TLevel::Notice,
               "dry run: the board is only read; no arming, restart or relay command goes out");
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
                     : "dry run: round done; dovrixd would go on restarting the watchdog (period " +
                           std::to_string(w.Period) + " s, relay " + std::to_string(w.Relay) + ")");
    });
    checks->Set(FOpt.Checks, keeper.ReplaceChecks(FOpt.Checks));
    if (count == 0)
      FLog.Write(TLevel::Notice,
                 "dry run: no checks; dovrixd would restart the watchdog for as long as it runs");
    while (control.Wait(Tick) != TServiceWin32::Stop) keeper.Tick();
    checks.reset();
    FLog.Write(TLevel::Notice, "dry run: stopped; nothing was sent to the board but reads");
    return exDone;
  }

  // A parameter change: the same command line over the file as it is now. Bad settings change
  // nothing.
  void Reload(TKeeper& keeper, TCheckRunner& checks) {
    const TOptionsResult r = Parse(FArgs, FDefaultConfig);
    if (r.What != TOptionsResult::Run) {
      FLog.Write(TLevel::Error, "reload: " + r.Error + "; the settings in use stay");
      return;
    }
    if (r.Options.ConfigFile.empty()) {
      FLog.Write(TLevel::Notice, "reload: there is no settings file to read again");
      return;
    }
    const TKeeperOptions& o = r.Options;
    FLog.Write(TLevel::Notice, "reload: read " + Utf8(o.ConfigFile) + ": " + Describe(o));
    if (o.Port != FOpt.Port || o.Device != FOpt.Device)
      FLog.Write(TLevel::Warning, "another port takes effect at the next start only");
    keeper.Reconfigure(o.Watchdog);
    if (o.Checks != FOpt.Checks) checks.Set(o.Checks, keeper.ReplaceChecks(o.Checks));
    FOpt.Watchdog = o.Watchdog;
    FOpt.Checks = o.Checks;
    FOpt.StayArmedOnStop = o.StayArmedOnStop;
    FOpt.StopTimeout = o.StopTimeout;
  }

  // Ends the restarts and, unless told to stay armed, disarms the board, restarting it until
  // the board confirms (or reports) that, for at most the stop time-out; the service manager
  // hears of the progress meanwhile.
  int Stop(TBoardSession& session, TKeeper& keeper, TServiceWin32& control, int code) {
    const TWatchdogSettings w = keeper.Watchdog();
    if (FOpt.StayArmedOnStop) {
      keeper.LetGo();
      FLog.Write(TLevel::Notice, "stopped; the watchdog stays armed and acts within " +
                                     std::to_string(w.Period) + " s unless restarted");
      return code;
    }
    if (keeper.NoWatchdog()) {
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
      control.Stopping();
      control.Wait(Tick);  // further stops change nothing
      keeper.Tick();
    }
    FLog.Write(TLevel::Notice, "disarmed; stopped");
    return code;
  }

  const std::vector<std::string> FArgs;
  TKeeperOptions FOpt;
  const fs::path FDefaultConfig;
  TJournal& FLog;
  TNotifier FNotifier;
};

int Usage(const std::string& error) {
  std::cerr << "dovrixd: " << error << "\nTry 'dovrixd --help'.\n";
  return exUsage;
}

}  // namespace

int main() {
  std::vector<std::string> args = Arguments();
  const fs::path folder = DataFolder();
  const fs::path defaultConfig = folder / "dovrixd.conf";

  const bool service = !args.empty() && args.front() == "--service";
  if (service) args.erase(args.begin());
  if (!args.empty() && args.front() == "--remove-service") {
    if (args.size() > 1) return Usage("--remove-service takes no options");
    std::string why;
    if (!TServiceWin32::Remove(std::chrono::seconds(3600 + 30), why)) {
      std::cerr << "dovrixd: " << why << "\n";
      return exBoard;
    }
    std::cout << "The service dovrixd is stopped and removed.\n";
    return exDone;
  }
  const bool install = !args.empty() && args.front() == "--install-service";
  if (install) args.erase(args.begin());

  const TOptionsResult parsed = Parse(args, defaultConfig);
  if (service) {
    // Started by the service manager: everything goes to the log, a bad setting too.
    const int fd = OpenLog(folder);
    TJournal log(fd >= 0 ? fd : 2);
    TServiceWin32::TBody body = [&](TServiceWin32& control) {
      if (parsed.What != TOptionsResult::Run) {
        log.Write(TLevel::Error, parsed.What == TOptionsResult::Usage
                                     ? parsed.Error
                                     : "--service takes the keeper's options only");
        return static_cast<int>(exUsage);
      }
      return TDaemon(args, parsed.Options, defaultConfig, log).Run(control);
    };
    int code = exDone;
    std::string why;
    if (!TServiceWin32::RunService(body, code, why)) {
      std::cerr << "dovrixd: --service is for the service control manager (" << why
                << "); run dovrixd without it in a console\n";
      return exUsage;
    }
    return code;
  }

  switch (parsed.What) {
    case TOptionsResult::Help:
      std::cout << OptionsHelp(WindowsHelp);
      return exDone;
    case TOptionsResult::Version:
      std::cout << "dovrixd " DOVRIXD_VERSION "\n";
      return exDone;
    case TOptionsResult::Usage:
      return Usage(parsed.Error);
    case TOptionsResult::Run:
      break;
  }
  if (install) {
    if (parsed.Options.DryRun)
      return Usage("--dry-run is for a run in a console, not for the service");
    std::string why;
    if (!TServiceWin32::Install(WithAbsoluteConfig(args), parsed.Options.StopTimeout, why)) {
      std::cerr << "dovrixd: " << why << "\n";
      return exBoard;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::cout << "The service dovrixd is installed: " << Describe(parsed.Options)
              << ".\nStart it with `net start dovrixd`; it logs to " << Utf8(folder / "dovrixd.log")
              << ".\n";
    return exDone;
  }
  TJournal log(2);
  return TServiceWin32::RunConsole([&](TServiceWin32& control) {
    return TDaemon(args, parsed.Options, defaultConfig, log).Run(control);
  });
}
