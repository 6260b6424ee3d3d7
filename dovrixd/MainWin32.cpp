// dovrixd on Windows: the headless watchdog keeper as a Windows service. Arms the board's watchdog
// at the start and keeps it fed through the board session while the health checks pass; stops
// feeding when one keeps failing, so the board acts. A service stop, the system's shutdown
// (pre-shutdown notification) or Ctrl+C in a console disarm it and end dovrixd; a service
// parameter change (`sc control dovrixd paramchange`) reads the settings file again.
// `dovrixd --install-service [options]` registers the service, `--remove-service` removes it.
// Its settings file is %ProgramData%\Dovrix\dovrixd.conf, its log dovrixd.log beside it; the
// service takes no settings file that others than SYSTEM and the Administrators may change, and
// `--secure-folders` (run by the installer) gives that folder its own access list, and with
// `--settings-template FILE` puts the Windows template there when there is no settings file. A
// settings file with a byte order mark (UTF-8 or UTF-16) is read through a UTF-8 copy.
// Exit codes as on Linux: 0 done, 1 the board did not confirm, 2 usage, 3 port not opened, 4 the
// board has no watchdog. The keeper's record is kept in %ProgramData%\Dovrix too.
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
#include "Journal.h"
#include "KeeperRecord.h"
#include "KeeperRun.h"
#include "Notifier.h"
#include "Options.h"
#include "OutsideText.h"
#include "ServiceWin32.h"
#include "SettingsCopyWin32.h"
#include "SettingsRightsWin32.h"
#include "StdStreams.h"
#include "WideText.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A log file larger than this at the start is kept as dovrixd.log.old and a new one begun.
constexpr uintmax_t LogKept = 1 << 20;

// What --help says of Windows: the service, checks by cmd.exe in a job object, and what is
// Linux-only.
const THelpParts WindowsHelp{
    .Usage = R"(       dovrixd --install-service [options]
       dovrixd --remove-service
       dovrixd --secure-folders [--settings-template FILE]
)",
    .Service = R"(Service:
  --install-service     register dovrixd as the service "dovrixd" (started with the system
                        and again 2 s after it ends with an error, run as LocalSystem) with
                        the options given after it; start it with `net start dovrixd`. Run
                        from an administrator's command prompt
  --remove-service      stop the service (which disarms the watchdog) and remove it
  --secure-folders      give %ProgramData%\Dovrix its access list (SYSTEM and Administrators
                        full control, Users read; nothing inherited), making it if missing.
                        The service refuses a settings file that anyone else may change, or
                        that lies in such a folder. --settings-template FILE then copies FILE
                        to dovrixd.conf there when there is none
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
    .StateDir = R"(%ProgramData%\Dovrix)",
    .Reread = "",
    .Notes =
        R"(MQTT (--mqtt and its options), the HTTP server (--http) and shared lines (--share) are
Linux-only for now.

)",
};

// The command line as UTF-8, without the program's name.
std::vector<std::string> Arguments() {
  // The wide command line is used because main's narrow arguments would be in the ANSI code page
  // and could lose characters of a path. The array is one block, freed with a single LocalFree; if
  // it is null, the result is an empty list.
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) args.push_back(Narrow(argv[i]));
  if (argv) ::LocalFree(argv);
  return args;
}

// %ProgramData%\Dovrix: the settings file and the service's log.
fs::path DataFolder() {
  // The shell allocates the string, and it has to be released whether the call succeeded or not;
  // CoTaskMemFree accepts null. The fixed path stands in when the folder cannot be asked for.
  wchar_t* path = nullptr;
  fs::path folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
    folder = fs::path(path) / "Dovrix";
  else
    folder = fs::path("C:\\ProgramData\\Dovrix");
  ::CoTaskMemFree(path);
  return folder;
}

// Going through u8string matters: a path built from a plain std::string would be read in the ANSI
// code page on Windows, and names outside it would come out wrong.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// What the Windows build leaves out, or nothing.
std::optional<std::string> LinuxOnly(const TKeeperOptions& o) {
  if (!o.Mqtt.Url.empty()) return "MQTT (--mqtt) is Linux-only for now";
  if (!o.Shares.empty()) return "shared lines (--share) are Linux-only for now";
  if (o.Http.Port != 0) return "the HTTP server (--http) is Linux-only for now";
  return std::nullopt;
}

// A settings file with a byte order mark (UTF-8 or UTF-16, as Notepad and PowerShell save it) is
// read through its UTF-8 copy; what the result says names the file itself.
TOptionsResult ParseWithMarks(const std::vector<std::string>& args, const fs::path& defaultConfig) {
  TOptionsResult r = ParseOptions(args, defaultConfig);
  const fs::path file = r.Options.ConfigFile;
  if (file.empty()) return r;
  TSettingsCopy copy;
  std::string why;
  if (!copy.Make(file, why)) {
    TOptionsResult refused;
    refused.Error = why;
    return refused;
  }
  if (copy.Path().empty()) return r;
  std::vector<std::string> throughCopy = args;
  throughCopy.push_back("--config=" + PathText(copy.Path()));
  r = ParseOptions(throughCopy, defaultConfig);
  r.Options.ConfigFile = file;
  const std::string copyName = copy.Path().string();
  for (size_t at; (at = r.Error.find(copyName)) != std::string::npos;)
    r.Error.replace(at, copyName.size(), file.string());
  return r;
}

TOptionsResult Parse(const std::vector<std::string>& args, const fs::path& defaultConfig) {
  TOptionsResult r = ParseWithMarks(args, defaultConfig);
  if (r.What == TOptionsResult::Run)
    if (auto why = LinuxOnly(r.Options)) {
      r.What = TOptionsResult::Usage;
      r.Error = *why;
    }
  return r;
}

// The service's log: dovrixd.log in the data folder, appended to; a missing folder is made with
// its access list. -1 when it cannot be opened.
int OpenLog(const fs::path& folder) {
  std::error_code ec;
  std::string why;
  if (!fs::exists(folder, ec) && !SecureDataFolder(folder, why)) fs::create_directories(folder, ec);
  const fs::path log = folder / "dovrixd.log";
  if (fs::file_size(log, ec) > LogKept && !ec) fs::rename(log, folder / "dovrixd.log.old", ec);
  return ::_wopen(log.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_TEXT, _S_IREAD | _S_IWRITE);
}

// Why the settings file may not give the keeper its commands, or nothing. The service (LocalSystem)
// takes none that another than SYSTEM, the Administrators or its own account may change; a keeper
// in a console, run by an administrator, none such from the data folder.
std::optional<std::string> RefusedSettings(const fs::path& file, bool service,
                                           const fs::path& defaultConfig) {
  if (file.empty()) return std::nullopt;
  if (service) return SettingsFileUnsafe(file, ProcessAccountSid());
  if (file == defaultConfig) return SettingsFileUnsafe(file);
  return std::nullopt;
}

// --config made absolute, since the service starts in the system folder.
std::vector<std::string> WithAbsoluteConfig(std::vector<std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::error_code ec;
    if (args[i] == "--config" && i + 1 < args.size())
      args[i + 1] = PathText(fs::absolute(PathOf(args[i + 1]), ec));
    else if (args[i].rfind("--config=", 0) == 0)
      args[i] = "--config=" + PathText(fs::absolute(PathOf(args[i].substr(9)), ec));
  }
  return args;
}

// The service's (or the console's) part: the requests of the service manager or of Ctrl+C, the
// settings file read again, around the keeper's run.
class TDaemon : public TKeeperRun::TSystem {
 public:
  TDaemon(std::vector<std::string> args, TKeeperOptions options, fs::path defaultConfig,
          TJournal& log)
      : FArgs(std::move(args)),
        FOpt(std::move(options)),
        FDefaultConfig(std::move(defaultConfig)),
        FLog(log) {}

  int Run(TServiceWin32& control) {
    FControl = &control;
    TBoardPort where;
    if (!FOpt.Device.empty())
      where.Device = FOpt.Device;
    else
      where.Number = static_cast<uint8_t>(FOpt.Port);
    if (!FOpt.DryRun) {
      FLog.Write(TLevel::Notice, "dovrixd " DOVRIXD_VERSION " on " + where.Name() + ": " +
                                     Describe(FOpt) +
                                     (control.AsService() ? "; as the service dovrixd" : ""));
      if (!FOpt.ConfigFile.empty())
        FLog.Write(TLevel::Notice, "settings from " + PathText(FOpt.ConfigFile));
    }
    // Made after those lines: it says what the keeper's record tells.
    TKeeperRun run(FOpt, where, 1000ms, FLog, FNotifier);
    if (FOpt.DryRun) return run.DryRun(*this);

    if (!run.Open()) return exNoPort;
    run.StartChecks();
    control.Running();
    const int code = run.Keep(*this);
    return run.Stop(*this, code);
  }

 private:
  // A stop (the service manager's, the system's shutdown, Ctrl+C in a console) or a parameter
  // change.
  TRequest Wait(std::chrono::milliseconds wait, std::string& why) override {
    switch (FControl->Wait(wait)) {
      case TServiceWin32::Reload:
        return Reload;
      case TServiceWin32::Stop:
        why = FControl->ShuttingDown() ? "the system shuts down"
              : FControl->AsService()  ? "service stop"
                                       : "stop asked for";
        return Stop;
      case TServiceWin32::None:
        break;
    }
    return None;
  }

  // A parameter change: the same command line over the file as it is now. Bad settings change
  // nothing.
  std::optional<TKeeperOptions> Reread(const TKeeperOptions& inForce) override {
    const TOptionsResult read = Parse(FArgs, FDefaultConfig);
    if (auto why =
            RefusedSettings(read.Options.ConfigFile, FControl->AsService(), FDefaultConfig)) {
      FLog.Write(TLevel::Error, "reload: " + *why + "; the settings in use stay");
      return std::nullopt;
    }
    std::optional<TKeeperOptions> o = TKeeperRun::ReadAgain(read, "reload", "settings file", FLog);
    if (o && (o->Port != inForce.Port || o->Device != inForce.Device))
      FLog.Write(TLevel::Warning, "another port takes effect at the next start only");
    return o;
  }

  // The service manager hears that the stop goes on.
  void Stopping() override { FControl->Stopping(); }

  const std::vector<std::string> FArgs;
  const TKeeperOptions FOpt;  // as started; the run keeps those in force
  const fs::path FDefaultConfig;
  TJournal& FLog;
  TNotifier FNotifier;
  TServiceWin32* FControl = nullptr;
};

// The settings template copied to the settings file when there is none, after the folder has its
// rights, so that the file takes them; a file that is there is left as it is.
int InstallTemplate(const fs::path& source, const fs::path& settings) {
  std::error_code ec;
  if (fs::exists(settings, ec)) {
    std::cout << PathText(settings) << " is there already and stays as it is.\n";
    return exDone;
  }
  if (!::CopyFileW(source.c_str(), settings.c_str(), TRUE)) {
    std::cerr << "dovrixd: cannot copy the settings template " << PathText(source) << " to "
              << PathText(settings) << " (error " << ::GetLastError() << ")\n";
    return exBoard;
  }
  std::cout << PathText(settings) << " written from " << PathText(source)
            << ": give it the port, period and relay before the service starts.\n";
  return exDone;
}

int Usage(const std::string& error) {
  std::cerr << "dovrixd: " << ShownText(error) << "\nTry 'dovrixd --help'.\n";
  return exUsage;
}

}  // namespace

int main() {
  OpenClosedStdStreams();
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
  if (!args.empty() && args.front() == "--secure-folders") {
    const bool withTemplate = args.size() == 3 && args[1] == "--settings-template";
    if (args.size() > 1 && !withTemplate)
      return Usage("--secure-folders takes only --settings-template FILE");
    std::string why;
    if (!SecureDataFolder(folder, why)) {
      std::cerr << "dovrixd: " << why << "\n";
      return exBoard;
    }
    std::cout << PathText(folder)
              << ": owned by the Administrators; SYSTEM and the Administrators may change it, "
                 "Users may read it.\n";
    if (withTemplate) return InstallTemplate(PathOf(args[2]), defaultConfig);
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
      // Before any other word on the file: a settings error in it may be someone else's doing.
      if (auto why = RefusedSettings(parsed.Options.ConfigFile, true, defaultConfig)) {
        log.Write(TLevel::Error, *why);
        return static_cast<int>(exUsage);
      }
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
    case TOptionsResult::LastReset:
      return ShowLastReset(parsed.Options.StateDir, parsed.Json, std::cout, std::cerr);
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
    if (std::string why; !SecureDataFolder(folder, why)) {
      std::cerr << "dovrixd: " << why << "\n";
      fs::create_directories(folder, ec);
    }
    std::cout << "The service dovrixd is installed: " << Describe(parsed.Options)
              << ".\nStart it with `net start dovrixd`; it logs to "
              << PathText(folder / "dovrixd.log") << ".\n";
    return exDone;
  }
  if (auto why = RefusedSettings(parsed.Options.ConfigFile, false, defaultConfig)) {
    std::cerr << "dovrixd: " << *why << "\n";
    return exUsage;
  }
  TJournal log(2);
  return TServiceWin32::RunConsole([&](TServiceWin32& control) {
    return TDaemon(args, parsed.Options, defaultConfig, log).Run(control);
  });
}
