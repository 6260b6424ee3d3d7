// The board's operations against the simulated board over a real pseudo-terminal: what each
// returns, what reaches the board, and the statuses of what cannot be done.
#include <gtest/gtest.h>

#include <memory>

#include "BoardOps.h"
#include "SimBoard.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;

class BoardOpsTest : public ::testing::Test {
 protected:
  void Open(TSimConfig cfg = {}) {
    Ops.reset();
    Session.reset();
    Sim = std::make_unique<TSimBoard>(cfg);
    TBoardPort port;
    port.Device = Sim->SlavePath();
    TSessionOptions options;
    options.PollInterval = 0ms;
    Session = std::make_unique<TBoardSession>(port, TSessionCallbacks{}, options);
    ASSERT_TRUE(Session->Opened());
    Ops = std::make_unique<TBoardOps>(*Session);
  }
  void SetUp() override { Open(); }
  void TearDown() override {
    Ops.reset();
    Session.reset();
  }
  std::vector<std::vector<uint8_t>> Sent(uint8_t cmd) const {
    std::vector<std::vector<uint8_t>> data;
    for (const auto& r : Sim->RequestsOf(cmd)) data.push_back(r.Data);
    return data;
  }

  std::unique_ptr<TSimBoard> Sim;
  std::unique_ptr<TBoardSession> Session;
  std::unique_ptr<TBoardOps> Ops;
};

// The whole state goes out in one frame; the armed watchdog's relay is left alone; what cannot
// be done sends nothing.
TEST_F(BoardOpsTest, SwitchingFollowsTheWindowsRule) {
  Sim->SetWDT(true, 60, 60, 2);
  Sim->SetRelays({true, true, false, false, false, false, false, false});
  const struct {
    int Relay;
    TRelayAction Action;
    TOpStatus Status;
    std::vector<uint8_t> Frame;  // empty: none sent
  } cases[] = {
      {3, acSet, TOpStatus::Done, {1, 1, 1, 0}},    {1, acInv, TOpStatus::Done, {0, 1, 1, 0}},
      {0, acClrAll, TOpStatus::Done, {0, 1, 0, 0}},  // relay 2 spared
      {2, acClr, TOpStatus::WatchdogRelay, {}},     {5, acSet, TOpStatus::NoSuchRelay, {}},
  };
  for (const auto& c : cases) {
    const size_t before = Sent(cmdSetRelays).size();
    const auto r = Ops->Switch(c.Relay, c.Action);
    EXPECT_EQ(r.Status, c.Status) << c.Relay;
    EXPECT_EQ(r.Info.RelaysCount, 4);
    if (c.Frame.empty()) {
      EXPECT_EQ(Sent(cmdSetRelays).size(), before) << c.Relay;
      continue;
    }
    ASSERT_EQ(Sent(cmdSetRelays).size(), before + 1) << c.Relay;
    EXPECT_EQ(Sent(cmdSetRelays).back(), c.Frame) << c.Relay;
    EXPECT_EQ(r.Value.Count, 4);
  }
  const auto all = Ops->Switch(0, acClrAll);
  EXPECT_EQ(all.Value.Spared, 2);
  EXPECT_TRUE(all.Value.Changed.empty());

  TSimConfig five;
  five.Relays = 5;
  Open(five);
  EXPECT_EQ(Ops->Switch(1, acSet).Status, TOpStatus::NoRelayFrame);
  EXPECT_TRUE(Sent(cmdSetRelays).empty());
}

// A pulse is told once the relay is switched, held as the caller waits, and set back as it was.
TEST_F(BoardOpsTest, APulseSetsItsRelayBackAsItWas) {
  Sim->SetRelays({false, false, true, false, false, false, false, false});
  int told = 0;
  std::chrono::milliseconds held{};
  const auto r = Ops->Pulse(
      3, 250ms,
      [&](const TSwitched& during) {
        ++told;
        EXPECT_FALSE(during.States[2]);
        EXPECT_FALSE(Sim->Relays()[2]);
      },
      [&](std::chrono::milliseconds hold) { held = hold; });
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(held, 250ms);
  EXPECT_TRUE(r.Value.After.States[2]);
  EXPECT_EQ(Sent(cmdSetRelays), (std::vector<std::vector<uint8_t>>{{0, 0, 0, 0}, {0, 0, 1, 0}}));
}

// An arming whose answer was lost is done when the board reports it so; a restart of a watchdog
// that is not armed and a board without a watchdog or clock are refused without a command.
TEST_F(BoardOpsTest, TheWatchdogAndTheClock) {
  EXPECT_EQ(Ops->RestartWatchdog().Status, TOpStatus::NotArmed);
  Sim->SetGarble({cmdSetWDTLoadOff}, TSimGarble::Lost);
  const auto armed = Ops->Arm(45, 3, true);
  ASSERT_TRUE(armed.Ok()) << armed.Detail;
  EXPECT_EQ(armed.Value.Relay, 3);
  EXPECT_TRUE(Sim->WDT().Armed);
  EXPECT_TRUE(Sim->WDT().LoadOffMode);
  EXPECT_TRUE(Ops->RestartWatchdog().Ok());
  const auto disarmed = Ops->Arm(0, std::nullopt, false);
  ASSERT_TRUE(disarmed.Ok());
  EXPECT_EQ(disarmed.Value.Relay, 3) << "the relay the board reports";
  EXPECT_FALSE(Sim->WDT().Armed);

  const auto set = Ops->SetClock({2026, 12, 16, 18, 30, 5, 0});
  ASSERT_TRUE(set.Ok());
  EXPECT_EQ(Sim->Clock(), (std::array<uint8_t, 6>{16, 12, 26, 18, 30, 5}));
  const auto read = Ops->ReadClock();
  ASSERT_TRUE(read.Ok());
  EXPECT_NEAR(read.Value, set.Value, 3.0 / 86400);

  TSimConfig bare;
  bare.HasWDT = false;
  bare.HasClock = false;
  Open(bare);
  EXPECT_EQ(Ops->Arm(30, 1, false).Status, TOpStatus::NoWatchdog);
  EXPECT_EQ(Ops->SyncClock().Status, TOpStatus::NoClock);
  EXPECT_EQ(Ops->ReadClock().Status, TOpStatus::NoClock);
  EXPECT_TRUE(Sent(cmdSetWDTPCReset).empty());
  EXPECT_TRUE(Sent(cmdSetDateTime).empty());
}

// A malformed answer ends the operation with its text; a command without an answer is not
// confirmed.
TEST_F(BoardOpsTest, FailuresOfTheLineAreStatuses) {
  Sim->SetGarble({cmdGetRelays}, TSimGarble::BadHex);
  const auto malformed = Ops->Switch(1, acSet);
  EXPECT_EQ(malformed.Status, TOpStatus::Malformed);
  EXPECT_FALSE(malformed.Detail.empty());
  EXPECT_TRUE(Sent(cmdSetRelays).empty());
  Sim->SetGarble({cmdGetRelays}, TSimGarble::None);
  Sim->SetGarble({cmdSetRelays}, TSimGarble::Lost);
  EXPECT_EQ(Ops->Switch(1, acSet).Status, TOpStatus::NotConfirmed);
  Sim->SetGarble({cmdCOMWrite}, TSimGarble::Lost);
  EXPECT_EQ(Ops->ChannelWrite(1, {0x41}).Status, TOpStatus::NotConfirmed);
  EXPECT_EQ(Ops->ChannelWrite(3, {0x41}).Status, TOpStatus::NoSuchChannel);
  Sim->SetFault(TSimFault::Silence);
  EXPECT_EQ(Ops->Describe().Status, TOpStatus::NoAnswer);
}

// One poll reads the description, then the relays and the inputs asked for that the board has;
// a part the board lacks is not asked for, a malformed answer ends the poll with its text, and a
// closed line says so.
TEST_F(BoardOpsTest, APollReadsThePartsTheBoardHas) {
  Sim->SetRelays({true, false, false, true, false, false, false, false});
  Sim->SetInputs({false, true, false, false, false, false, false, true, false, false});
  const auto both = Ops->ReadState();
  ASSERT_TRUE(both.Ok()) << both.Detail;
  EXPECT_EQ(both.Info.RelaysCount, 4);
  EXPECT_EQ(both.Value.Relays.Count, 4);
  EXPECT_TRUE(both.Value.Relays.On[0] && both.Value.Relays.On[3] && !both.Value.Relays.On[1]);
  EXPECT_EQ(both.Value.Inputs.Count, 8);
  EXPECT_TRUE(both.Value.Inputs.On[1] && both.Value.Inputs.On[7] && !both.Value.Inputs.On[0]);

  const auto relays = Ops->States(true);
  ASSERT_TRUE(relays.Ok());
  EXPECT_EQ(relays.Value.Count, 4);
  EXPECT_EQ(Sent(cmdGetInputs).size(), 1u) << "the relays alone were asked for";

  Sim->SetGarble({cmdGetInputs}, TSimGarble::BadHex);
  const auto malformed = Ops->ReadState();
  EXPECT_EQ(malformed.Status, TOpStatus::Malformed);
  EXPECT_FALSE(malformed.Detail.empty());
  EXPECT_FALSE(malformed.LineClosed);

  TSimConfig noInputs;
  noInputs.Inputs = 0;
  Open(noInputs);
  const auto relaysOnly = Ops->ReadState();
  ASSERT_TRUE(relaysOnly.Ok());
  EXPECT_EQ(relaysOnly.Value.Inputs.Count, 0);
  EXPECT_TRUE(Sent(cmdGetInputs).empty());

  Sim->Unplug();
  EXPECT_TRUE(WaitUntil([&] { return Ops->ReadState().LineClosed; }));
  const auto closed = Ops->ReadState();
  EXPECT_EQ(closed.Status, TOpStatus::NoAnswer);
}

// What a keep-alive keeps: the board's figures unless given, armed at once only when the board
// reports it disarmed and both figures are given; refused otherwise.
TEST(BoardOpsPlan, AKeepAliveKeepsWhatIsGivenOrReported) {
  using S = TOpStatus;
  const TWDT armed{true, 60, 40, 2}, disarmed{true, 0, 0, 3}, none{};
  const struct {
    TWDT Board;
    std::optional<uint16_t> Period;
    std::optional<uint8_t> Relay;
    S Status;
    uint16_t KeptPeriod;
    uint8_t KeptRelay;
    TKeepAlive::TStart Start;
  } cases[] = {
      {armed, {}, {}, S::Done, 60, 2, TKeepAlive::KeepIfArmed},
      {armed, 30, {}, S::Done, 30, 2, TKeepAlive::KeepIfArmed},
      {armed, 30, 5, S::Done, 30, 5, TKeepAlive::KeepIfArmed},
      {disarmed, 30, 5, S::Done, 30, 5, TKeepAlive::ArmNow},
      {disarmed, 30, {}, S::NotArmed, 0, 0, {}},
      {disarmed, {}, 5, S::NotArmed, 0, 0, {}},
      {none, 30, 5, S::NoWatchdog, 0, 0, {}},
  };
  for (const auto& c : cases) {
    TBoardInfo info;
    info.WDT = c.Board;
    const auto r = TBoardOps::PlanKeepAlive(info, c.Period, c.Relay, true, 300ms);
    EXPECT_EQ(r.Status, c.Status) << c.Board.Timeout << " " << c.Period.value_or(0);
    if (!r.Ok()) continue;
    EXPECT_TRUE(r.Value.On);
    EXPECT_EQ(r.Value.Period, c.KeptPeriod);
    EXPECT_EQ(r.Value.Relay, c.KeptRelay);
    EXPECT_EQ(r.Value.Start, c.Start);
    EXPECT_TRUE(r.Value.LoadOff);
    EXPECT_EQ(r.Value.Interval, 300ms);
  }
}

}  // namespace
