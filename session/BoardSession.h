// TBoardSession: one board's link, owned by a thread of its own. It opens the port, polls the
// board, runs the commands it is given in order, keeps the board's watchdog fed, and after a
// hang-up opens the same port again. Callers hand it requests as values and get results back as
// values through callbacks; they never wait on the line themselves (Call is for programs without
// an event loop). Standard library and POSIX only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandSet.h"
#include "Description.h"
#include "PortNames.h"

// Where the board is: a COM number, resolved anew through the port map at every open, or a
// device path.
struct TBoardPort {
  uint8_t Number = 0;
  TPortMap Map;
  std::string Device;  // not empty: this device, whatever the number
  std::string Name() const;
};

enum class TCommandStatus {
  Done,          // the board confirmed; Data holds the answer's data bytes
  NotConfirmed,  // no answer, a rejected answer, or the line went away meanwhile
  Malformed,     // a framed answer with a pair that is not hexadecimal; Error says which
  NoBoard,       // not sent: the port is not open
};

struct TCommandResult {
  uint64_t Id = 0;
  uint8_t Cmd = 0;
  TCommandStatus Status = TCommandStatus::NoBoard;
  std::vector<uint8_t> Data;
  std::string Error;
  bool Ok() const { return Status == TCommandStatus::Done; }
};

// One poll: the description (command 3), then the relays (4) and, when the board has inputs, the
// inputs (2). A step that fails leaves its part empty; a malformed answer ends the poll there.
struct TPollSnapshot {
  bool LineOpen = false;
  bool Answered = false;  // the description was accepted; Info is valid
  TBoardInfo Info;
  std::optional<TRelayStates> Relays;
  std::optional<TInputStates> Inputs;
  std::string Malformed;        // not empty: the malformed answer's text that ended the poll
  uint64_t CommandsBefore = 0;  // how many commands had finished when this poll began
};

// What the session keeps of the board's watchdog: armed with a period, relay and mode, kept
// disarmed, or nothing. The session compares it with the watchdog record of every description it
// reads (at least once a WatchInterval while it keeps something) and acts on the difference, never
// on the memory of its last command: a board that reports its watchdog otherwise than kept is
// armed (or disarmed) again.
struct TKeepAlive {
  enum TStart {
    ArmNow,       // arm now, and again before every poll until the board confirms it
    KeepIfArmed,  // restart at once; arm only if the board reports its watchdog otherwise
    FeedIfArmed,  // restart a watchdog the board reports armed so; any other: let go, send nothing
  };
  bool On = false;
  uint16_t Period = 0;  // 0: keep the watchdog disarmed; restarts go on until the board says so
  uint8_t Relay = 0;
  bool LoadOff = false;  // arm with command 92 (cut the load) instead of 90 (reset the PC)
  TStart Start = ArmNow;
  std::chrono::milliseconds Interval{300};
};

enum class TSessionEvent {
  LineGone,           // the line hung up (or kept failing); the port is closed and reopened
  LineBack,           // the port opened again; Text: the device behind it now
  ArmConfirmed,       // the board confirmed the arming, or reports the watchdog armed so
  ArmFailed,          // the first failed arming of a run; Text: a malformed answer's text
  RestartsFailing,    // a restart was not confirmed after confirmed ones
  RestartsConfirmed,  // a restart was confirmed again
  WatchdogDrifted,    // the board reports its watchdog otherwise than kept (Text: how); it is
                      // armed (or disarmed) again from what the session keeps
  DisarmConfirmed,    // the board confirmed the disarming, or reports the watchdog disarmed
  LetGo,              // FeedIfArmed: the board's watchdog is not the one kept (Text: how); nothing
                      // is kept from now on
};

struct TSessionNote {
  TSessionEvent Event;
  std::string Text;
  std::chrono::system_clock::time_point At;
};

// Called on the session's thread: keep them short and never call back into Call() from them.
struct TSessionCallbacks {
  std::function<void(const TPollSnapshot&)> Polled;
  std::function<void(const TCommandResult&)> Finished;
  std::function<void(const TSessionNote&)> Note;
};

struct TSessionOptions {
  std::chrono::milliseconds PollInterval{100};  // 0: no polling
  std::chrono::milliseconds ReopenInterval{500};
  // Answers to restarts are four characters: they get less time than others, so that a line
  // that never completes an answer still leaves room for a poll between two restarts.
  std::chrono::milliseconds RestartAnswerBound{250};
  // While the session keeps the watchdog, a description is read at least this often (polls
  // count), so a board that fell back to disarmed is armed again.
  std::chrono::milliseconds WatchInterval{1000};
  // After a request without a clean answer, the line is drained until it has been quiet for the
  // per-byte time-out, for at most this long, so a late answer is not taken for the next one's.
  std::chrono::milliseconds DrainBound{500};
  // A line on which no exchange has succeeded for this long is closed and opened again: every
  // ReopenInterval while the system reports errors on it, at most every SilentReopenInterval while
  // it is merely silent (closing drops DTR and RTS, which some boards take as a disconnect).
  std::chrono::milliseconds DeadLineAfter{2000};
  std::chrono::milliseconds SilentReopenInterval{5000};
  // Keep-alive from the start: an arming goes out before the first poll.
  TKeepAlive KeepAlive;
  // Whether restarts go out from the start (SetFeeding).
  bool Feeding = true;
  // A port that does not open at first is tried again every ReopenInterval, as after a hang-up,
  // and LineBack tells when it opens (a board plugged in later is found). Off: it is not tried
  // again.
  bool RetryFirstOpen = false;
};

class TBoardSession {
 public:
  // Opens the port on the caller's thread (an open never waits on the board) and starts the
  // session's thread. The first poll goes out at once.
  TBoardSession(TBoardPort port, TSessionCallbacks callbacks, TSessionOptions options = {});
  // Stops at once: a wait on the line is cut short, the port is closed. No callback runs after.
  ~TBoardSession();
  TBoardSession(const TBoardSession&) = delete;
  TBoardSession& operator=(const TBoardSession&) = delete;

  // The first open: whether it worked, the device tried and the system's reason. A port that did
  // not open at first is tried again only with RetryFirstOpen; one that hangs up later is.
  bool Opened() const;
  const std::string& DevicePath() const;
  int OpenErrno() const;

  // Queues a command behind those given before; its result comes through Finished. Returns its id
  // (1, 2, … in the order given).
  uint64_t Submit(uint8_t cmd, std::vector<uint8_t> data = {});
  // Submits and waits for the result. Not from a thread that must stay responsive.
  TCommandResult Call(uint8_t cmd, std::vector<uint8_t> data = {});

  // What to keep of the watchdog (On false: nothing). Restarts stop at once when it is off.
  void SetKeepAlive(const TKeepAlive& k);
  // Whether restarts go out for what is kept (default yes). Off, the session still keeps the
  // watchdog armed as it is told: a health check that fails stops the restarts, yet a board that
  // lost power meanwhile is armed again, so that it acts.
  void SetFeeding(bool on);
  // Restarts are going out: keep-alive on, feeding, and the arming confirmed (or not needed).
  bool KeepingAlive() const;
  // The board confirmed, or last reported, the watchdog as it is kept.
  bool Converged() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
