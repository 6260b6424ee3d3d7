// TKeeperRun: one run of dovrixd's keeper as Linux and Windows both run it — the keeper, the board
// session that feeds the watchdog and the health checks that tell the keeper whether it may, wired
// together; the main thread's loop until a stop or the first arming's deadline; the stop that
// disarms the board; the dry run. How a stop or a reload is asked for, how the settings are read
// again and what the service is told at the stop come from the program (TSystem); MQTT and the
// shared lines are the Linux program's own, around the run.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "BoardSession.h"
#include "Checks.h"
#include "Journal.h"
#include "Keeper.h"
#include "KeeperRecord.h"
#include "Notifier.h"
#include "Options.h"

// dovrixd's exit codes, as dovrixctl's; exUnfit: the board cannot do what the settings ask (it
// reports no watchdog), which a start again would not change.
enum TExit { exDone = 0, exBoard = 1, exUsage = 2, exNoPort = 3, exUnfit = 4 };

class TKeeperRun {
 public:
  // The system dovrixd runs on, as the run's main thread meets it.
  class TSystem {
   public:
    enum TRequest { None, Reload, Stop };
    // Waits up to wait for a request from outside; for Stop, why names what asked ("SIGTERM").
    virtual TRequest Wait(std::chrono::milliseconds wait, std::string& why) = 0;
    // A reload: the settings read again (ReadAgain words the usual outcomes), what of them takes
    // effect only at the next start said in the log; nothing when those in force stay.
    virtual std::optional<TKeeperOptions> Reread(const TKeeperOptions& inForce) = 0;
    // Called on every tick while the stop waits for the board to confirm the disarming.
    virtual void Stopping() {}

   protected:
    ~TSystem() = default;
  };

  // poll: how often the session reads the board while it keeps the watchdog. A dry run (as the
  // options say) keeps nothing and polls at the session's own pace. Else the keeper's record is
  // read from the state folder and this run's saved at once: the session keeps a watchdog the
  // board reports armed so without arming it again, and starts not feeding it when a check had
  // stopped the restarts before the restart of dovrixd (see TKeeper::Begin).
  TKeeperRun(const TKeeperOptions& options, const TBoardPort& where, std::chrono::milliseconds poll,
             TJournal& log, TNotifier& notifier);
  // The record saved as of a run that ended with a stop (any end that reaches here, not a crash or
  // a kill).
  ~TKeeperRun();
  TKeeperRun(const TKeeperRun&) = delete;
  TKeeperRun& operator=(const TKeeperRun&) = delete;

  TKeeper& Keeper() { return FKeeper; }
  // The session, once Open succeeded.
  TBoardSession& Session() { return *FSession; }
  // The settings in force: those given, as reloads changed them.
  const TKeeperOptions& Options() const { return FOpt; }

  // Opens the board's session: its notes and polls go to the keeper and then to also's, its
  // results to the keeper, and the keeper tells it what to keep; in a dry run the keeper hears the
  // notes and polls only. False when the port did not open, said in the log; the session is
  // then closed again.
  bool Open(const TSessionCallbacks& also = {});
  // Starts the health checks, whose reports go to the keeper.
  void StartChecks();
  // The main thread's loop: waits on the system a tick at a time, reloads when asked, tells the
  // keeper the time and saves the keeper's record when it changed; ends at a stop (exDone), when
  // the board has not confirmed the first arming within the period (exBoard) or at once when it
  // reports no watchdog (exUnfit).
  int Keep(TSystem& system);
  // Ends the checks and, unless told to stay armed, disarms the board, restarting it until the
  // board confirms (or reports) that, for at most the stop time-out: a slow or silent line thus
  // never leaves the board counting down unfed. code: the exit code so far.
  int Stop(TSystem& system, int code);
  // --dry-run: the board is opened and only read (its description, relays and inputs), nothing
  // is armed, restarted or switched; the checks run on their schedule through a keeper that has
  // no session to tell, and each round ends with what dovrixd would do now. Until a stop; for
  // options that ask for a dry run only.
  int DryRun(TSystem& system);

  // What a reload read, said in the log under as ("SIGHUP"; file: how it names the settings
  // file): why the settings in use stay (they are wrong, or there is no file to read again), or
  // the file read and its settings. Those settings, or nothing.
  static std::optional<TKeeperOptions> ReadAgain(const TOptionsResult& read, const std::string& as,
                                                 const std::string& file, TJournal& log);

 private:
  void Reload(TSystem& system);
  // Writes the record; a failure is logged once until a write works again.
  void Save(const TKeeperRecord& r);

  TKeeperOptions FOpt;
  const TBoardPort FWhere;
  TSessionOptions FSessionOptions;
  TJournal& FLog;
  TNotifier& FNotifier;
  TKeeper FKeeper;
  std::unique_ptr<TBoardSession> FSession;
  std::optional<TCheckRunner> FChecks;
  std::filesystem::path FStateDir;  // empty in a dry run: no record
  bool FSaveFailed = false;
};
