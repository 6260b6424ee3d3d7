// An exhaustive model of the link's keep-alive decisions: TKeepCore composed with a board (its
// watchdog counting down in 50 ms steps), the keeper's health-check verdicts, a keeper process
// restart that replaces the core, and a shared-line client whose restarts and armings the keeper
// passes only while it feeds. Every sequence of events up to a depth is explored breadth first,
// states reached again (times taken relative to now) are explored once, and every state is checked
// against the keep-alive's invariants; the sequences the model found faults with are kept as cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "CommandSet.h"
#include "Description.h"
#include "KeepCore.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// Two 64-bit hashes of a sequence of values: states are told apart by both.
struct TKey {
  uint64_t A = 0x9E3779B97F4A7C15ull;
  uint64_t B = 0xC2B2AE3D27D4EB4Full;
  static uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  void Add(int64_t v) {
    A = Mix(A ^ static_cast<uint64_t>(v));
    B = Mix(B + static_cast<uint64_t>(v) * 0xFF51AFD7ED558CCDull);
  }
  bool operator==(const TKey&) const = default;
};

struct TKeyHash {
  size_t operator()(const TKey& k) const { return static_cast<size_t>(k.A ^ (k.B << 1)); }
};

// Moments further back than this behave alike: no rule of the core looks further back (the dead
// line's 2 s, the longest period's 3 s, the watch's 1 s).
constexpr int64_t PastCap = 4000;

int64_t Rel(TKeepTime t, TKeepTime now) {
  const int64_t d = std::chrono::duration_cast<milliseconds>(t - now).count();
  return std::max(d, -PastCap);
}

}  // namespace

// The core's whole state, its moments relative to now.
struct TKeepCoreProbe {
  static void Add(TKey& k, const TKeepCore& c, TKeepTime now) {
    const TKeepAlive& p = c.FKeep;
    for (int64_t v : {int64_t{p.On}, int64_t{p.Period}, int64_t{p.Relay}, int64_t{p.LoadOff},
                      int64_t{p.Start}, int64_t{p.Interval.count()}})
      k.Add(v);
    for (int64_t v :
         {int64_t{c.FFeeding}, int64_t{c.FArm}, int64_t{c.FArmTried}, int64_t{c.FArmRunFailed},
          int64_t{c.FSentPeriod}, int64_t{c.FSentRelay}, int64_t{c.FSentLoadOff},
          int64_t{c.FRestartsFailing}, int64_t{c.FNoWatchdog}, int64_t{c.FCountOutTold},
          int64_t{c.FLineOpen}, int64_t{c.FCloseOwed}, int64_t{c.FDrainOwed},
          int64_t{c.FDrainOnlyIfPending}, int64_t{c.FFailuresAtSuccess}, int64_t{c.FPollStep}})
      k.Add(v);
    k.Add(c.FReported.has_value());
    if (c.FReported) AddWdt(k, *c.FReported);
    AddWdt(k, c.FInfo.WDT);
    k.Add(c.FInfo.InputsCount);
    for (TKeepTime t : {c.FNextPoll, c.FNextRestart, c.FNextReopen, c.FNextArm, c.FLastDescribed,
                        c.FLastSuccess, c.FNextSilentReopen})
      k.Add(Rel(t, now));
    k.Add(c.FLastRestartSent ? Rel(*c.FLastRestartSent, now) : -PastCap - 1);
    k.Add(static_cast<int64_t>(c.FNotes.size()));
  }
  static void AddWdt(TKey& k, const TWDT& w) {
    k.Add(w.Enabled);
    k.Add(w.Timeout);
    k.Add(w.Cnt);
    k.Add(w.Relay);
  }
};

namespace {

constexpr milliseconds Tick = 50ms;       // the model's grain of time; a clean answer takes one
constexpr milliseconds Interval = 300ms;  // between restarts
constexpr uint16_t Period = 2;            // what the keeper keeps: 2 s on relay 1, resetting the PC
constexpr uint8_t Relay = 1;
constexpr uint16_t OtherPeriod = 3;  // the board armed otherwise behind the keeper's back
constexpr uint8_t OtherRelay = 2;

enum class TIntent : uint8_t { Off, ArmNow, Disarm, KeepIfArmed, FeedIfArmed };

TKeepAlive KeepOf(TIntent i) {
  TKeepAlive k;
  if (i == TIntent::Off) return k;
  k.On = true;
  k.Period = i == TIntent::Disarm ? 0 : Period;
  k.Relay = Relay;
  k.Start = i == TIntent::KeepIfArmed   ? TKeepAlive::KeepIfArmed
            : i == TIntent::FeedIfArmed ? TKeepAlive::FeedIfArmed
                                        : TKeepAlive::ArmNow;
  k.Interval = Interval;
  return k;
}

// The board's watchdog: armed with a period, relay and mode, or not; the time left in ms (on the
// 50 ms grain); whether it has acted. It acts when its count runs out and starts counting again.
struct TBoard {
  bool Armed = false;
  uint16_t Period = 0;
  uint8_t Relay = 0;
  bool LoadOff = false;
  int LeftMs = 0;
  bool Fired = false;

  // Whether it acted meanwhile.
  bool Pass(milliseconds d) {
    if (!Armed) return false;
    LeftMs -= static_cast<int>(d.count());
    bool fired = false;
    while (LeftMs <= 0) {
      fired = Fired = true;
      LeftMs += Period * 1000;
    }
    return fired;
  }
  void Arm(uint16_t period, uint8_t relay, bool loadOff) {
    Armed = period != 0;
    Period = Armed ? period : 0;
    Relay = relay;
    LoadOff = Armed && loadOff;
    LeftMs = Period * 1000;
  }
  TWDT Record() const {
    TWDT w;
    w.Enabled = true;
    w.Timeout = Armed ? Period : 0;
    w.Cnt = Armed ? static_cast<uint16_t>((LeftMs + 999) / 1000) : 0;
    w.Relay = Relay;
    return w;
  }
  // The watchdog as a keeper reads it: period and relay (a description does not carry the mode).
  int Reading() const { return Armed ? Period * 256 + Relay : 0; }
  void Add(TKey& k) const {
    for (int64_t v : {int64_t{Armed}, int64_t{Period}, int64_t{Relay}, int64_t{LoadOff},
                      int64_t{LeftMs}, int64_t{Fired}})
      k.Add(v);
  }
};

int ReadingOf(const TKeepAlive& k) {
  return k.Period == 0 ? 0 : k.Period * 256 + k.Relay;
}

// Every event of the model: the keeper's and its users', the line's and the board's, and the
// driver's (what it does with the core's action, and how the board answers).
enum TStep : uint8_t {
  sArmNow,
  sDisarm,
  sKeepIfArmed,
  sFeedIfArmed,
  sOff,
  sCheckFails,
  sCheckPasses,
  sKeeperRestart,
  sClientRestart,
  sClientArm,
  sUserCommand,
  sPortLost,
  sPortBack,
  sBoardOtherPeriod,
  sBoardOtherRelay,
  sBoardDisarmed,
  sBoardPowerLoss,
  sWait50,
  sWait300,
  sWait1000,
  sWaitPeriod,
  sAct,  // the driver does what needs no answer: close, reject, a poll on a closed line, a drain
  sOpenOk,
  sOpenFails,
  sSendHeard,  // a request goes out and the board executes it
  sSendLost,   // a request goes out and the board never gets it
  sDone,
  sNoAnswer,
  sLate,  // executed, but its answer comes after the bound: no answer, then a drain
  sMalformed,
  sWrongLength,
  sGone,
  sDrainQuiet,
  sDrainFull,
  sDrainGone,
  sStepCount
};

const char* const StepNames[sStepCount] = {"ArmNow",
                                           "Disarm",
                                           "KeepIfArmed",
                                           "FeedIfArmed",
                                           "Off",
                                           "CheckFails",
                                           "CheckPasses",
                                           "KeeperRestart",
                                           "ClientRestart",
                                           "ClientArm",
                                           "UserCommand",
                                           "PortLost",
                                           "PortBack",
                                           "BoardOtherPeriod",
                                           "BoardOtherRelay",
                                           "BoardDisarmed",
                                           "BoardPowerLoss",
                                           "Wait50",
                                           "Wait300",
                                           "Wait1000",
                                           "WaitPeriod",
                                           "Act",
                                           "OpenOk",
                                           "OpenFails",
                                           "SendHeard",
                                           "SendLost",
                                           "Done",
                                           "NoAnswer",
                                           "Late",
                                           "Malformed",
                                           "WrongLength",
                                           "Gone",
                                           "DrainQuiet",
                                           "DrainFull",
                                           "DrainGone"};

struct TModelConfig {
  int Retries = 1;  // check failures in a row that stop the restarts
  milliseconds PollInterval{1000};
  int Depth = 8;  // steps explored from each start
};

void PrintTo(const TModelConfig& c, std::ostream* os) {
  *os << "retries " << c.Retries << ", polls every " << c.PollInterval.count() << " ms, depth "
      << c.Depth;
}

TKeepTimes TimesOf(const TModelConfig& c) {
  TKeepTimes t;
  t.PollInterval = c.PollInterval;
  return t;
}

// The composed system.
struct TWorld {
  std::optional<TKeepCore> Core;
  TKeepTime Now;
  TBoard Board;
  bool PortUp = true;
  // The keeper.
  int Failures = 0;
  bool Stopped = false;  // a check keeps the restarts stopped (the keeper's record says so)
  int Restarts = 0;      // keeper process restarts so far
  TIntent Intent = TIntent::ArmNow;
  bool LetGo = false;  // the core gave up a FeedIfArmed intent
  bool UserCmd = false;
  // The action under way.
  std::optional<TKeepAction> Flight;
  bool Heard = false;
  bool FlightUnderIntent = false;  // sent under the intent in force
  // What the invariants need.
  int Known = -1;  // the board's watchdog as last confirmed or read under the intent (Reading)
  bool ArmedInRun = false;  // an arming of the core's went out since the intent or a drift
  std::optional<TKeepTime> ListenFrom;  // since when the board has listened and restarts go out
  std::optional<TKeepTime> StopFrom;    // since when the board must act (restarts stopped)
  bool FiredSinceStop = false;
  // The steps that led here, last first, shared with the states before.
  struct TTrace {
    std::shared_ptr<const TTrace> Before;
    TStep Step;
    size_t Length;
  };
  std::shared_ptr<const TTrace> Trace;
  size_t Steps() const { return Trace ? Trace->Length : 0; }
  std::vector<TStep> Path() const {
    std::vector<TStep> p;
    for (const TTrace* t = Trace.get(); t; t = t->Before.get()) p.push_back(t->Step);
    std::reverse(p.begin(), p.end());
    return p;
  }
  size_t SettledAfter = 0;  // how many steps of the trace settled it (a start of its own)

  TKey Key() const {
    TKey k;
    TKeepCoreProbe::Add(k, *Core, Now);
    Board.Add(k);
    for (int64_t v :
         {int64_t{PortUp}, int64_t{Failures}, int64_t{Stopped}, int64_t{Restarts}, int64_t(Intent),
          int64_t{LetGo}, int64_t{UserCmd}, int64_t{Flight.has_value()}, int64_t{Heard},
          int64_t{FlightUnderIntent}, int64_t{Known}, int64_t{ArmedInRun}, int64_t{FiredSinceStop}})
      k.Add(v);
    if (Flight) {
      k.Add(Flight->Kind);
      k.Add(static_cast<int64_t>(Flight->Request));
      k.Add(Flight->Cmd);
      for (uint8_t b : Flight->Data) k.Add(b);
      k.Add(Flight->Bound.count());
      k.Add(Flight->OnlyIfPending);
      k.Add(Flight->ForPoll);
    }
    k.Add(ListenFrom ? Rel(*ListenFrom, Now) : -PastCap - 1);
    k.Add(StopFrom ? Rel(*StopFrom, Now) : -PastCap - 1);
    return k;
  }
};

TWorld Start(const TModelConfig& c) {
  TWorld w;
  w.Now = TKeepTime{} + 1h;  // the clock's origin lies far back, as a steady clock's does
  w.Core.emplace(TimesOf(c), w.Now, true);
  w.Core->SetIntent(KeepOf(TIntent::ArmNow));
  return w;
}

bool Effecting(TRequestKind k) {
  return k == TRequestKind::Restart || k == TRequestKind::Arm;
}

bool HasNote(const std::vector<TSessionNote>& notes, TSessionEvent e) {
  return std::any_of(notes.begin(), notes.end(),
                     [&](const TSessionNote& n) { return n.Event == e; });
}

enum class TOutcome { Disabled, Ok, Fault };

class TModel {
 public:
  explicit TModel(const TModelConfig& c) : FConfig(c) {}

  // Applies one step to a copy of w. Disabled: the step cannot happen there. Fault: why says
  // which invariant broke.
  TOutcome Apply(const TWorld& w, TStep s, TWorld& out, std::string& why) const {
    out = w;
    FWhy.clear();
    bool sameCore = true;
    const TKeepStatus before = w.Core->Status();
    if (!Step(out, s, sameCore)) return TOutcome::Disabled;
    out.Trace = std::make_shared<const TWorld::TTrace>(TWorld::TTrace{w.Trace, s, w.Steps() + 1});
    if (FWhy.empty()) Check(before, out, sameCore);
    if (FWhy.empty()) return TOutcome::Ok;
    why = FWhy;
    return TOutcome::Fault;
  }

  // The step a board that always answers, and a driver that wakes when told, take from w.
  TStep CleanStep(const TWorld& w) const {
    if (!w.PortUp) return sPortBack;
    if (w.Flight)
      return w.Flight->Kind == TKeepAction::Drain ? sDrainQuiet : w.Heard ? sDone : sNoAnswer;
    TKeepCore probe = *w.Core;
    switch (probe.Next(w.Now, w.UserCmd).Kind) {
      case TKeepAction::Wait: {
        // The longest wait there is: up to the moment the core wakes at.
        TWorld out;
        std::string why;
        TStep step = sWaitPeriod;
        while (step > sWait50 && Apply(w, step, out, why) == TOutcome::Disabled)
          step = static_cast<TStep>(step - 1);
        return step;
      }
      case TKeepAction::Open:
        return sOpenOk;
      case TKeepAction::Send:
        return sSendHeard;
      default:
        return sAct;
    }
  }

  // From w, with every answer clean, whether the core converges within a bounded number of steps
  // (invariant 6). False, with why, when it does not or when a step breaks an invariant on the
  // way. States from which it did are remembered: a run that reaches one ends there.
  bool Converges(const TWorld& w, std::string& why) const {
    TWorld cur = w, next;
    std::vector<TKey> path;
    for (int i = 0; i < 40; ++i) {
      const TKeepStatus s = cur.Core->Status();
      const TKey key = cur.Key();
      if (!s.Kept.On || s.Converged() || FConverged.count(key)) {
        FConverged.insert(path.begin(), path.end());
        return true;
      }
      path.push_back(key);
      const TStep step = CleanStep(cur);
      if (Apply(cur, step, next, why) != TOutcome::Ok) {
        if (why.empty()) why = std::string("step ") + StepNames[step] + " not possible";
        return false;
      }
      cur = std::move(next);
    }
    why = "invariant 6: not converged after 40 steps of clean answers";
    return false;
  }

  // w run on with clean answers for a while, to where restarts go out for a confirmed arming.
  TWorld Settled(TWorld w, milliseconds d) const {
    const TKeepTime until = w.Now + d;
    TWorld next;
    std::string why;
    while (w.Now < until || w.Flight || !w.Core->Restarting() || !w.Core->Status().Converged()) {
      if (Apply(w, CleanStep(w), next, why) != TOutcome::Ok) {
        ADD_FAILURE() << "settling: " << why;
        break;
      }
      w = std::move(next);
    }
    w.SettledAfter = w.Steps();
    return w;
  }

 private:
  void Fault(const std::string& s) const {
    if (FWhy.empty()) FWhy = s;
  }

  void PassTime(TWorld& w, milliseconds d) const {
    if (w.Board.Pass(d) && w.Stopped) w.FiredSinceStop = true;
    w.Now += d;
  }

  void SetIntent(TWorld& w, TIntent i) const {
    w.Core->SetIntent(KeepOf(i));
    w.Intent = i;
    w.LetGo = false;
    w.Known = -1;
    w.ArmedInRun = false;
    w.FlightUnderIntent = false;
    // The user's arming anew: the board acts within a period of it.
    if (w.Stopped) w.StopFrom = w.Now, w.FiredSinceStop = false;
  }

  // The board's watchdog changed figures (or went): the board acts within a period from now.
  void BoardChanged(TWorld& w) const {
    if (w.Stopped) w.StopFrom = w.Now, w.FiredSinceStop = false;
  }

  bool Step(TWorld& w, TStep s, bool& sameCore) const {
    switch (s) {
      case sArmNow:
      case sDisarm:
      case sKeepIfArmed:
      case sFeedIfArmed:
      case sOff: {
        const TIntent i = s == sArmNow        ? TIntent::ArmNow
                          : s == sDisarm      ? TIntent::Disarm
                          : s == sKeepIfArmed ? TIntent::KeepIfArmed
                          : s == sFeedIfArmed ? TIntent::FeedIfArmed
                                              : TIntent::Off;
        if (i == w.Intent && !w.LetGo) return false;
        SetIntent(w, i);
        return true;
      }
      case sCheckFails:
        // One check; its failures past the retries change nothing more.
        if (w.Failures > FConfig.Retries) return false;
        ++w.Failures;
        if (w.Failures == FConfig.Retries && !w.Stopped) {
          w.Stopped = true;
          w.Core->SetFeeding(false);
          w.StopFrom = w.Now;
          w.FiredSinceStop = false;
        }
        return true;
      case sCheckPasses:
        if (w.Failures == 0 && !w.Stopped) return false;
        w.Failures = 0;
        if (w.Stopped) {
          w.Stopped = false;
          w.StopFrom.reset();
          w.Core->SetFeeding(true);
        }
        return true;
      case sKeeperRestart:
        // The new process opens the port, reads its record and keeps what is armed as it is.
        if (w.Restarts >= 1 || !w.PortUp) return false;
        ++w.Restarts;
        sameCore = false;
        w.Core.emplace(TimesOf(FConfig), w.Now, true);
        w.Core->SetFeeding(!w.Stopped);
        w.Flight.reset();
        w.UserCmd = false;
        w.Failures = 0;
        w.ListenFrom.reset();
        SetIntent(w, TIntent::KeepIfArmed);
        return true;
      case sClientRestart:
        // Passed only while the keeper feeds (and the line is the keeper's to pass it on).
        if (w.Stopped || !w.PortUp || !w.Core->LineOpen() || !w.Board.Armed) return false;
        w.Board.LeftMs = w.Board.Period * 1000;
        return true;
      case sClientArm:
        if (w.Stopped || !w.PortUp || !w.Core->LineOpen()) return false;
        w.Board.Arm(Period, Relay, false);
        return true;
      case sUserCommand:
        if (w.UserCmd) return false;
        w.UserCmd = true;
        return true;
      case sPortLost:
        if (!w.PortUp) return false;
        w.PortUp = false;
        return true;
      case sPortBack:
        if (w.PortUp) return false;
        w.PortUp = true;
        return true;
      case sBoardOtherPeriod:
        if (w.Board.Armed && w.Board.Period == OtherPeriod && w.Board.Relay == Relay) return false;
        w.Board.Arm(OtherPeriod, Relay, false);
        BoardChanged(w);
        return true;
      case sBoardOtherRelay:
        if (w.Board.Armed && w.Board.Period == Period && w.Board.Relay == OtherRelay) return false;
        w.Board.Arm(Period, OtherRelay, false);
        BoardChanged(w);
        return true;
      case sBoardDisarmed:
        if (!w.Board.Armed) return false;
        w.Board.Arm(0, w.Board.Relay, false);
        BoardChanged(w);
        return true;
      case sBoardPowerLoss:
        // Its watchdog comes back disarmed, and its port goes with the power.
        if (!w.PortUp) return false;
        w.Board.Arm(0, w.Board.Relay, false);
        w.PortUp = false;
        BoardChanged(w);
        return true;
      default:
        break;
    }
    if (s >= sDone) return Answer(w, s);
    return Drive(w, s);
  }

  // The driver asks the core what to do and starts it.
  bool Drive(TWorld& w, TStep s) const {
    if (w.Flight) return false;
    const TKeepAction a = w.Core->Next(w.Now, w.UserCmd);
    switch (a.Kind) {
      case TKeepAction::Wait: {
        if (s < sWait50 || s > sWaitPeriod) return false;
        CheckWait(w, a);
        const milliseconds sizes[] = {50ms, 300ms, 1000ms, std::chrono::seconds(Period)};
        const auto to = [&](milliseconds d) {
          return a.Until == TKeepTime::max() ? w.Now + d : std::min(w.Now + d, a.Until);
        };
        const int i = s - sWait50;
        // A longer step that ends where a shorter one does is the same step.
        if (i > 0 && to(sizes[i]) == to(sizes[i - 1])) return false;
        PassTime(w, std::chrono::duration_cast<milliseconds>(to(sizes[i]) - w.Now));
        return true;
      }
      case TKeepAction::Open:
        if (s == sOpenOk && w.PortUp)
          w.Core->Opened(w.Now, "/dev/model");
        else if (s == sOpenFails)
          w.Core->OpenFailed(w.Now);
        else
          return false;
        return true;
      case TKeepAction::Close:
      case TKeepAction::PollClosed:
        return s == sAct;
      case TKeepAction::Reject:
        if (s != sAct) return false;
        w.UserCmd = false;
        return true;
      case TKeepAction::Drain:
        if (s != sAct) return false;
        w.Flight = a;
        return true;
      case TKeepAction::Send:
        break;
    }
    // A request.
    if (s != sSendHeard && s != sSendLost) return false;
    const bool heard = s == sSendHeard;
    if (heard && !w.PortUp) return false;
    if (!heard && w.PortUp && !Effecting(a.Request)) return false;
    if (a.Request == TRequestKind::Command) w.UserCmd = false;
    Sent(w, a, heard);
    w.Flight = a;
    w.Heard = heard;
    w.FlightUnderIntent = true;
    return true;
  }

  // What a request does as it goes out, and the invariants on what goes out.
  void Sent(TWorld& w, const TKeepAction& a, bool heard) const {
    if (a.Request == TRequestKind::Restart) {
      if (a.Cmd != cmdResetWDT) Fault("a restart request with command " + std::to_string(a.Cmd));
      if (w.Stopped) Fault("invariant 2: a restart went out while a check stops the restarts");
      if (w.ListenFrom && w.Now > *w.ListenFrom + Interval)
        Fault("invariant 1: a restart went out later than the interval after the last");
      if (w.ListenFrom) w.ListenFrom = w.Now;
      if (heard && w.Board.Armed) w.Board.LeftMs = w.Board.Period * 1000;
      return;
    }
    if (a.Request != TRequestKind::Arm) return;
    const TKeepAlive kept = KeepOf(w.Intent);
    if (w.Intent == TIntent::FeedIfArmed) Fault("invariant 3: an arming went out for FeedIfArmed");
    if (w.Intent == TIntent::Off) Fault("an arming went out with nothing kept");
    if (w.Intent == TIntent::KeepIfArmed && (w.Known < 0 || w.Known == ReadingOf(kept)))
      Fault("KeepIfArmed: an arming went out though the board was not read otherwise than kept");
    if (a.Data.size() != 3) {
      Fault("an arming without its three bytes");
      return;
    }
    const uint16_t period = static_cast<uint16_t>(a.Data[0] * 256 + a.Data[1]);
    const uint8_t relay = a.Data[2];
    if (w.Intent == TIntent::Disarm && period != 0)
      Fault("invariant 4: an arming with a period went out after a disarm intent");
    if (period != kept.Period || relay != kept.Relay ||
        a.Cmd != (kept.LoadOff ? cmdSetWDTLoadOff : cmdSetWDTPCReset))
      Fault("an arming went out otherwise than kept");
    const bool first = !std::exchange(w.ArmedInRun, true);
    if (!heard) return;
    const bool same = w.Board.Armed && w.Board.Period == period && w.Board.Relay == relay &&
                      w.Board.LoadOff == (a.Cmd == cmdSetWDTLoadOff);
    // An arming anew of a board armed so restarts its count: while the restarts are stopped that
    // feeds it, unless it is the first arming for what is kept (the core cannot know before).
    if (w.Stopped && same && !first && w.Board.Armed)
      Fault("invariant 2: an arming fed a board armed as kept while a check stops the restarts");
    w.Board.Arm(period, relay, a.Cmd == cmdSetWDTLoadOff);
    if (!same || first) BoardChanged(w);
  }

  bool Answer(TWorld& w, TStep s) const {
    if (!w.Flight) return false;
    const TKeepAction a = *w.Flight;
    if (a.Kind == TKeepAction::Drain) {
      if (s < sDrainQuiet) return false;
      if (!w.PortUp && s != sDrainGone) return false;
      if (s == sDrainFull && a.Bound <= Tick) return false;
      milliseconds d = 0ms;
      if (s == sDrainQuiet) d = a.OnlyIfPending ? 0ms : std::min(Tick, a.Bound);
      if (s == sDrainFull) d = a.Bound;
      PassTime(w, d);
      w.Flight.reset();
      w.Core->Drained(w.Now, s == sDrainGone);
      return true;
    }
    if (s > sGone) return false;
    if (!w.PortUp && s != sGone) return false;
    const bool effecting = Effecting(a.Request);
    if (s == sLate && (!effecting || !w.Heard)) return false;
    if (effecting && !w.Heard && s != sNoAnswer && s != sGone) return false;
    if (effecting && w.Heard && s == sNoAnswer) return false;
    TReplyStatus status = TReplyStatus::NoAnswer;
    milliseconds d = a.Bound;
    switch (s) {
      case sDone:
        status = TReplyStatus::Done;
        d = Tick;
        break;
      case sMalformed:
        status = TReplyStatus::Malformed;
        d = Tick;
        break;
      case sWrongLength:
        status = TReplyStatus::WrongLength;
        d = Tick;
        break;
      case sGone:
        status = TReplyStatus::Gone;
        d = 0ms;
        break;
      default:
        break;
    }
    PassTime(w, d);
    w.Flight.reset();
    TBoardInfo info;
    info.RelaysCount = 2;
    info.WDT = w.Board.Record();
    const bool ok = status == TReplyStatus::Done;
    w.Core->Answered(w.Now, a.Request, status,
                     ok && a.Request == TRequestKind::Describe ? &info : nullptr);
    if (ok && a.Request == TRequestKind::Describe) w.Known = w.Board.Reading();
    // The board confirmed an arming: it is armed so, whatever was kept when it went out.
    if (ok && a.Request == TRequestKind::Arm) {
      const int period = a.Data[0] * 256 + a.Data[1];
      w.Known = period == 0 ? 0 : period * 256 + a.Data[2];
    }
    if (!ok) w.ListenFrom.reset();
    return true;
  }

  // Invariant 7 and the second half of invariant 1, on a Wait the core returns.
  void CheckWait(const TWorld& w, const TKeepAction& a) const {
    if (a.Until != TKeepTime::max() && a.Until <= w.Now)
      Fault("invariant 7: a wait until a moment not after now (a busy loop)");
    const TKeepCore& c = *w.Core;
    if (a.Until == TKeepTime::max() &&
        (c.Restarting() || c.Times().PollInterval > 0ms || (!c.LineOpen() && c.Times().Reopens)))
      Fault("invariant 7: a wait without end while something will fall due");
    if (w.ListenFrom && a.Until > *w.ListenFrom + Interval)
      Fault("invariant 1: the wait passes the restart due");
  }

  void Check(const TKeepStatus& before, TWorld& w, bool sameCore) const {
    const std::vector<TSessionNote> notes = w.Core->TakeNotes();
    const TKeepStatus s = w.Core->Status();
    // Invariant 5: the status told is the state, and the notes say every change of it.
    if (s.Restarting != w.Core->Restarting()) Fault("invariant 5: Status().Restarting differs");
    if (sameCore) {
      if (before.RestartsFailing && !s.RestartsFailing &&
          !HasNote(notes, TSessionEvent::RestartsConfirmed))
        Fault("invariant 5: restarts confirmed again without a RestartsConfirmed note");
      if (HasNote(notes, TSessionEvent::RestartsConfirmed) &&
          !(before.RestartsFailing && !s.RestartsFailing))
        Fault("invariant 5: a RestartsConfirmed note while restarts were not failing");
      if (!before.RestartsFailing && s.RestartsFailing &&
          !HasNote(notes, TSessionEvent::RestartsFailing))
        Fault("invariant 5: restarts failing without a RestartsFailing note");
      const bool confirmedNote = HasNote(notes, TSessionEvent::ArmConfirmed) ||
                                 HasNote(notes, TSessionEvent::DisarmConfirmed);
      const bool confirmed =
          before.Arm != TKeepStatus::Confirmed && s.Arm == TKeepStatus::Confirmed && s.Kept.On;
      if (confirmed != confirmedNote)
        Fault("invariant 5: the arm status and the confirmation notes disagree");
      if (!before.ArmFailed && s.ArmFailed && !HasNote(notes, TSessionEvent::ArmFailed))
        Fault("invariant 5: an arming failed without an ArmFailed note");
      if (HasNote(notes, TSessionEvent::LetGo)) {
        if (w.Intent != TIntent::FeedIfArmed) Fault("let go of an intent other than FeedIfArmed");
        w.LetGo = true;
      }
      if (HasNote(notes, TSessionEvent::WatchdogDrifted)) w.ArmedInRun = false;
    }
    if (w.LetGo ? s.Kept.On : !(s.Kept == KeepOf(w.Intent)))
      Fault("invariant 5: the status keeps another intent than the one set");
    const bool converged = s.Kept.On && w.Known >= 0 && w.Known == ReadingOf(s.Kept);
    if (s.Converged() != converged)
      Fault(std::string("invariant 5: Converged() is ") + (s.Converged() ? "true" : "false") +
            " but the board was last confirmed or read " +
            (converged ? "as kept" : "otherwise or not at all"));
    // Invariant 1: while the board listens and restarts are owed, one goes out every interval.
    const bool listening = w.PortUp && w.Core->LineOpen() && s.Kept.On && s.Kept.Period != 0 &&
                           s.Arm == TKeepStatus::Confirmed && s.Feeding;
    if (!listening) w.ListenFrom.reset();
    // Counted from a moment the driver asks the core: an action under way when all became well
    // (a drain begun while not feeding) ends first.
    if (listening && !w.ListenFrom && !w.Flight) w.ListenFrom = w.Now;
    if (w.ListenFrom && w.Now > *w.ListenFrom + Interval)
      Fault("invariant 1: no restart within the interval while the board listens");
    if (listening && !w.Core->Restarting()) Fault("invariant 1: not restarting though all is well");
    // Invariant 2: a board left to act does so within its period.
    if (w.Stopped && w.StopFrom && w.Board.Armed && !w.FiredSinceStop &&
        w.Now > *w.StopFrom + std::chrono::seconds(w.Board.Period))
      Fault("invariant 2: the board did not act within its period of the stop");
    if (w.Stopped && s.Feeding) Fault("invariant 2: feeding while a check stops the restarts");
  }

  TModelConfig FConfig;
  mutable std::string FWhy;
  mutable std::unordered_set<TKey, TKeyHash> FConverged;
};

std::string TraceText(const std::vector<TStep>& t, size_t settledAfter) {
  std::string s = settledAfter ? "(steady state)" : "(start)";
  for (size_t i = settledAfter; i < t.size(); ++i) s += std::string(" ") + StepNames[t[i]];
  return s;
}

struct TExploration {
  int Depth = 0;
  size_t States = 0;
  uint64_t Sequences = 0;
  std::vector<std::string> Faults;
};

// Breadth first to depth, each state reached first explored once.
TExploration Explore(const TModelConfig& c, int depth, size_t maxFaults = 20) {
  TModel model(c);
  TExploration r;
  r.Depth = depth;
  std::unordered_set<TKey, TKeyHash> seen;
  // From the start, and from the steady state a board that always answers reaches: armed,
  // confirmed, polled and fed.
  std::vector<TWorld> level{Start(c)};
  level.push_back(model.Settled(level.front(), 3s));
  std::string why;
  // The first (shortest) sequence of each fault.
  std::vector<std::string> kinds;
  auto fault = [&](const std::string& w, const TWorld& at) {
    if (std::find(kinds.begin(), kinds.end(), w) != kinds.end() || kinds.size() >= maxFaults)
      return;
    kinds.push_back(w);
    r.Faults.push_back(w + "\n    after: " + TraceText(at.Path(), at.SettledAfter));
  };
  for (const TWorld& w : level) {
    seen.insert(w.Key());
    if (!model.Converges(w, why)) fault(why, w);
  }
  for (int d = 0; d < depth && !level.empty(); ++d) {
    std::vector<TWorld> next;
    for (const TWorld& w : level) {
      // The driver's steps that can follow: by the action under way or the one the core gives.
      TKeepCore probe = *w.Core;
      const auto coming = w.Flight ? w.Flight->Kind : probe.Next(w.Now, w.UserCmd).Kind;
      const auto ask = [&](int s) {
        if (s < sWait50) return true;
        if (w.Flight) return s >= sDone;
        if (s <= sWaitPeriod) return coming == TKeepAction::Wait;
        if (s == sOpenOk || s == sOpenFails) return coming == TKeepAction::Open;
        if (s == sSendHeard || s == sSendLost) return coming == TKeepAction::Send;
        return s == sAct && coming != TKeepAction::Wait;
      };
      for (int s = 0; s < sStepCount; ++s) {
        if (!ask(s)) continue;
        TWorld out;
        why.clear();
        const TOutcome o = model.Apply(w, static_cast<TStep>(s), out, why);
        if (o == TOutcome::Disabled) continue;
        ++r.Sequences;
        if (o == TOutcome::Fault) {
          fault(why, out);
          continue;
        }
        if (!seen.insert(out.Key()).second) continue;
        why.clear();
        if (!model.Converges(out, why)) fault(why, out);
        next.push_back(std::move(out));
      }
    }
    level = std::move(next);
  }
  r.States = seen.size();
  return r;
}

// Replays a sequence from the start; Fault is empty when every step was possible and kept the
// invariants.
struct TReplay {
  std::string Fault;
  TWorld World;
};

TReplay Replay(const TModelConfig& c, const std::vector<TStep>& steps) {
  TModel model(c);
  TReplay r{{}, Start(c)};
  for (TStep s : steps) {
    TWorld out;
    std::string why;
    const TOutcome o = model.Apply(r.World, s, out, why);
    if (o == TOutcome::Disabled) r.Fault = std::string("step ") + StepNames[s] + " not possible";
    if (o == TOutcome::Fault) r.Fault = why + " at " + StepNames[s];
    if (o != TOutcome::Ok) break;
    r.World = std::move(out);
  }
  return r;
}

// The sanitizer build runs the code under test unoptimised and checked: one step shallower there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int Shallower = 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int Shallower = 1;
#else
constexpr int Shallower = 0;
#endif
#else
constexpr int Shallower = 0;
#endif

class KeepModel : public ::testing::TestWithParam<TModelConfig> {};

TEST_P(KeepModel, EveryStateReachedKeepsTheInvariants) {
  const TModelConfig& c = GetParam();
  const auto t0 = std::chrono::steady_clock::now();
  const TExploration r = Explore(c, c.Depth - Shallower);
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0);
  std::cout << "keep model (retries " << c.Retries << ", polls every " << c.PollInterval.count()
            << " ms): depth " << r.Depth << ", " << r.States << " distinct states, " << r.Sequences
            << " sequences, " << took.count() << " ms\n";
  for (const std::string& f : r.Faults) ADD_FAILURE() << f;
}

// Without polls an arming goes out every ArmRetry.
INSTANTIATE_TEST_SUITE_P(Session, KeepModel,
                         ::testing::Values(TModelConfig{1, 1000ms, 8}, TModelConfig{2, 1000ms, 8},
                                           TModelConfig{1, 0ms, 8}),
                         [](const auto& info) {
                           return "retries" + std::to_string(info.param.Retries) +
                                  (info.param.PollInterval > 0ms ? "_polls" : "_nopolls");
                         });

// The sequences the model found faults with.

// A check stops the restarts while the board takes an arming whose answer is lost; the line
// hangs up and comes back. The board is armed as kept: it is read, not armed again, since an
// arming anew would restart its count.
TEST(KeepModelCases, AnArmingGoneOutIsNotSentAgainWhileNotFeeding) {
  const TReplay r = Replay({}, {sCheckFails, sAct, sDrainQuiet, sSendHeard, sGone, sAct, sWait300,
                                sWait300, sOpenOk, sAct, sDrainQuiet, sSendHeard});
  ASSERT_EQ(r.Fault, "");
  ASSERT_TRUE(r.World.Flight);
  EXPECT_EQ(r.World.Flight->Request, TRequestKind::Describe);
  // The board said otherwise: armed again, so that it acts.
  const TReplay again = Replay(
      {}, {sCheckFails, sAct, sDrainQuiet, sSendHeard, sGone, sAct, sWait300, sWait300, sOpenOk,
           sBoardDisarmed, sAct, sDrainQuiet, sSendHeard, sDone, sSendHeard, sDone, sSendHeard});
  ASSERT_EQ(again.Fault, "");
  ASSERT_TRUE(again.World.Flight);
  EXPECT_EQ(again.World.Flight->Request, TRequestKind::Arm);
}

// An arming with the figures kept goes out; the intent becomes KeepIfArmed before its answer.
// The board confirmed it is armed as kept: the link has converged.
TEST(KeepModelCases, AConfirmedArmingOfWhatIsKeptIfArmedConverges) {
  const TReplay r = Replay({}, {sAct, sDrainQuiet, sSendHeard, sKeepIfArmed, sDone});
  ASSERT_EQ(r.Fault, "");
  EXPECT_TRUE(r.World.Core->Status().Converged());
  EXPECT_TRUE(r.World.Core->Restarting());
}

// The link's pace over a board that answers everything at once (each exchange 100 µs), on a thread
// that wakes 60 µs late: polls are timed from when they went out, so a restart falls due shortly
// before the poll that went out right behind the last one. The two still share one wake, so the
// link wakes no more often than it polls.
TEST(KeepCorePace, ARestartAndThePollDueRightAfterItShareOneWake) {
  TKeepTime now = TKeepTime{} + 1h;
  TKeepCore core(TKeepTimes{}, now, true);
  TKeepAlive k;
  k.On = true;
  k.Period = 60;
  k.Relay = 1;
  core.SetIntent(k);
  TBoardInfo info;
  info.RelaysCount = 4;
  info.InputsCount = 8;
  info.WDT = {true, 60, 60, 1};
  int waits = 0, polls = 0, restarts = 0;
  for (const TKeepTime end = now + 3s; now < end;) {
    const TKeepAction a = core.Next(now, false);
    if (a.Kind == TKeepAction::Wait) {
      ASSERT_NE(a.Until, TKeepTime::max());
      ++waits;
      now = a.Until + 60us;
    } else if (a.Kind == TKeepAction::Drain) {
      core.Drained(now, false);
    } else {
      ASSERT_EQ(a.Kind, TKeepAction::Send);
      now += 100us;
      polls += a.ForPoll && a.Request == TRequestKind::Describe;
      restarts += a.Request == TRequestKind::Restart;
      core.Answered(now, a.Request, TReplyStatus::Done,
                    a.Request == TRequestKind::Describe ? &info : nullptr);
    }
  }
  EXPECT_GE(polls, 29);
  EXPECT_GE(restarts, 9);
  EXPECT_LE(waits, polls + 1);
}

}  // namespace
