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
#include "KeepCore.h"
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
  Malformed,     // a framed answer with a pair that is not hexadecimal, or of a length its
                 // command does not give; Error says which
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
  // Not empty: the text of the answer with a pair that is not hexadecimal that ended the poll. An
  // answer of the wrong length leaves its part empty and says nothing here.
  std::string Malformed;
  uint64_t CommandsBefore = 0;  // how many commands had finished when this poll began
  // Restarts went out as the poll ended (keep-alive on, fed, its arming confirmed or not needed):
  // read with the poll, so that its reader need not ask the session.
  bool Restarting = false;
  bool operator==(const TPollSnapshot&) const = default;
};

// One step of a job: the request to send next.
struct TJobStep {
  uint8_t Cmd = 0;
  std::vector<uint8_t> Data;
};
// A job's steps: given the result of the step before (none for the first), the next request, or
// nothing when the job is done. Called on the session's thread between two exchanges, without the
// session's lock: keep it to computing (it may Submit, never Call).
using TJob = std::function<std::optional<TJobStep>(const TCommandResult* previous)>;

// Called in order on a thread of the session's own, never on the one that talks to the board, so a
// callback that waits (on a stalled output, a lock) never delays a restart. Polls wait for a slow
// Polled in turn, none skipped, up to TCallbackQueue::MaxWaitingPolls (the oldest dropped beyond).
// Keep them short all the same, and never call back into Call() from them.
struct TSessionCallbacks {
  std::function<void(const TPollSnapshot&)> Polled;
  std::function<void(const TCommandResult&)> Finished;
  std::function<void(const TSessionNote&)> Note;
};

// The pace (TKeepTimes: polls, reopening, answer bounds, the watchdog's look, draining, a dead
// line), and how the session starts.
struct TSessionOptions : TKeepTimes {
  // Keep-alive from the start: an arming goes out before the first poll.
  TKeepAlive KeepAlive;
  // Whether restarts go out from the start (see SetFeeding).
  bool Feeding = true;
  // A port that does not open at first is tried again every ReopenInterval, as after a hang-up,
  // and LineBack tells when it opens (a board plugged in later is found). Off: it is not tried
  // again.
  bool RetryFirstOpen = false;
  // A poll goes to Polled only when it differs from the last one that went (whether restarts go
  // out is part of it), and every one with a malformed answer: for a reader that shows what
  // a poll says and nothing of when it came (the window). Off: every poll.
  bool PollsOnChange = false;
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
  // Queues a job: its requests go out one after another, each computed from the result of the one
  // before, with no request of another user between them (restarts and polls still may come
  // between, as they come between commands). Its result, the last step's (NoBoard when there was
  // none), comes through Finished as a command's does, with the job's id.
  uint64_t SubmitJob(TJob job);
  // Submits the job and waits for its result.
  TCommandResult CallJob(TJob job);

  // What to keep of the watchdog (On false: nothing). Restarts stop at once when it is off.
  void SetKeepAlive(const TKeepAlive& k);
  // Whether restarts go out for what is kept (default yes). Off, the session still keeps the
  // watchdog armed as it is told: a health check that fails stops the restarts, yet a board that
  // lost power meanwhile is armed again, so that it acts.
  void SetFeeding(bool on);
  // With PollsOnChange: the next poll goes to Polled whatever it holds (what its reader makes of
  // it has changed).
  void PostNextPoll();
  // What the session keeps and knows now, as one value.
  TKeepStatus Status() const;
  // Restarts are going out: keep-alive on, feeding, and the arming confirmed (or not needed).
  bool KeepingAlive() const;
  // The board confirmed, or last reported, the watchdog as it is kept.
  bool Converged() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
