// About a minute of line faults under automatic watchdog control, the window running as a user
// has it (boxes shown and left open for a while, the watchdog dialog up): a lost arming answer, a
// dripping line, malformed answers, silence, the watchdog falling back to disarmed with the line
// up, answers that come late, and the board unplugged and back on the same COM number. The board's
// watchdog must never fire, and while it listens its count must never go a second without a
// restart.
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <iostream>

#include "CommandSet.h"
#include "LEDDisplay.h"
#include "UiFixture.h"
#include "WDTForm.h"

namespace {

using namespace std::chrono_literals;

class FaultSoak : public UiTest {};

TEST_F(FaultSoak, AutomaticWatchdogSurvivesEveryLineFault) {
  PresetSetting("Options/Auto WDT", 1);
  PresetSetting("WDT/Timeout", 5);
  PresetSetting("WDT/Relay", 2);
  PresetSetting("WDT/Mode", 0);
  StartSim();
  Sim->SetGarble({cmdSetWDTPCReset}, TSimGarble::Lost);
  Sim->ResetGapRecord();
  TBoxWatcher boxes(400);  // boxes stay up a while: their modal loops run meanwhile
  OpenWindow();
  auto showing = [&] { return Ui(*Window).lbDeviceName->text() == "Dovrix-SIM"; };

  // The arming's answer is lost; the description shows the board armed with the saved figures.
  ASSERT_TRUE(PumpUntil([&] { return Window->KeepingAlive() && Sim->WDT().Restarts >= 3; }));
  EXPECT_TRUE(Sim->WDT().Armed);
  Sim->SetGarble({}, TSimGarble::None);
  PumpFor(3000);

  const struct {
    const char* Name;
    TSimFault Fault;
  } phases[] = {{"drip", TSimFault::Drip},
                {"bad hex", TSimFault::BadHex},
                {"silence", TSimFault::Silence},
                {"wrong marker", TSimFault::WrongMarker}};
  for (const auto& p : phases) {
    SCOPED_TRACE(p.Name);
    Sim->SetFault(p.Fault);
    PumpFor(7000);
    Sim->SetFault(TSimFault::None);
    EXPECT_TRUE(PumpUntil(showing)) << "the window follows the board back";
    EXPECT_EQ(Sim->WDT().Fired, 0);
    EXPECT_LT(Sim->WDT().LongestGap, 1000ms);
  }

  // The board's watchdog falls back to disarmed with the line up: it is armed again within about
  // a second, and no box tells of it.
  {
    SCOPED_TRACE("disarmed in place");
    const size_t boxesBefore = boxes.Boxes.size();
    const auto disarmed = std::chrono::steady_clock::now();
    Sim->DisarmInPlace();
    ASSERT_TRUE(PumpUntil([&] { return Sim->WDT().Armed; }));
    const auto rearmed = std::chrono::steady_clock::now() - disarmed;
    EXPECT_LT(rearmed, 1500ms);
    EXPECT_EQ(Sim->WDT().Period, 5);
    EXPECT_TRUE(PumpUntil([&] { return Ui(*Window).ledTimeoutWDT->Caption() == "5"; }));
    std::cout << "watchdog disarmed in place, armed again after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(rearmed).count() << " ms\n";
    PumpFor(2000);
    EXPECT_EQ(boxes.Boxes.size(), boxesBefore);
  }

  // Every fifth answer comes 200 ms late.
  {
    SCOPED_TRACE("late answers");
    Sim->SetLate(5, 200ms);
    PumpFor(6000);
    Sim->SetLate(0, 0ms);
    EXPECT_TRUE(PumpUntil(showing));
    EXPECT_EQ(Sim->WDT().Fired, 0);
    EXPECT_LT(Sim->WDT().LongestGap, 1000ms);
    EXPECT_LE(boxes.MaxOpenAtOnce, 1);
  }

  // The watchdog dialog open until five restarts have gone out meanwhile (its handler opens it
  // even under automatic control).
  const int beforeDialog = Sim->WDT().Restarts;
  CloseWhen(
      Window.get(),
      [&] {
        return Sim->WDT().Restarts - beforeDialog >= 5 &&
               qobject_cast<TfrmWDT*>(QApplication::activeModalWidget());
      },
      [] {
        if (auto* d = qobject_cast<TfrmWDT*>(QApplication::activeModalWidget()))
          d->btnClose->click();
      });
  Probe(*Window).btnSetWDTClick();
  EXPECT_GE(Sim->WDT().Restarts - beforeDialog, 5);

  // Unplugged and back on a new pseudo-terminal behind the same number.
  Sim->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).lbDeviceName->text().isEmpty(); }));
  PumpFor(1500);
  Sim->Replug();
  RegisterPort(1, Sim->SlavePath());
  const int beforeReturn = Sim->WDT().Restarts;
  EXPECT_TRUE(PumpUntil(showing));
  EXPECT_TRUE(PumpUntil([&] { return Sim->WDT().Restarts >= beforeReturn + 3; }));
  PumpFor(3000);

  const TSimWDTState w = Sim->WDT();
  EXPECT_TRUE(w.Armed);
  EXPECT_EQ(w.Fired, 0);
  EXPECT_LT(w.LongestGap, 1000ms);
  EXPECT_LE(boxes.MaxOpenAtOnce, 1);
  CloseWindow();
}

}  // namespace
