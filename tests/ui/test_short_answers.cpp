// The window against a board that sizes its relay and input answers to what it has: a 4-relay
// board answering the relay states with 4 bytes and its 8 inputs with 8. Its relays and inputs
// show from those answers, poll after poll, and no error box comes.
#include "CommandSet.h"
#include "LEDLamp.h"
#include "UiFixture.h"

namespace {

using ShortAnswers = UiTest;

TEST_F(ShortAnswers, FourRelayBoardShowsItsRelaysAndInputsWithoutAnErrorBox) {
  StartSim();  // 4 relays, 8 inputs
  Sim->SetShortAnswers(true);
  Sim->SetRelays({true, false, false, true});
  Sim->SetInputs({false, true, false, false, false, false, false, true});
  TBoxWatcher boxes;
  OpenWindow();
  WaitPolls(30);

  const std::array<bool, 4> relays = {true, false, false, true};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Ui(*Window).ledRelay[i]->isVisible()) << "relay " << i + 1;
    EXPECT_EQ(Ui(*Window).ledRelay[i]->Status(), relays[i]) << "relay " << i + 1;
  }
  const std::array<bool, 8> inputs = {false, true, false, false, false, false, false, true};
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(Ui(*Window).led[i]->isVisible()) << "input " << i + 1;
    EXPECT_EQ(Ui(*Window).led[i]->Status(), inputs[i]) << "input " << i + 1;
  }
  EXPECT_TRUE(boxes.Boxes.empty())
      << boxes.Boxes.size()
      << " boxes, the first: " << (boxes.Boxes.empty() ? "" : boxes.Boxes[0].Text.toStdString());
}

}  // namespace
