// Health checks: shell commands run one at a time on a thread of their own, away from the
// watchdog's restarts. A check passes when `/bin/sh -c CMD` (on Windows `cmd.exe /d /c CMD`) exits
// 0 within its time-out; one that overruns is killed with its children and counts as failed, and
// what one leaves running when it ends is killed then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Options.h"

struct TCheckOutcome {
  enum TKind {
    Passed,
    Failed,      // exited with a code other than 0
    Killed,      // ended by a signal it did not get from us
    TimedOut,    // still running at the time-out: its process group was killed
    NotStarted,  // the shell could not be started (Code: errno, on Windows the system's code)
    Cancelled,   // cut short because the checks were replaced or are stopping; no verdict
  } Kind = NotStarted;
  int Code = 0;                    // exit code, signal number or errno, as Kind says
  std::chrono::seconds Timeout{};  // the time-out it ran under
  std::string Output;              // the last line it wrote to stderr, if any, escaped and cut
  // "exit code 1", "timed out after 5 s", "killed by signal 9", "could not start: …", with the
  // last line of its stderr after it.
  std::string Text() const;
};

// Runs one check and waits for it: stdin and stdout are the null device, stderr is read for its
// last line. On POSIX systems the check is `/bin/sh -c command` with an empty signal mask in a
// process group of its own; on Windows `cmd.exe /d /c command` in a job object of its own. An
// overrun or cancel (set from another thread) kills the group or the job, the check's children
// with it; so does the check's end, passed or failed: nothing it started outlives it (short of a
// child that left the group, with setsid on POSIX systems). env: the environment it gets,
// "NAME=value" texts.
TCheckOutcome RunCheck(const std::string& command, std::chrono::seconds timeout,
                       const std::atomic<bool>& cancel, char* const env[]);

// The system's parts beside RunCheck: this process's environment as "NAME=value" texts, and the
// text of the error code a check that could not start carries.
std::vector<std::string> ProcessEnvironment();
std::string StartErrorText(int code);
// The last line of a check's output, fit for the log: control characters escaped (\x00, \x1b),
// cut to 200 characters.
std::string LastOutputLine(const std::string& text);

struct TCheckReport {
  uint64_t Generation = 0;  // of the check list it belongs to (see TCheckRunner::Set)
  size_t Index = 0;
  std::string Command;
  TCheckOutcome Outcome;
};

class TCheckRunner {
 public:
  // report is called on the checks' thread after every finished check (not for cancelled ones).
  // The environment of the checks is this process's at construction, without the service
  // manager's notification variables.
  explicit TCheckRunner(std::function<void(const TCheckReport&)> report);
  // Cuts a running check short and ends the thread.
  ~TCheckRunner();
  TCheckRunner(const TCheckRunner&) = delete;
  TCheckRunner& operator=(const TCheckRunner&) = delete;

  // Replaces the checks: a running one is cut short and a new round starts at once; its reports
  // carry generation. No commands: the thread waits.
  void Set(const TCheckSettings& settings, uint64_t generation);

 private:
  void Run();

  std::function<void(const TCheckReport&)> FReport;
  std::vector<std::string> FEnvText;
  std::vector<char*> FEnv;
  std::mutex FMutex;
  std::condition_variable FWake;
  TCheckSettings FSettings;
  uint64_t FGeneration = 0;
  bool FStop = false;
  std::chrono::steady_clock::time_point FNextRound{};
  std::atomic<bool> FCancel{false};
  std::thread FThread;
};
