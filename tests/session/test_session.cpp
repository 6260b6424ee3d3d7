// The board session against the simulated board over real pseudo-terminals: the keep-alive
// through every fault in which the board still listens, a hang-up and the board's return on the
// same COM number, and commands queued behind a line that never completes an answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "BoardSession.h"
#include "SimPort.h"
#include "WaitUntil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dovrix-session-XXXXXX";
    Dir = mkdtemp(tmpl);
    fs::create_directories(Dir / "ports");
  }
  void TearDown() override {
    ReleasePolls();
    Session.reset();
    Sim.reset();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  void StartSim(TSimConfig cfg = {}) { StartSimAt(Sim, cfg, Dir / "ports"); }
  // Points COM1 at the board's line, as the simulator program does after a re-plug.
  void Link() { LinkSim(*Sim, Dir / "ports"); }
  void Open(const TKeepAlive& k = {}, const std::function<void(TSessionOptions&)>& tune = {}) {
    TBoardPort port;
    port.Number = 1;
    port.Map = TPortMap(Dir / "ports", Dir / "nodev");
    TSessionCallbacks cb;
    cb.Polled = [this](const TPollSnapshot& s) {
      {
        std::unique_lock gate(GateM);
        HeldPoll = Held;
        Gate.wait_for(gate, 30s, [&] { return !Held; });
      }
      std::lock_guard lock(M);
      LastPoll = s;
      ++Polls;
      if (Watch) Watch(s);
    };
    cb.Note = [this](const TSessionNote& n) {
      std::lock_guard lock(M);
      Notes.push_back(n.Event);
      Noted.push_back(n);
    };
    TSessionOptions opt;
    opt.KeepAlive = k;
    if (tune) tune(opt);
    Session = std::make_unique<TBoardSession>(port, cb, opt);
    ASSERT_TRUE(Session->Opened());
  }
  static TKeepAlive Keep(uint16_t period) {
    TKeepAlive k;
    k.On = true;
    k.Period = period;
    k.Relay = 2;
    return k;
  }

  // While held, the Polled callback waits on the callbacks' thread: a reader slow for a while.
  void HoldPolls() {
    std::lock_guard gate(GateM);
    Held = true;
  }
  bool HoldingAPoll() {
    std::lock_guard gate(GateM);
    return Held && HeldPoll;
  }
  void ReleasePolls() {
    {
      std::lock_guard gate(GateM);
      Held = false;
    }
    Gate.notify_all();
  }

  int NotesOf(TSessionEvent e) {
    std::lock_guard lock(M);
    return static_cast<int>(std::count(Notes.begin(), Notes.end(), e));
  }
  size_t Armings() const { return Sim->RequestsOf(cmdSetWDTPCReset).size(); }

  fs::path Dir;
  std::unique_ptr<TSimBoard> Sim;
  std::unique_ptr<TBoardSession> Session;
  std::mutex M;
  std::vector<TSessionEvent> Notes;
  std::vector<TSessionNote> Noted;
  std::function<void(const TPollSnapshot&)> Watch;  // sees every poll, under M
  std::mutex GateM;
  std::condition_variable Gate;
  bool Held = false;
  bool HeldPoll = false;  // the callback waits with a poll
  TPollSnapshot LastPoll;
  int Polls = 0;
};

// ---------------------------------------------------------------------------------------------
// The keep-alive through faults of a board that still executes what it gets. A 2 s watchdog
// would fire at the first gap of that length; none may reach 1 s.

struct TFaultCase {
  const char* Name;
  std::function<void(TSimBoard&)> Break;
  bool Confirms;  // the board's description still tells the arming took
};

void PrintTo(const TFaultCase& c, std::ostream* os) {
  *os << c.Name;
}

class KeepAliveFaults : public SessionTest, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(KeepAliveFaults, TheBoardNeverFiresAndRestartsNeverGapBy1s) {
  const TFaultCase& c = GetParam();
  StartSim();
  c.Break(*Sim);
  Sim->ResetGapRecord();
  Open(Keep(2));
  // The soak: the board kept through twice the watchdog's period under the fault, as its own
  // record of the restarts shows.
  ASSERT_TRUE(WaitUntil([&] {
    const auto restarts = Sim->RequestsOf(cmdResetWDT);
    return restarts.size() >= 4 && restarts.back().At - restarts.front().At >= 4s;
  }));
  if (c.Confirms) {
    ASSERT_TRUE(WaitUntil([&] { return NotesOf(TSessionEvent::ArmConfirmed) == 1; }));
  }

  const TSimWDTState w = Sim->WDT();
  EXPECT_TRUE(w.Armed);
  EXPECT_EQ(w.Period, 2);
  EXPECT_EQ(w.Fired, 0);
  EXPECT_LT(w.LongestGap, 1000ms);
  EXPECT_TRUE(Session->KeepingAlive());
  // The first failed arming is told once, however often it is sent again.
  EXPECT_EQ(NotesOf(TSessionEvent::ArmFailed), 1);
  if (c.Confirms) {
    EXPECT_EQ(NotesOf(TSessionEvent::ArmConfirmed), 1);
    EXPECT_EQ(Armings(), 1u) << "confirmed by the description: not sent again";
  } else {
    EXPECT_EQ(NotesOf(TSessionEvent::ArmConfirmed), 0);
    EXPECT_GE(Armings(), 2u) << "sent again before every poll until confirmed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Session, KeepAliveFaults,
    ::testing::Values(
        TFaultCase{"arming answer lost",
                   [](TSimBoard& b) { b.SetGarble({cmdSetWDTPCReset}, TSimGarble::Lost); }, true},
        TFaultCase{"arming answer with a wrong marker",
                   [](TSimBoard& b) { b.SetGarble({cmdSetWDTPCReset}, TSimGarble::WrongMarker); },
                   true},
        TFaultCase{"arming answer with bad hex",
                   [](TSimBoard& b) { b.SetGarble({cmdSetWDTPCReset}, TSimGarble::BadHex); }, true},
        TFaultCase{"every answer with bad hex", [](TSimBoard& b) { b.SetFault(TSimFault::BadHex); },
                   false},
        TFaultCase{"a line that drips", [](TSimBoard& b) { b.SetFault(TSimFault::Drip); }, false},
        TFaultCase{"silence", [](TSimBoard& b) { b.SetFault(TSimFault::Silence); }, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Restart answers that never come: the restarts go on (the board takes them) and the change is
// told once each way.
TEST_F(SessionTest, FailingRestartsAreToldOnceAndKeepGoing) {
  StartSim();
  Open(Keep(2));
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Restarts >= 2; }));
  Sim->SetGarble({cmdResetWDT}, TSimGarble::Lost);
  ASSERT_TRUE(WaitUntil([&] { return NotesOf(TSessionEvent::RestartsFailing) == 1; }));
  Sim->SetGarble({}, TSimGarble::None);
  ASSERT_TRUE(WaitUntil([&] { return NotesOf(TSessionEvent::RestartsConfirmed) == 1; }));
  EXPECT_EQ(NotesOf(TSessionEvent::RestartsFailing), 1);
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_LT(Sim->WDT().LongestGap, 1000ms);
}

// ---------------------------------------------------------------------------------------------
// Hang-up and return on the same COM number.

struct TReturnCase {
  const char* Name;
  bool LostPower;  // the board comes back with its watchdog disarmed
};

void PrintTo(const TReturnCase& c, std::ostream* os) {
  *os << c.Name;
}

class BoardReturns : public SessionTest, public ::testing::WithParamInterface<TReturnCase> {};

TEST_P(BoardReturns, PollsAndRestartsResumeByThemselves) {
  const TReturnCase& c = GetParam();
  StartSim();
  Open(Keep(5));
  ASSERT_TRUE(WaitUntil([&] { return Session->KeepingAlive() && Sim->WDT().Restarts >= 2; }));
  ASSERT_EQ(Armings(), 1u);

  Sim->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return NotesOf(TSessionEvent::LineGone) == 1; }));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    return !LastPoll.LineOpen && !LastPoll.Answered;
  }));
  // Reopening attempts (every ReopenInterval) find nothing behind COM1 meanwhile: the polls
  // without a line go on every PollInterval, so ten of them span more than one attempt.
  const int polls = [&] {
    std::lock_guard lock(M);
    return Polls;
  }();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    return Polls >= polls + 10;
  }));
  if (c.LostPower) Sim->SetWDT(false, 0, 0, 0);
  Sim->Replug();
  Link();  // a new pseudo-terminal behind the same number
  const int restarts = Sim->WDT().Restarts;

  ASSERT_TRUE(WaitUntil([&] { return NotesOf(TSessionEvent::LineBack) == 1; }));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    return LastPoll.Answered;
  }));
  EXPECT_TRUE(WaitUntil([&] { return Sim->WDT().Restarts >= restarts + 3; }));
  EXPECT_EQ(Armings(), c.LostPower ? 2u : 1u);
  EXPECT_TRUE(Sim->WDT().Armed);
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_EQ(NotesOf(TSessionEvent::LineGone), 1);
}

INSTANTIATE_TEST_SUITE_P(Session, BoardReturns,
                         ::testing::Values(TReturnCase{"still armed", false},
                                           TReturnCase{"lost power", true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Keeping a watchdog the board may already run: only one it reports disarmed is armed. A
// description without the watchdog's record (here a board without one) is no such report.
TEST_F(SessionTest, KeepIfArmedArmsOnlyAWatchdogReportedDisarmed) {
  TSimConfig cfg;
  cfg.HasWDT = false;
  StartSim(cfg);
  TKeepAlive k = Keep(5);
  k.Start = TKeepAlive::KeepIfArmed;
  Open(k);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    return Polls >= 3;
  }));
  EXPECT_EQ(Armings(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Commands behind a line that never completes an answer: each takes the whole bound, yet the
// restarts are not held up by more than one of them, and every command gets its result.

TEST_F(SessionTest, QueuedCommandsNeverHoldUpARestartAndAllGetResults) {
  StartSim();
  Open(Keep(2));
  ASSERT_TRUE(WaitUntil([&] { return Session->KeepingAlive(); }));
  Sim->SetFault(TSimFault::Drip);
  Sim->ResetGapRecord();

  std::vector<TCommandResult> results(6);
  std::vector<std::thread> callers;
  for (auto& r : results) callers.emplace_back([&] { r = Session->Call(cmdGetRelays); });
  for (auto& t : callers) t.join();

  for (const TCommandResult& r : results) EXPECT_EQ(r.Status, TCommandStatus::NotConfirmed);
  EXPECT_LT(Sim->WDT().LongestGap, 1000ms);
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_GE(Sim->RequestsOf(cmdGetRelays).size(), 6u);
}

// A job's steps go out one after another, each made from the result before it: a command another
// user submits meanwhile (here from within the job, between its read and its frame) comes after
// the whole job; a job on a closed line ends with the failure its steps see.
TEST_F(SessionTest, AJobRunsWithNothingOfAnotherUserBetweenItsSteps) {
  StartSim();
  Sim->SetRelays({true, false, false, false, false, false, false, false});
  Open();
  uint64_t other = 0;
  const TCommandResult r =
      Session->CallJob([&](const TCommandResult* previous) -> std::optional<TJobStep> {
        if (!previous) return TJobStep{cmdGetRelays, {}};
        if (previous->Cmd != cmdGetRelays) return std::nullopt;
        // Another user's change, queued between the read and the frame.
        other = Session->Submit(cmdSetRelays, {0, 0, 1, 0});
        std::vector<uint8_t> frame(previous->Data.begin(), previous->Data.begin() + 4);
        frame[1] = 1;
        return TJobStep{cmdSetRelays, frame};
      });
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Cmd, cmdSetRelays);
  EXPECT_LT(r.Id, other);
  ASSERT_TRUE(WaitUntil([&] { return Sim->RequestsOf(cmdSetRelays).size() == 2; }));
  const auto frames = Sim->RequestsOf(cmdSetRelays);
  EXPECT_EQ(frames[0].Data, (std::vector<uint8_t>{1, 1, 0, 0})) << "built from the read";
  EXPECT_EQ(frames[1].Data, (std::vector<uint8_t>{0, 0, 1, 0}));

  Sim->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return NotesOf(TSessionEvent::LineGone) > 0; }));
  int steps = 0;
  const TCommandResult closed = Session->CallJob([&](const TCommandResult* previous) {
    ++steps;
    return previous ? std::nullopt : std::optional<TJobStep>(TJobStep{cmdGetRelays, {}});
  });
  EXPECT_EQ(closed.Status, TCommandStatus::NoBoard);
  EXPECT_EQ(steps, 2);
}

// With PollsOnChange a poll reaches its reader only when it says something new, when asked for,
// or with a malformed answer. Callbacks come in order, so once a changed poll has come every poll
// posted before it has too: the counts are exact.
TEST_F(SessionTest, PollsOnChangeHandsOverOnlyWhatIsNew) {
  TSimConfig cfg;
  cfg.HasClock = false;  // nothing in the description moves by itself
  StartSim(cfg);
  Open({}, [](TSessionOptions& o) { o.PollsOnChange = true; });
  const auto polls = [&] {
    std::lock_guard lock(M);
    return Polls;
  };
  const auto morePolls = [&](size_t n) {
    const size_t target = Sim->RequestsOf(cmdGetInfo).size() + n;
    ASSERT_TRUE(WaitUntil([&] { return Sim->RequestsOf(cmdGetInfo).size() >= target; }));
  };
  ASSERT_TRUE(WaitUntil([&] { return polls() == 1; }));
  morePolls(5);
  Sim->SetRelays({false, true, false, false, false, false, false, false});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    return LastPoll.Relays && (*LastPoll.Relays)[1];
  }));
  EXPECT_EQ(polls(), 2) << "unchanged polls were handed over";

  Session->PostNextPoll();
  ASSERT_TRUE(WaitUntil([&] { return polls() == 3; }));
  Sim->SetGarble({cmdGetInputs}, TSimGarble::BadHex);
  ASSERT_TRUE(WaitUntil([&] { return polls() >= 6; })) << "every malformed answer is told";
  Sim->SetGarble({}, TSimGarble::None);
  morePolls(5);
  Sim->SetRelays({});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    return LastPoll.Relays && !(*LastPoll.Relays)[1];
  }));
  const int told = polls();
  morePolls(3);
  Sim->SetRelays({true, false, false, false, false, false, false, false});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    return LastPoll.Relays && (*LastPoll.Relays)[0];
  }));
  EXPECT_EQ(polls(), told + 1);
}

// Ending a session cuts short the wait on a dripping line and answers callers still waiting: each
// command here would take its whole answer bound (500 ms) if served, so eight queued calls end
// well before they could have been served one after another.
TEST_F(SessionTest, EndingTheSessionAnswersWaitingCallersAtOnce) {
  constexpr int Callers = 8;
  StartSim();
  Sim->SetFault(TSimFault::Drip);
  Open();
  std::vector<TCommandResult> results(Callers);
  std::vector<std::chrono::steady_clock::time_point> ended(Callers);
  for (auto& r : results) r.Status = TCommandStatus::Done;
  std::vector<std::thread> callers;
  TBoardSession* session = Session.get();
  for (int i = 0; i < Callers; ++i)
    callers.emplace_back([&, i] {
      results[i] = session->Call(cmdGetRelays);
      ended[i] = std::chrono::steady_clock::now();
    });
  // Every caller is inside Call before the session may end: ids count every command given, so a
  // probe's id less the probes so far is the number of calls queued.
  uint64_t probes = 0;
  ASSERT_TRUE(WaitUntil([&] { return Session->Submit(cmdGetInputs) - ++probes >= Callers; }));
  ASSERT_TRUE(WaitUntil([&] { return !Sim->RequestsOf(cmdGetRelays).empty(); }))
      << "the first call's exchange is under way";

  const auto endAt = std::chrono::steady_clock::now();
  Session.reset();
  const auto endTook = std::chrono::steady_clock::now() - endAt;
  for (auto& t : callers) t.join();

  EXPECT_LT(Sim->RequestsOf(cmdGetRelays).size(), size_t{Callers}) << "not all were served";
  for (int i = 0; i < Callers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(results[i].Status, TCommandStatus::Done);
    EXPECT_LT(ended[i] - endAt, 2s) << "served one after another they would take 4 s or more";
  }
  EXPECT_LT(endTook, 2s) << "the wait on the line is cut short";
}

// A board that answers with a state for each relay and input it reports: the poll takes them, the
// rest read as off, and nothing is called malformed.
TEST_F(SessionTest, ShortStateAnswersAreTakenWithTheRestOff) {
  StartSim();
  Sim->SetShortAnswers(true);
  Sim->SetRelays({true, false, true, false, false, false, false, false});
  Sim->SetInputs({false, true, false, false, false, false, false, true, false, false});
  Open();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    return LastPoll.Relays && LastPoll.Inputs;
  }));
  std::lock_guard lock(M);
  EXPECT_EQ(*LastPoll.Relays, (TRelayStates{true, false, true, false, false, false, false, false}));
  EXPECT_EQ(*LastPoll.Inputs,
            (TInputStates{false, true, false, false, false, false, false, true, false, false}));
  EXPECT_TRUE(LastPoll.Malformed.empty()) << LastPoll.Malformed;
}

// ---------------------------------------------------------------------------------------------
// The watchdog as the board reports it: whatever it falls back to, the session arms it again from
// what it keeps, with or without polls of its own.

struct TDriftCase {
  const char* Name;
  std::function<void(TSimBoard&)> Drift;
  bool Polling;
};

void PrintTo(const TDriftCase& c, std::ostream* os) {
  *os << c.Name;
}

class WatchdogDrifts : public SessionTest, public ::testing::WithParamInterface<TDriftCase> {};

TEST_P(WatchdogDrifts, IsArmedAgainFromWhatIsKept) {
  const TDriftCase& c = GetParam();
  StartSim();
  Open(Keep(5), [&](TSessionOptions& o) {
    if (!c.Polling) o.PollInterval = 0ms;
  });
  ASSERT_TRUE(WaitUntil([&] { return Session->Converged() && Sim->WDT().Restarts >= 2; }));
  ASSERT_EQ(Armings(), 1u);

  c.Drift(*Sim);
  EXPECT_TRUE(WaitUntil([&] {
    const TSimWDTState w = Sim->WDT();
    return Armings() == 2 && w.Armed && w.Period == 5 && w.Relay == 2;
  }));
  EXPECT_TRUE(WaitUntil([&] { return Session->Converged(); }));
  const int restarts = Sim->WDT().Restarts;
  EXPECT_TRUE(WaitUntil([&] { return Sim->WDT().Restarts >= restarts + 3; }));
  EXPECT_EQ(NotesOf(TSessionEvent::WatchdogDrifted), 1) << "told once";
  EXPECT_EQ(Armings(), 2u);
  EXPECT_EQ(Sim->WDT().Fired, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Session, WatchdogDrifts,
    ::testing::Values(
        TDriftCase{"disarmed in place, polled", [](TSimBoard& b) { b.DisarmInPlace(); }, true},
        TDriftCase{"disarmed in place, not polled", [](TSimBoard& b) { b.DisarmInPlace(); }, false},
        TDriftCase{"another period", [](TSimBoard& b) { b.SetWDT(true, 30, 30, 2); }, true},
        TDriftCase{"another relay", [](TSimBoard& b) { b.SetWDT(true, 5, 5, 3); }, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A health check that fails stops the restarts, not the keeping: a board that lost its watchdog
// meanwhile is armed again, and then acts.
TEST_F(SessionTest, NotFeedingStillArmsABoardThatLostItsWatchdogSoThatItActs) {
  StartSim();
  Open(Keep(2));
  ASSERT_TRUE(WaitUntil([&] { return Session->KeepingAlive() && Sim->WDT().Restarts >= 2; }));
  Session->SetFeeding(false);
  EXPECT_FALSE(Session->KeepingAlive());
  Sim->DisarmInPlace();
  ASSERT_TRUE(WaitUntil([&] { return Armings() == 2 && Sim->WDT().Armed; }));
  const int restarts = Sim->WDT().Restarts;
  EXPECT_TRUE(WaitUntil([&] { return Sim->WDT().Fired >= 1; }));
  EXPECT_EQ(Sim->WDT().Restarts, restarts) << "nothing fed it";
}

// Disarming is kept like arming: restarts go on until the board confirms the disarming, here
// after a time without a line and with the disarming's answer lost (the description tells).
TEST_F(SessionTest, DisarmingKeepsRestartingUntilTheBoardConfirmsIt) {
  StartSim();
  Open(Keep(4));
  ASSERT_TRUE(WaitUntil([&] { return Session->KeepingAlive() && Sim->WDT().Restarts >= 2; }));
  Sim->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return NotesOf(TSessionEvent::LineGone) == 1; }));
  TKeepAlive off = Keep(0);
  Session->SetKeepAlive(off);
  EXPECT_FALSE(Session->Converged());
  Sim->SetGarble({cmdSetWDTPCReset}, TSimGarble::Lost);
  Sim->Replug();
  Link();
  ASSERT_TRUE(WaitUntil([&] { return Session->Converged(); }));
  const TSimWDTState w = Sim->WDT();
  EXPECT_FALSE(w.Armed);
  EXPECT_EQ(w.Period, 0);
  EXPECT_EQ(w.Fired, 0);
  // The note is handed over on the callbacks' thread, after the state it tells of.
  EXPECT_TRUE(WaitUntil([&] { return NotesOf(TSessionEvent::DisarmConfirmed) >= 1; }));
  EXPECT_FALSE(Session->KeepingAlive()) << "a confirmed disarming needs no restarts";
  EXPECT_EQ(NotesOf(TSessionEvent::DisarmConfirmed), 1) << "told once";
}

// A reader of the polls that is slow for a while still gets every one of them in turn: a watchdog
// that fell back to disarmed and was armed again meanwhile is seen disarmed before it is seen
// armed.
TEST_F(SessionTest, ASlowPollReaderStillSeesAWatchdogThatFellBackForOnePoll) {
  StartSim();
  std::vector<uint16_t> periods;  // of the answered polls handed over once held
  bool holding = false;
  Watch = [&](const TPollSnapshot& s) {
    if (holding && s.Answered) periods.push_back(s.Info.WDT.Timeout);
  };
  Open(Keep(5));
  ASSERT_TRUE(WaitUntil([&] { return Session->Converged() && Armings() == 1; }));
  {
    std::lock_guard lock(M);
    holding = true;
  }
  HoldPolls();
  ASSERT_TRUE(WaitUntil([&] { return HoldingAPoll(); }));
  Sim->DisarmInPlace();
  ASSERT_TRUE(WaitUntil([&] { return Armings() == 2; }));
  // Polled again since, with the poll that found it disarmed still waiting behind the reader.
  const size_t described = Sim->RequestsOf(cmdGetInfo).size();
  ASSERT_TRUE(WaitUntil([&] { return Sim->RequestsOf(cmdGetInfo).size() >= described + 3; }));
  ReleasePolls();
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    const auto fellBack = std::find(periods.begin(), periods.end(), 0);
    return fellBack != periods.end() && std::find(fellBack, periods.end(), 5) != periods.end();
  }));
  EXPECT_EQ(Sim->WDT().Fired, 0);
}

// ---------------------------------------------------------------------------------------------
// Every answer belongs to its request: a board that now and then answers late never has its late
// answer read as the next request's.

TEST_F(SessionTest, LateAnswersAreNeverTakenForAnotherRequests) {
  StartSim();
  const std::array<bool, 8> relays = {true, false, true, false, false, false, false, false};
  const std::array<bool, 10> inputs = {false, true, true, false, true};
  Sim->SetRelays(relays);
  Sim->SetInputs(inputs);
  Sim->SetLate(3, 200ms);
  int polls = 0, wrong = 0;
  Watch = [&](const TPollSnapshot& s) {
    if (!s.Answered) return;
    ++polls;
    if (s.Info.RelaysCount != 4 || s.Info.InputsCount != 8 || s.Info.Info != "Dovrix-SIM") ++wrong;
    if (s.Relays && *s.Relays != relays) ++wrong;
    if (s.Inputs && *s.Inputs != inputs) ++wrong;
  };
  Sim->ResetGapRecord();
  Open(Keep(3));
  // Calls come three at a time, so that they go out back to back: one after another, each call
  // could keep landing on the late answer (two other requests between calls lock it in step).
  std::atomic<int> calls = 0, callsWrong = 0;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
      callers.emplace_back([&] {
        const TCommandResult r = Session->Call(cmdGetRelays);
        if (!r.Ok()) return;
        ++calls;
        TAnswerReader in(r.Data);
        if (ReadRelayStates(in) != relays) ++callsWrong;
      });
    for (auto& t : callers) t.join();
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(M);
        return polls >= 15;
      },
      20s));
  std::lock_guard lock(M);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(callsWrong, 0);
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_LT(Sim->WDT().LongestGap, 1000ms);
}

// A line that never answers is opened again: first once nothing has succeeded for a while, then
// at most every SilentReopenInterval (closing drops DTR and RTS, which some boards mind).
TEST_F(SessionTest, ALineThatNeverAnswersIsOpenedAgainNowAndThen) {
  StartSim();
  Sim->SetFault(TSimFault::Silence);
  Open({}, [](TSessionOptions& o) {
    o.DeadLineAfter = 300ms;
    o.SilentReopenInterval = 1000ms;
  });
  ASSERT_TRUE(WaitUntil([&] { return NotesOf(TSessionEvent::LineGone) >= 3; }));
  std::vector<TSessionNote> gone;
  {
    std::lock_guard lock(M);
    for (const TSessionNote& n : Noted)
      if (n.Event == TSessionEvent::LineGone) gone.push_back(n);
  }
  for (size_t i = 1; i < gone.size(); ++i)
    EXPECT_GE(gone[i].At - gone[i - 1].At, 950ms) << "reopening " << i;
  EXPECT_EQ(gone[0].Fault, TLineFault::Silent);
  EXPECT_GE(gone[0].Silence, 0s);
  EXPECT_GE(NotesOf(TSessionEvent::LineBack), 2);

  Sim->SetFault(TSimFault::None);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(M);
    return LastPoll.Answered;
  }));
}

}  // namespace
