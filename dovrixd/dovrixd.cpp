// dovrixd: the headless watchdog keeper. Arms the board's watchdog at the start and keeps it fed
// through the board session while the health checks pass; stops feeding when one keeps failing,
// so the board acts. SIGTERM/SIGINT disarm and end it, SIGHUP reads the config file again.
// Exit codes as dovrixctl's: 0 done, 1 the board did not confirm, 2 usage, 3 port not opened; 4
// the board has no watchdog. `dovrixd --last-reset` prints the keeper's record.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BoardSession.h"
#include "HttpServer.h"
#include "Journal.h"
#include "KeeperRecord.h"
#include "KeeperRun.h"
#include "MqttBridge.h"
#include "Notifier.h"
#include "Options.h"
#include "OutsideText.h"
#include "ShareLine.h"
#include "StdStreams.h"

namespace {

using namespace std::chrono_literals;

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
                        (default: the system's store)
  --mqtt-cert FILE, --mqtt-key FILE
                        a client certificate and its key for an mqtts:// broker
  --mqtt-client-id ID   the client id the broker sees (default: one made up)
  --discovery-prefix P  Home Assistant's discovery prefix (default homeassistant)
  --discovery on|off    publish Home Assistant's discovery entries (default on)
  --mqtt-base TOPIC     the board's topics (default dovrix/<id>)
  --id ID               the board's id in topics and Home Assistant: a-z, A-Z, 0-9, _ and -
                        (default: its name, the host's name and the COM number, e.g.
                        dovrix-sim_pc1_com1; Russian letters in Latin)
                        The broker's user and password are read from the config file only
                        (mqtt-user, mqtt-password), never from the command line; the
                        password may instead come from the systemd credential mqtt-password
  --http [ADDR:]PORT    serve a page, a JSON API with live events and Prometheus metrics;
                        a bare port listens on 127.0.0.1. Changes need the token
                        (http-token in the config file or the systemd credential
                        http-token, sent as Authorization: Bearer); on an address other
                        than loopback every request but the page does, and there is no
                        start without one. Linux only: the Windows service does not serve it
  --http-cert FILE, --http-key FILE
                        serve HTTPS with this certificate and key (PEM)
  --share M             offer the board on a pseudo-terminal registered as COM M of the config
                        folder, for the panel and dovrixctl while dovrixd holds the board; may
                        be given several times
)",
    .DryRunOff = "MQTT and shared lines stay off",
    .ConfigFile = DefaultConfigFile,
    .StateDir =
        "$STATE_DIRECTORY (systemd's StateDirectory=), else\n"
        "                        /var/lib/dovrix for root, $XDG_STATE_HOME/dovrix or\n"
        "                        ~/.local/state/dovrix for others",
    .Reread = "; SIGHUP reads it again",
    .Notes = "",
};

// The main thread's part: signals, the MQTT bridge and the shared lines around the keeper's run.
class TDaemon : public TKeeperRun::TSystem {
 public:
  TDaemon(std::vector<std::string> args, TKeeperOptions options)
      : FArgs(std::move(args)), FOpt(std::move(options)) {}

  int Run() {
    sigemptyset(&FSignals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&FSignals, s);
    // Blocked in main already, before any thread started; this thread waits for them.
    ::pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const TBoardPort where = PortOf(FOpt);
    std::string name = where.Name();
    if (where.Device.empty())
      if (auto dev = where.Map.DevicePath(where.Number)) name += " (" + *dev + ")";
    FLog.Write(TLevel::Notice, "dovrixd " DOVRIXD_VERSION " on " + name + ": " + Describe(FOpt));
    WarnIfPasswordExposed();

    // Published changes follow the board closely; without MQTT a poll a second does.
    const bool network = !FOpt.Mqtt.Url.empty() || FOpt.Http.Port != 0;
    TKeeperRun run(FOpt, where, network ? 200ms : 1000ms, FLog, FNotifier);
    if (FOpt.DryRun) return run.DryRun(*this);

    TKeeper& keeper = run.Keeper();
    std::unique_ptr<TMqttBridge> bridge;
    if (!FOpt.Mqtt.Url.empty()) {
      bridge = std::make_unique<TMqttBridge>(FOpt, where.Name(), FLog, [&keeper] {
        const TKeeperSnapshot k = keeper.Snapshot();
        return TKeeperView{k.Watchdog.LoadOff, k.StoppedBy.empty(),
                           k.Watchdog.Relay,   k.Watchdog.Period,
                           k.Resets,           k.LastReset};
      });
      if (std::string why; !bridge->Usable(why)) {
        FLog.Write(TLevel::Error, "MQTT: " + why);
        return exUsage;
      }
    }
    std::unique_ptr<THttpServer> http;
    if (FOpt.Http.Port != 0) {
      http = std::make_unique<THttpServer>(FOpt.Http, FOpt.Names, FLog,
                                           [&keeper] { return keeper.Snapshot(); });
      if (std::string why; !http->Start(why)) {
        FLog.Write(TLevel::Error, "HTTP: " + why);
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
    // The session hands the bridge its notes and polls from its own thread until it ends, after
    // the bridge: they pass through a gate that is shut before the bridge goes.
    struct TGate {
      std::mutex Mutex;
      TMqttBridge* Bridge = nullptr;
      THttpServer* Http = nullptr;
    };
    auto gate = std::make_shared<TGate>();
    gate->Bridge = bridge.get();
    gate->Http = http.get();
    TSessionCallbacks toBridge;
    if (bridge || http) {
      toBridge.Note = [gate](const TSessionNote& n) {
        std::lock_guard lock(gate->Mutex);
        if (gate->Bridge) gate->Bridge->Noted(n);
        if (gate->Http) gate->Http->Noted(n);
      };
      toBridge.Polled = [gate](const TPollSnapshot& s) {
        std::lock_guard lock(gate->Mutex);
        if (gate->Bridge) gate->Bridge->Polled(s);
        if (gate->Http) gate->Http->Polled(s);
      };
    }
    if (!run.Open(toBridge)) return exNoPort;
    TBoardSession& session = run.Session();
    if (bridge) bridge->Attach(&session);
    if (http) http->Attach(&session);
    for (auto& share : shares)
      share->Attach(
          &session, [&keeper](std::vector<uint8_t>& f) { return keeper.KeepWatchdogRelay(f); },
          [&keeper] { return keeper.CheckStop(); });
    run.StartChecks();

    int code = run.Keep(*this);
    // Nothing more from the network or the shared lines; a pulse that runs ends now.
    for (auto& share : shares) share->Close();
    if (bridge) bridge->CloseCommands();
    if (http) http->CloseCommands();
    code = run.Stop(*this, code);
    // The broker hears the watchdog as the board reports it after the disarming, then "offline".
    if (bridge && code == exDone && !run.Options().StayArmedOnStop) {
      const TCommandResult r = session.Call(cmdGetInfo);
      if (r.Ok()) bridge->Final(r.Data);
    }
    // The pulse's relay set back; the broker hears "offline".
    shares.clear();
    {
      std::lock_guard lock(gate->Mutex);
      gate->Bridge = nullptr;
      gate->Http = nullptr;
    }
    bridge.reset();
    http.reset();
    return code;
  }

 private:
  // SIGTERM and SIGINT stop dovrixd, SIGHUP reloads it.
  TRequest Wait(std::chrono::milliseconds wait, std::string& why) override {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec t{s.count(), std::chrono::nanoseconds(wait - s).count()};
    switch (::sigtimedwait(&FSignals, nullptr, &t)) {
      case SIGHUP:
        return Reload;
      case SIGTERM:
        why = "SIGTERM";
        return Stop;
      case SIGINT:
        why = "SIGINT";
        return Stop;
      default:
        return None;
    }
  }

  // SIGHUP: the same command line over the file as it is now. Bad settings change nothing.
  std::optional<TKeeperOptions> Reread(const TKeeperOptions& inForce) override {
    std::optional<TKeeperOptions> o =
        TKeeperRun::ReadAgain(ParseOptions(FArgs), "SIGHUP", "config file", FLog);
    if (!o) return o;
    if (o->Port != inForce.Port || o->Device != inForce.Device || o->ConfigDir != inForce.ConfigDir)
      FLog.Write(TLevel::Warning, "another port takes effect at the next start only");
    if (o->Mqtt != inForce.Mqtt || o->Shares != inForce.Shares || o->Http != inForce.Http ||
        o->Names != inForce.Names)
      FLog.Write(TLevel::Warning,
                 "other MQTT, HTTP or shared-line settings take effect at the next start only");
    return o;
  }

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

  const std::vector<std::string> FArgs;
  const TKeeperOptions FOpt;  // as started; the run keeps those in force
  sigset_t FSignals{};
  TJournal FLog;
  TNotifier FNotifier;
};

}  // namespace

int main(int argc, char** argv) {
  // Without them the first pipe or port opened would take their numbers, and the log with them.
  OpenClosedStdStreams();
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
      std::cerr << "dovrixd: " << ShownText(parsed.Error) << "\nTry 'dovrixd --help'.\n";
      return exUsage;
    case TOptionsResult::LastReset:
      return ShowLastReset(parsed.Options.StateDir, parsed.Json, std::cout, std::cerr);
    case TOptionsResult::Run:
      break;
  }
  // The stop and reload signals are blocked before any thread starts (the log's writer is the
  // first), so every thread inherits the mask and only the main thread takes them: one that took
  // a SIGHUP by its default action would end dovrixd.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return TDaemon(std::move(args), std::move(parsed.Options)).Run();
}
