// The window on a replayed board: a capture of the simulated board (dovrixctl capture) served by
// dovrix-sim --replay, and the capture kept in tests/data, show the captured name, relays,
// inputs and temperatures as the board itself did.
#include <signal.h>

#include <fstream>

#include "ChildProcess.h"
#include "LEDLamp.h"
#include "ReplayBoard.h"
#include "UiFixture.h"

namespace {

class ReplayUiTest : public UiTest {
 protected:
  // The window's relay and input lamps that are shown, lit or not.
  static std::vector<bool> Lamps(const auto& lamps) {
    std::vector<bool> states;
    for (const TLEDLamp* l : lamps)
      if (!l->isHidden()) states.push_back(l->Status());
    return states;
  }
  void ExpectShown(TfrmMain& w, const QString& name, const std::vector<bool>& relays,
                   const std::vector<bool>& inputs, const QStringList& temps) {
    EXPECT_TRUE(PumpUntil([&] {
      return Ui(w).lbDeviceName->text() == name && Lamps(Ui(w).ledRelay) == relays &&
             Lamps(Ui(w).led) == inputs;
    })) << Ui(w).lbDeviceName->text().toStdString();
    EXPECT_EQ(Lamps(Ui(w).ledRelay), relays);
    EXPECT_EQ(Lamps(Ui(w).led), inputs);
    for (int i = 0; i < temps.size(); ++i) EXPECT_EQ(Ui(w).lbTemp[i]->text(), temps[i]) << i;
  }
};

TEST_F(ReplayUiTest, ShowsACaptureOfTheSimulatedBoardReplayedByDovrixSim) {
  TSimConfig cfg;
  cfg.Relays = 6;
  cfg.Inputs = 4;
  cfg.Name = "Captured-Board";
  cfg.Temps = {30, -7};
  TSimBoard board(cfg);  // not registered: only the capture reaches it
  board.SetRelays({false, true, false, false, false, true, false, false});
  board.SetInputs({true, false, false, true, false, false, false, false, false, false});
  const std::string file = (ConfigDir / "capture.jsonl").string();
  const TRun capture = TChildProcess(DOVRIXCTL_PATH, {"--device", board.SlavePath(), "capture",
                                                      "--seconds", "1", "--out", file})
                           .Finish();
  ASSERT_EQ(capture.Exit, 0) << capture.Err;

  TChildProcess replay(DOVRIX_SIM_PATH, {"--config-dir", ConfigDir.string(), "--port", "1",
                                         "--replay", file, "--quiet"});
  ASSERT_TRUE(WaitUntil([&] {
    return replay.Out().find("registered as COM1") != std::string::npos;
  })) << replay.Out()
      << replay.Err();
  TfrmMain& w = OpenWindow();
  ExpectShown(w, "Captured-Board", {false, true, false, false, false, true},
              {true, false, false, true}, {"30 C", "-7 C"});
  CloseWindow();
  EXPECT_EQ(replay.Finish(SIGTERM).Exit, 0);
}

TEST_F(ReplayUiTest, ShowsTheKeptCaptureOfTheSimulatedBoard) {
  std::ifstream in(DOVRIX_TEST_DATA_DIR "/sim-capture.jsonl");
  const TCaptureRead read = ReadCapture(in);
  ASSERT_TRUE(read.Capture) << read.Error;
  TReplayBoard board(*read.Capture);
  RegisterPort(1, board.SlavePath());
  TfrmMain& w = OpenWindow();
  ExpectShown(w, "Replay-Demo", {true, false, true, false, false, true},
              {false, false, false, false}, {"21 C", "-3 C"});
  CloseWindow();
}

}  // namespace
