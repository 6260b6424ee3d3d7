// Health checks: the verdict's text and the thread that runs the checks in turn. Starting and
// waiting for one check is the system's part (ChecksPosix.cpp, ChecksWin32.cpp).
#include "Checks.h"

#include "OutsideText.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t LineShown = 200;

}  // namespace

// Trailing blanks and newlines are skipped first, so "a\nb\n" gives "b" rather than an empty last
// line. Text of nothing but blanks gives an empty string, which Text() leaves out.
std::string LastOutputLine(const std::string& text) {
  size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  const size_t start = text.find_last_of('\n', end);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  // Control characters (NUL, ESC …) never reach the log as they are.
  return OutsideText(text.substr(from, end - from + 1), LineShown);
}

std::string TCheckOutcome::Text() const {
  std::string t;
  switch (Kind) {
    case Passed:
      t = "passed";
      break;
    case Failed:
      t = "exit code " + std::to_string(Code);
      break;
    case Killed:
      t = "killed by signal " + std::to_string(Code);
      break;
    case TimedOut:
      t = "timed out after " + std::to_string(Timeout.count()) + " s";
      break;
    case NotStarted:
      t = "could not start: " + StartErrorText(Code);
      break;
    case Cancelled:
      t = "cancelled";
      break;
  }
  // Output is escaped and cut already (LastOutputLine).
  if (!Output.empty()) t += ": " + Output;
  return t;
}

TCheckRunner::TCheckRunner(std::function<void(const TCheckReport&)> report)
    : FReport(std::move(report)) {
  for (std::string& v : ProcessEnvironment()) {
    // The "=" in each prefix keeps variables whose names merely begin the same way.
    if (v.rfind("NOTIFY_SOCKET=", 0) == 0 || v.rfind("WATCHDOG_USEC=", 0) == 0 ||
        v.rfind("WATCHDOG_PID=", 0) == 0)
      continue;
    FEnvText.push_back(std::move(v));
  }
  // Pointers are taken only once FEnvText is complete: a later push_back could move the strings
  // and leave FEnv dangling.
  for (std::string& v : FEnvText) FEnv.push_back(v.data());
  FEnv.push_back(nullptr);
  // Started last, because Run reads FEnv without the lock.
  FThread = std::thread([this] { Run(); });
}

TCheckRunner::~TCheckRunner() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
    FCancel = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TCheckRunner::Set(const TCheckSettings& settings, uint64_t generation) {
  {
    std::lock_guard lock(FMutex);
    FSettings = settings;
    FGeneration = generation;
    FNextRound = Clock::now();
    FCancel = true;
  }
  FWake.notify_all();
}

void TCheckRunner::Run() {
  std::unique_lock lock(FMutex);
  while (!FStop) {
    if (FSettings.Commands.empty()) {
      FWake.wait(lock);
      continue;
    }
    if (Clock::now() < FNextRound) {
      FWake.wait_until(lock, FNextRound);
      continue;
    }
    // A copy, since Set may replace FSettings while a check runs unlocked.
    const TCheckSettings s = FSettings;
    const uint64_t generation = FGeneration;
    // Counted from the round's start: with a 60 s interval, a 20 s round leaves 40 s of waiting,
    // and a round longer than the interval is followed by the next at once.
    FNextRound = Clock::now() + s.Interval;
    // Cleared under the same lock as the copy above, so a cancel raised by a later Set is not
    // lost.
    FCancel = false;
    for (size_t i = 0; i < s.Commands.size() && !FStop && FGeneration == generation; ++i) {
      // Unlocked so that Set and the destructor can get in and raise FCancel during the check.
      lock.unlock();
      TCheckReport r{generation, i, s.Commands[i],
                     RunCheck(s.Commands[i], s.Timeout, FCancel, FEnv.data())};
      if (r.Outcome.Kind != TCheckOutcome::Cancelled) FReport(r);
      lock.lock();
    }
  }
}
