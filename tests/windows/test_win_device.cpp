// TDovrix on Windows, run under Wine against the simulated board: the description, relay commands
// read back from the board, its clock, and the exchange's outcome on a silent line and a missing
// port.
#include <vector>

#include "CommandSet.h"
#include "Device.h"
#include "WineBoard.h"

namespace {

TEST(WinBoard, ReadsTheBoardsDescription) {
  TDovrix board(AnsweringCom());
  ASSERT_TRUE(board.IsOpen()) << "errno " << board.OpenErrno();
  ASSERT_TRUE(board.GetInfo());
  EXPECT_EQ(board.Info, "Dovrix-SIM");
  EXPECT_EQ(board.RelaysCount, 4);
  EXPECT_EQ(board.InputsCount, 8);
  EXPECT_EQ(board.COMCount, 2);
  EXPECT_FALSE(board.NoDateTime);
  EXPECT_EQ(board.Temps, (std::vector<int8_t>{25, 24, -128}));
  EXPECT_NE(board.GetDateTime(), 0);
}

TEST(WinBoard, RelaysSetAreReadBack) {
  TDovrix board(AnsweringCom());
  ASSERT_TRUE(board.IsOpen());
  for (const std::vector<uint8_t>& states : {std::vector<uint8_t>{1, 0, 1, 0}, {0, 0, 0, 0}}) {
    ASSERT_EQ(board.Exchange(cmdSetRelays, states).Status, TExchangeStatus::Done);
    ASSERT_TRUE(board.SendCmd(cmdGetRelays));
    const TRelayStates read = ReadRelayStates(board);
    for (size_t i = 0; i < states.size(); ++i)
      EXPECT_EQ(read[i], states[i] != 0) << "relay " << i + 1;
  }
}

TEST(WinBoard, SilentLineIsNoAnswerAndMissingPortIsNoBoard) {
  TDovrix silent(SilentCom());
  ASSERT_TRUE(silent.IsOpen());
  const auto t0 = Clock::now();
  EXPECT_EQ(silent.Exchange(cmdGetInfo).Status, TExchangeStatus::NoAnswer);
  EXPECT_LT(MsSince(t0), 5000) << "an exchange is bounded";
  EXPECT_FALSE(silent.GetInfo());

  TDovrix missing(AbsentCom());
  EXPECT_EQ(missing.Error(), errNotOpenPort);
  EXPECT_FALSE(missing.Exchange(cmdGetInfo).Ok());
}

}  // namespace
