// The board's operations over the session: every exchange waits for its result; a malformed
// answer ends the operation with its text.
#include "BoardOps.h"

#include <thread>

#include "Device.h"
#include "LocalTime.h"

namespace {

// How long an arming without a clean answer may take to show in the board's description.
constexpr auto ConfirmBound = std::chrono::seconds(1);

// A job's failed last step into the operation's result: a malformed answer as such, any other
// failure as `failed`, with its text and whether the port was closed.
template <typename T>
void Failed(TOpResult<T>& r, const TCommandResult& last, TOpStatus failed) {
  r.Status = last.Status == TCommandStatus::Malformed ? TOpStatus::Malformed : failed;
  r.Detail = last.Error;
  r.LineClosed = last.Status == TCommandStatus::NoBoard;
}

// Another operation's outcome (all but its value) into `r`.
template <typename T, typename U>
void TakeOutcome(TOpResult<T>& r, const TOpResult<U>& from) {
  r.Status = from.Status;
  r.Info = from.Info;
  r.Detail = from.Detail;
  r.LineClosed = from.LineClosed;
}

}  // namespace

// One exchange: the answer's data bytes, or the failure as the operation's status.
struct TBoardOps::TAsked {
  TOpStatus Status = TOpStatus::Done;
  std::vector<uint8_t> Data;
  std::string Detail;
  bool LineClosed = false;
  bool Ok() const { return Status == TOpStatus::Done; }
  // The failure into an operation's result, a read's failure as NoAnswer, a command's as
  // NotConfirmed; false for a failure.
  template <typename T>
  bool Into(TOpResult<T>& r, TOpStatus failed) const {
    if (Ok()) return true;
    r.Status = Status == TOpStatus::Malformed ? Status : failed;
    r.Detail = Detail;
    r.LineClosed = LineClosed;
    return false;
  }
};

TBoardOps::TAsked TBoardOps::Ask(uint8_t cmd, std::vector<uint8_t> data) {
  TCommandResult r = FSession.Call(cmd, std::move(data));
  TAsked a;
  if (r.Status == TCommandStatus::Malformed) {
    a.Status = TOpStatus::Malformed;
    a.Detail = r.Error;
  } else if (!r.Ok()) {
    a.Status = TOpStatus::NotConfirmed;
    a.LineClosed = r.Status == TCommandStatus::NoBoard;
  } else {
    a.Data = std::move(r.Data);
  }
  return a;
}

// The operations start with this, so relay and channel counts and watchdog settings are checked
// against what the board says now. It fills Info and leaves Value alone.
template <typename T>
bool TBoardOps::Describe(TOpResult<T>& result) {
  const TAsked a = Ask(cmdGetInfo);
  if (!a.Into(result, TOpStatus::NoAnswer)) return false;
  DecodeDescription(a.Data, result.Info);
  return true;
}

TOpResult<TBoardInfo> TBoardOps::Describe() {
  TOpResult<TBoardInfo> r;
  if (Describe(r)) r.Value = r.Info;
  return r;
}

namespace {

template <size_t N>
TStates StatesOf(const std::array<bool, N>& on, int count) {
  TStates s;
  s.Count = count;
  s.On.assign(on.begin(), on.end());
  return s;
}

}  // namespace

// One job on the session's thread: the description, then each part asked for that the board has.
TOpResult<TBoardState> TBoardOps::ReadState(bool relays, bool inputs) {
  TOpResult<TBoardState> r;
  int relayCount = 0, inputCount = 0;
  auto after = [&](uint8_t cmd) -> std::optional<TJobStep> {
    if (cmd == cmdGetInfo && relayCount > 0) return TJobStep{cmdGetRelays, {}};
    if (cmd != cmdGetInputs && inputCount > 0) return TJobStep{cmdGetInputs, {}};
    return std::nullopt;
  };
  const TCommandResult last =
      FSession.CallJob([&](const TCommandResult* previous) -> std::optional<TJobStep> {
        if (!previous) return TJobStep{cmdGetInfo, {}};
        if (!previous->Ok()) return std::nullopt;
        TAnswerReader in(previous->Data);
        switch (previous->Cmd) {
          case cmdGetInfo:
            DecodeDescription(previous->Data, r.Info);
            relayCount = relays ? std::min<int>(r.Info.RelaysCount, MaxRelays) : 0;
            inputCount = inputs ? std::min<int>(r.Info.InputsCount, MaxInputs) : 0;
            break;
          case cmdGetRelays:
            r.Value.Relays = StatesOf(ReadRelayStates(in), relayCount);
            break;
          case cmdGetInputs:
            r.Value.Inputs = StatesOf(ReadInputStates(in), inputCount);
            break;
          default:
            return std::nullopt;
        }
        return after(previous->Cmd);
      });
  if (!last.Ok()) Failed(r, last, TOpStatus::NoAnswer);
  return r;
}

TOpResult<TStates> TBoardOps::States(bool relays) {
  const TOpResult<TBoardState> state = ReadState(relays, !relays);
  TOpResult<TStates> r;
  TakeOutcome(r, state);
  if (r.Ok()) r.Value = relays ? state.Value.Relays : state.Value.Inputs;
  return r;
}

// One job on the session's thread: the description, the relays, the frame built from them, with no
// other user's request between the read and the frame.
TOpResult<TSwitched> TBoardOps::Switch(int relay, TRelayAction action) {
  TOpResult<TSwitched> r;
  TRelayStates current{};
  TRelayPlan plan;
  bool planned = false;
  const TCommandResult last =
      FSession.CallJob([&](const TCommandResult* previous) -> std::optional<TJobStep> {
        if (!previous) return TJobStep{cmdGetInfo, {}};
        if (!previous->Ok()) return std::nullopt;
        const TBoardInfo& i = r.Info;
        switch (previous->Cmd) {
          case cmdGetInfo:
            DecodeDescription(previous->Data, r.Info);
            if (relay > i.RelaysCount) return std::nullopt;
            return TJobStep{cmdGetRelays, {}};
          case cmdGetRelays: {
            TAnswerReader in(previous->Data);
            current = ReadRelayStates(in);
            TByteSet chosen;
            if (relay) chosen.set(static_cast<size_t>(relay));
            plan = PlanRelays(i.RelaysCount, current, chosen, action, i.WDT.Timeout, i.WDT.Relay);
            planned = true;
            if (plan.Outcome != TRelayPlan::Send) return std::nullopt;
            return TJobStep{cmdSetRelays, plan.Bytes};
          }
          default:
            return std::nullopt;
        }
      });
  if (!last.Ok()) {
    Failed(r, last, last.Cmd == cmdSetRelays ? TOpStatus::NotConfirmed : TOpStatus::NoAnswer);
    return r;
  }
  const TBoardInfo& i = r.Info;
  if (!planned) {
    r.Status = TOpStatus::NoSuchRelay;
    return r;
  }
  switch (plan.Outcome) {
    case TRelayPlan::Nothing:  // no relays at all; Count stays 0
      return r;
    case TRelayPlan::NoneLeft:
      r.Status = TOpStatus::WatchdogRelay;
      return r;
    case TRelayPlan::NoFrame:
      r.Status = TOpStatus::NoRelayFrame;
      return r;
    case TRelayPlan::Send:
      break;
  }
  TSwitched& done = r.Value;
  done.Count = std::min<int>(i.RelaysCount, MaxRelays);
  done.States = plan.States;
  for (int n = 1; n <= done.Count; ++n)
    if (plan.States[n - 1] != current[n - 1]) done.Changed.push_back(n);
  if (action == acClrAll && i.WDT.Timeout != 0 && i.WDT.Relay >= 1 && i.WDT.Relay <= done.Count)
    done.Spared = i.WDT.Relay;
  return r;
}

TOpResult<TPulsed> TBoardOps::Pulse(int relay, std::chrono::milliseconds hold,
                                    const std::function<void(const TSwitched&)>& during,
                                    const std::function<void(std::chrono::milliseconds)>& wait) {
  TOpResult<TPulsed> r;
  const TOpResult<TSwitched> first = Switch(relay, acInv);
  TakeOutcome(r, first);
  r.Value.During = first.Value;
  if (!first.Ok() || first.Value.Count == 0) return r;
  if (during) during(first.Value);
  if (wait)
    wait(hold);
  else
    std::this_thread::sleep_for(hold);
  // Set back as it was before the pulse, whatever happened to it meanwhile.
  const bool on = first.Value.States[relay - 1];
  const TOpResult<TSwitched> back = Switch(relay, on ? acClr : acSet);
  TakeOutcome(r, back);
  r.Value.After = back.Value;
  return r;
}

// Whether the board reports its watchdog armed with this period and relay (period 0: disarmed),
// from a description read within ConfirmBound: the board may have taken an arming whose answer
// was lost or spoilt.
bool TBoardOps::ReportsWatchdog(uint16_t period, uint8_t relay) {
  using Clock = std::chrono::steady_clock;
  // The bound is tested between calls, so at least one call is made, and one begun just before the
  // end may finish after it.
  const auto end = Clock::now() + ConfirmBound;
  do {
    // Taken before the call, so tries start at least 100 ms apart: a call that took 30 ms is
    // followed by a 70 ms pause.
    const auto tried = Clock::now();
    const TCommandResult r = FSession.Call(cmdGetInfo);
    // The first clean description decides, matching or not; only failed calls are repeated.
    if (r.Ok()) {
      TBoardInfo info;
      DecodeDescription(r.Data, info);
      const TWDT& w = info.WDT;
      return w.Enabled && w.Timeout == period && (period == 0 || w.Relay == relay);
    }
    // A closed line answers at once; the session opens it again meanwhile.
    if (r.Status == TCommandStatus::NoBoard)
      std::this_thread::sleep_until(tried + std::chrono::milliseconds(100));
  } while (Clock::now() < end);
  return false;
}

TOpResult<TArmed> TBoardOps::Arm(uint16_t period, std::optional<uint8_t> relay, bool loadOff) {
  TOpResult<TArmed> r;
  if (!Describe(r)) return r;
  if (!r.Info.WDT.Enabled) {
    r.Status = TOpStatus::NoWatchdog;
    return r;
  }
  // Without a relay given, the one the board reports is kept. Set before the command goes out, so
  // a failed result still tells what was asked.
  r.Value = {period, relay.value_or(r.Info.WDT.Relay), loadOff};
  const auto bytes = WDTArmBytes(period, r.Value.Relay);
  const TAsked a = Ask(loadOff ? cmdSetWDTLoadOff : cmdSetWDTPCReset, {bytes.begin(), bytes.end()});
  // An arming without a clean answer still counts as Done if the description shows it; otherwise
  // the first failure is reported, not the later reads'.
  if (!a.Ok() && !ReportsWatchdog(period, r.Value.Relay)) a.Into(r, TOpStatus::NotConfirmed);
  return r;
}

TOpResult<TWDT> TBoardOps::RestartWatchdog() {
  TOpResult<TWDT> r;
  if (!Describe(r)) return r;
  // Filled before the checks, so NotArmed and failed results also carry the watchdog as read ahead
  // of the restart.
  r.Value = r.Info.WDT;
  if (!r.Info.WDT.Enabled)
    r.Status = TOpStatus::NoWatchdog;
  else if (r.Info.WDT.Timeout < 1)  // a restart would be confirmed and do nothing
    r.Status = TOpStatus::NotArmed;
  else
    Ask(cmdResetWDT).Into(r, TOpStatus::NotConfirmed);
  return r;
}

TOpResult<TDateTime> TBoardOps::ReadClock() {
  TOpResult<TDateTime> r;
  if (!Describe(r)) return r;
  if (r.Info.NoDateTime) {
    r.Status = TOpStatus::NoClock;
    return r;
  }
  const TAsked a = Ask(cmdGetDateTime);
  if (!a.Into(r, TOpStatus::NoAnswer)) return r;
  // An answer of any other length leaves Value at 0, which the next check reports as BadClock,
  // just like a date that decodes to 0.
  if (a.Data.size() == 6) {
    TAnswerReader in(a.Data);
    r.Value = DecodeClock(in);
  }
  if (r.Value == 0) r.Status = TOpStatus::BadClock;
  return r;
}

TOpResult<TDateTime> TBoardOps::SetClock(const TDateTimeParts& time) {
  TOpResult<TDateTime> r;
  if (!Describe(r)) return r;
  if (r.Info.NoDateTime) {
    r.Status = TOpStatus::NoClock;
    return r;
  }
  // Encoding doubles as the validity check: a date that cannot be encoded is refused before any
  // set command is sent.
  const auto set = EncodeDateTime(time);
  if (!set) {
    r.Status = TOpStatus::BadClock;
    return r;
  }
  if (Ask(cmdSetDateTime,
          [&] {
            const auto b = ClockBytes(time);
            return std::vector<uint8_t>(b.begin(), b.end());
          }())
          .Into(r, TOpStatus::NotConfirmed))
    r.Value = *set;
  return r;
}

TOpResult<TDateTime> TBoardOps::SyncClock() {
  // The board gets local time, not UTC. tm counts years from 1900 and months from 0, so 124 and 0
  // become 2024 and 1.
  const std::tm local =
      LocalTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  return SetClock({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec, 0});
}

// The channel's operations begin so: the board read, the channel checked against its count.
template <typename T>
TOpResult<T> TBoardOps::Channel(uint8_t channel, TOpResult<T> r) {
  // A board with 2 channels lets channel 2 through and refuses 3. If the description failed, that
  // failure stands.
  if (Describe(r) && channel > r.Info.COMCount) r.Status = TOpStatus::NoSuchChannel;
  return r;
}

TOpResult<TChannelAnswer> TBoardOps::ChannelRead(uint8_t channel, bool clear) {
  auto r = Channel(channel, TOpResult<TChannelAnswer>());
  if (!r.Ok()) return r;
  const TAsked a = Ask(clear ? cmdCOMReadClear : cmdCOMRead, {channel});
  if (!a.Into(r, TOpStatus::NotConfirmed)) return r;
  TAnswerReader in(a.Data);
  r.Value = ReadChannelAnswer(in);
  return r;
}

TOpResult<uint8_t> TBoardOps::ChannelRate(uint8_t channel, std::optional<uint8_t> code) {
  auto r = Channel(channel, TOpResult<uint8_t>());
  if (!r.Ok()) return r;
  if (code) {
    // The value returned is the code sent, once confirmed; it is not read back.
    if (Ask(cmdCOMSetRate, {channel, *code}).Into(r, TOpStatus::NotConfirmed)) r.Value = *code;
    return r;
  }
  // The rate comes with a channel's ordinary answer, so the read that does not clear is used.
  const TAsked a = Ask(cmdCOMRead, {channel});
  if (!a.Into(r, TOpStatus::NotConfirmed)) return r;
  TAnswerReader in(a.Data);
  r.Value = ReadChannelAnswer(in).RateCode;
  return r;
}

TOpResult<bool> TBoardOps::ChannelClear(uint8_t channel) {
  auto r = Channel(channel, TOpResult<bool>());
  // True only when the board confirmed; the reason for a false is in Status.
  if (r.Ok()) r.Value = Ask(cmdCOMClear, {channel}).Into(r, TOpStatus::NotConfirmed);
  return r;
}

// The result is all or nothing: the full byte count once the board confirms, otherwise 0.
TOpResult<size_t> TBoardOps::ChannelWrite(uint8_t channel, const std::vector<uint8_t>& bytes) {
  auto r = Channel(channel, TOpResult<size_t>());
  if (r.Ok() &&
      Ask(cmdCOMWrite, ChannelWriteBytes(channel, bytes)).Into(r, TOpStatus::NotConfirmed))
    r.Value = bytes.size();
  return r;
}

TOpResult<TKeepAlive> TBoardOps::PlanKeepAlive(const TBoardInfo& info,
                                               std::optional<uint16_t> period,
                                               std::optional<uint8_t> relay, bool loadOff,
                                               std::chrono::milliseconds interval) {
  TOpResult<TKeepAlive> r;
  r.Info = info;
  const TWDT& w = info.WDT;
  const bool armNow = w.Enabled && w.Timeout < 1 && period && relay;
  if (!w.Enabled) {
    r.Status = TOpStatus::NoWatchdog;
  } else if (w.Timeout < 1 && !armNow) {
    r.Status = TOpStatus::NotArmed;
  } else {
    TKeepAlive& k = r.Value;
    k.On = true;
    k.Period = period.value_or(w.Timeout);
    k.Relay = relay.value_or(w.Relay);
    k.LoadOff = loadOff;
    k.Start = armNow ? TKeepAlive::ArmNow : TKeepAlive::KeepIfArmed;
    k.Interval = interval;
  }
  return r;
}

void TBoardOps::Keep(const TKeepAlive& keep) {
  FSession.SetKeepAlive(keep);
}
