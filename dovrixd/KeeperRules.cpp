// The keeper's decisions (see KeeperRules.h).
#include "KeeperRules.h"

#include "CommandSet.h"

namespace {

// A session that has not polled for this long is stuck: polls come every second, and even on a
// line that answers nothing a poll round ends within two.
constexpr auto PollSilenceBound = std::chrono::seconds(5);

}  // namespace

// Only the start mode comes from the caller; the rest is copied from the settings, so a changed
// setting needs a new keep-alive built here.
TKeepAlive KeepAliveOf(const TWatchdogSettings& w, TKeepAlive::TStart start) {
  TKeepAlive k;
  k.On = true;
  k.Period = w.Period;
  k.Relay = w.Relay;
  k.LoadOff = w.LoadOff;
  k.Start = start;
  k.Interval = w.Interval;
  return k;
}

namespace {

// The first condition that holds names the status, so the order is a priority: a stop hides
// everything else, and a failing check hides a lost line or an unconfirmed arming.
std::string StatusNow(const TKeeperState& s) {
  if (s.Stopping)
    return s.LineUp ? "disarming the watchdog" : "disarming the watchdog; line gone, reopening";
  if (!s.StoppedBy.empty() && !s.StoppedBefore.empty())
    return "not restarting: check '" + s.StoppedBy + "' failed before the restart of dovrixd at " +
           s.StoppedBefore + "; the board acts within " + std::to_string(s.Watchdog.Period) + " s" +
           (s.Drift.empty() ? "" : "; it reported its watchdog " + s.Drift + ", arming it again");
  if (!s.StoppedBy.empty())
    return "check '" + s.StoppedBy + "' failing: not feeding; the board acts within " +
           std::to_string(s.Watchdog.Period) + " s" +
           (s.Drift.empty() ? "" : "; it reported its watchdog " + s.Drift + ", arming it again");
  if (!s.LineUp) return "line gone, reopening";
  if (!s.Drift.empty())
    return "arming: the board reported its watchdog " + s.Drift + "; arming again (" +
           s.Watchdog.ArmingText() + ")";
  if (!s.Armed) return "arming: waiting for the board to confirm (" + s.Watchdog.ArmingText() + ")";
  if (s.RestartsFailing) return "armed, but the board does not confirm the restarts";
  return "armed, feeding every " + std::to_string(s.Watchdog.Interval.count()) + " ms";
}

}  // namespace

std::string KeeperStatus(const TKeeperState& s) {
  return StatusNow(s) + (s.Previous.empty() ? "" : "; " + s.Previous);
}

// Silence is judged first, so a stuck session is unhealthy even during a stop. After that,
// keepingAlive counts only where feeding is expected: not stopped by a check, not stopping, line
// up and armed.
bool SessionHealthy(const TKeeperState& s, std::chrono::steady_clock::duration sincePoll,
                    bool keepingAlive) {
  if (sincePoll > PollSilenceBound) return false;
  if (!s.StoppedBy.empty() || s.Stopping || !s.LineUp || !s.Armed) return true;
  return keepingAlive;
}

// With retries 3, failures in a row give FirstFailure, None, Stop, then None again; with retries
// 1, the first failure gives Stop at once. The caller passes stopped as it was before this
// verdict.
TCheckStep StepChecks(std::vector<int>& failures, size_t index, bool passed, int retries,
                      bool stopped) {
  // A reference into the list, so the reset below is already seen by the loop over all counts. An
  // index out of range throws.
  int& f = failures.at(index);
  if (passed) {
    const bool failed = f > 0;
    f = 0;
    bool failing = false;
    for (int other : failures) failing = failing || other >= retries;
    // Resume depends on all the counts, not on whether this check had failed itself. With retries
    // 3 and counts {3, 3}, the first pass gives PassingAgain and the second Resume.
    if (stopped && !failing) return TCheckStep::Resume;
    return failed ? TCheckStep::PassingAgain : TCheckStep::None;
  }
  ++f;
  // Equality, not "at least": a longer row of failures reports its stop once.
  if (f == retries) return stopped ? TCheckStep::AlsoFailing : TCheckStep::Stop;
  if (f == 1 && retries > 1) return TCheckStep::FirstFailure;
  return TCheckStep::None;
}

TClientWatchdog JudgeClientWatchdog(uint8_t cmd, const std::vector<uint8_t>& data, bool stopped) {
  const bool arming = cmd == cmdSetWDTPCReset || cmd == cmdSetWDTLoadOff;
  if (!arming && cmd != cmdResetWDT) return TClientWatchdog::Pass;
  // The first two data bytes are the period. While stopped, data {0, 0, 1} disarms and yields
  // Arming, but {0, 30, 1} would restart the count and is held.
  const bool restarts = !arming || data.size() < 2 || data[0] != 0 || data[1] != 0;
  if (stopped && restarts) return TClientWatchdog::HeldByCheck;
  return arming ? TClientWatchdog::Arming : TClientWatchdog::Pass;
}

namespace {

// What a request of each of the board's commands carries.
enum class TDataRule {
  Sized,       // just its size
  RelayFrame,  // one byte per relay of a relay-state frame: 4, 6 or 8
  Channel,     // a channel number (1-based) first
  ChannelRate  // a channel number, then a rate index
};
// Both bounds are inclusive.
struct TRequestShape {
  uint8_t Cmd;
  size_t Least, Most;  // data bytes
  TDataRule Rule;
};
constexpr TRequestShape RequestShapes[] = {
    {cmdSetRelays, 4, MaxRelays, TDataRule::RelayFrame},
    {cmdGetInputs, 0, 0, TDataRule::Sized},
    {cmdGetInfo, 0, 0, TDataRule::Sized},
    {cmdGetRelays, 0, 0, TDataRule::Sized},
    {cmdSetWDTPCReset, 3, 3, TDataRule::Sized},
    {cmdResetWDT, 0, 0, TDataRule::Sized},
    {cmdSetWDTLoadOff, 3, 3, TDataRule::Sized},
    {cmdGetDateTime, 0, 0, TDataRule::Sized},
    {cmdSetDateTime, 6, 6, TDataRule::Sized},
    {cmdCOMRead, 1, 1, TDataRule::Channel},
    {cmdCOMWrite, 1, 1 + MaxChannelWrite, TDataRule::Channel},
    {cmdCOMClear, 1, 1, TDataRule::Channel},
    {cmdCOMSetRate, 2, 2, TDataRule::ChannelRate},
    {cmdCOMReadClear, 1, 1, TDataRule::Channel},
};

// The size test must come first: the Least of the channel rows (1, or 2 with a rate) is what makes
// reading data[0] and data[1] valid below.
bool Carries(const TRequestShape& s, const std::vector<uint8_t>& data) {
  const size_t n = data.size();
  if (n < s.Least || n > s.Most) return false;
  switch (s.Rule) {
    case TDataRule::Sized:
      return true;
    case TDataRule::RelayFrame:
      // The bounds alone would let 5 or 7 relays through.
      return RelayFrameLength(static_cast<int>(n)) == static_cast<int>(n);
    case TDataRule::Channel:
      return data[0] >= 1;
    case TDataRule::ChannelRate:
      return data[0] >= 1 && data[1] < ChannelRates.size();
  }
  return false;
}

}  // namespace

// The first row with the command decides, so each command needs a single row.
TClientCommand JudgeClientCommand(uint8_t cmd, const std::vector<uint8_t>& data) {
  for (const TRequestShape& s : RequestShapes)
    if (s.Cmd == cmd) return Carries(s, data) ? TClientCommand::Known : TClientCommand::WrongData;
  return TClientCommand::Unknown;
}

bool GuardWatchdogRelay(std::vector<uint8_t>& frame, uint8_t relay,
                        const std::optional<TRelayStates>& last, bool stopping) {
  if (stopping) return false;
  // Relays count from 1. A relay of 0 wraps to a huge index and is treated as outside the frame.
  const size_t i = relay - 1u;
  // A frame too short to reach the relay goes out unchanged, even before any state was read: relay
  // 6 has index 5, beyond a frame of 4.
  if (i >= frame.size()) return true;
  if (!last) return false;
  frame[i] = (*last)[i] ? 1 : 0;
  return true;
}
