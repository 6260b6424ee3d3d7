// The board object against the simulated board: a whole session, and every fault the line can
// show reaching the right result without hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "CommandSet.h"
#include "Device.h"
#include "PtyPeer.h"
#include "SimBoard.h"
#include "VirtualClock.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class SimBoardTest : public ::testing::Test {
 protected:
  void Start(TSimConfig cfg = {}, std::shared_ptr<TSimClock> clock = nullptr) {
    Sim = std::make_unique<TSimBoard>(cfg, std::move(clock));
    Board = std::make_unique<TDovrix>(Sim->SlavePath());
    ASSERT_EQ(Board->Error(), errNoError);
  }
  std::unique_ptr<TSimBoard> Sim;
  std::unique_ptr<TDovrix> Board;
};

TEST_F(SimBoardTest, SessionFollowsTheBoard) {
  TSimConfig cfg;
  cfg.Relays = 6;
  cfg.Inputs = 10;
  cfg.Name = "Стенд";
  cfg.Temps = {21, -5};
  cfg.Channels = 3;
  auto clock = std::make_shared<TVirtualClock>();
  Start(cfg, clock);
  ASSERT_TRUE(Board->GetInfo());
  EXPECT_EQ(Board->RelaysCount, 6);
  EXPECT_EQ(Board->InputsCount, 10);
  EXPECT_EQ(Board->Info, "Стенд");
  EXPECT_EQ(Board->Temps, (std::vector<int8_t>{21, -5}));
  EXPECT_EQ(Board->COMCount, 3);
  EXPECT_FALSE(Board->NoDateTime);

  TRelayStates want{true, false, true, false, false, true, false, false};
  ASSERT_TRUE(Board->SendCmd(cmdSetRelays, RelayStateBytes(want, 6)));
  ASSERT_TRUE(Board->SendCmd(cmdGetRelays));
  EXPECT_EQ(ReadRelayStates(*Board), want);

  ASSERT_TRUE(Board->SendCmd(cmdSetWDTLoadOff, WDTArmBytes(300, 2)));
  ASSERT_TRUE(Board->GetInfo());
  EXPECT_TRUE(Board->WDT.Enabled);
  EXPECT_EQ(Board->WDT.Timeout, 300);
  EXPECT_EQ(Board->WDT.Relay, 2);
  ASSERT_TRUE(Board->SendCmd(cmdResetWDT));
  EXPECT_EQ(Sim->WDT().Restarts, 1);

  ASSERT_TRUE(Board->SendCmd(cmdSetDateTime, ClockBytes({2025, 3, 15, 12, 34, 56, 0})));
  const TDateTime set = *EncodeDateTime({2025, 3, 15, 12, 34, 56, 0});
  EXPECT_EQ(Board->GetDateTime(), set);
  clock->Advance(2s);
  EXPECT_EQ(Board->GetDateTime(), *EncodeDateTime({2025, 3, 15, 12, 34, 58, 0}));

  const uint8_t payload[] = {0x41, 0x42};
  ASSERT_TRUE(Board->SendCmd(cmdCOMWrite, ChannelWriteBytes(2, payload)));
  ASSERT_TRUE(Board->SendCmd(cmdCOMSetRate, {2, 3}));
  ASSERT_TRUE(Board->SendCmd(cmdCOMReadClear, {2}));
  TChannelAnswer a = ReadChannelAnswer(*Board);
  EXPECT_EQ(a.RateCode, 3);
  EXPECT_EQ(a.Bytes, (std::vector<uint8_t>{0x41, 0x42}));
  EXPECT_TRUE(Sim->ChannelRx(2).empty());

  auto requests = Sim->RequestsOf(cmdSetRelays);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Raw, ":01010001000001;");
}

struct FaultCase {
  TSimFault fault;
  const char* name;
  enum { Accepted, Rejected, Throws } result;
};
// Shown in test listings instead of the bytes of the case.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultTable : public SimBoardTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, EveryFaultEndsWithinItsTimeOut) {
  const FaultCase& c = GetParam();
  Start();
  ASSERT_TRUE(Board->GetInfo());
  Sim->SetFault(c.fault);
  auto t0 = Clock::now();
  switch (c.result) {
    case FaultCase::Accepted:
      EXPECT_TRUE(Board->GetInfo()) << c.name;
      EXPECT_EQ(Board->RelaysCount, 4) << c.name;
      EXPECT_EQ(Board->Info, "Dovrix-SIM") << c.name;
      break;
    case FaultCase::Rejected:
      EXPECT_FALSE(Board->GetInfo()) << c.name;
      EXPECT_FALSE(Board->SendCmd(cmdGetRelays)) << c.name << ", again";
      break;
    case FaultCase::Throws:
      EXPECT_THROW(Board->GetInfo(), EConvertError) << c.name;
      break;
  }
  // The slowest case: 512 characters of an endless stream, ended by the bound on one answer.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count(), 10)
      << c.name;
  Sim->SetFault(TSimFault::None);
  if (c.fault != TSimFault::HangUp) {
    EXPECT_TRUE(Board->GetInfo()) << c.name << ": recovers";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTable,
    ::testing::Values(FaultCase{TSimFault::Noise, "noise", FaultCase::Accepted},
                      FaultCase{TSimFault::LowerCase, "lower case", FaultCase::Accepted},
                      // A whole description at 20 ms a character takes longer than an answer may.
                      FaultCase{TSimFault::SlowDrip, "slow drip", FaultCase::Rejected},
                      FaultCase{TSimFault::Silence, "silence", FaultCase::Rejected},
                      FaultCase{TSimFault::WrongMarker, "wrong marker", FaultCase::Rejected},
                      FaultCase{TSimFault::EndlessStream, "endless stream", FaultCase::Rejected},
                      FaultCase{TSimFault::HangUp, "hang-up", FaultCase::Rejected},
                      FaultCase{TSimFault::BadHex, "bad hex", FaultCase::Throws}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A short answer trickling in within the bound on one answer is still taken; a long one is cut off
// at the bound like silence, however regularly its characters come.
TEST_F(SimBoardTest, SlowAnswersAreTakenWithinTheBoundOnly) {
  Start({});
  Sim->SetFault(TSimFault::SlowDrip);
  const auto t0 = Clock::now();
  EXPECT_TRUE(Board->SendCmd(cmdResetWDT));  // ":33;" at 20 ms a character
  const auto t1 = Clock::now();
  EXPECT_FALSE(Board->GetInfo());
  const auto t2 = Clock::now();
  EXPECT_GE(t2 - t1, TDovrix::AnswerBound);
  // Cut off well before the whole description could have dripped in (about 1.6 s).
  EXPECT_LT(t2 - t1, std::chrono::milliseconds(1200));
  EXPECT_LT(t1 - t0, TDovrix::AnswerBound);
}

TEST(SimBoardPort, RegisteredNumberOpensAndAnswers) {
  TTempConfig cfg;
  TSimBoard sim;
  cfg.Link(5, sim.SlavePath());
  TDovrix board(5, TPortMap(cfg.Ports(), cfg.Dir() / "nodev"));
  ASSERT_EQ(board.Error(), errNoError);
  EXPECT_TRUE(board.SendCmd(cmdGetInfo));
  EXPECT_EQ(sim.Requests().back().Raw, ":03;");
}

}  // namespace
