// The window leaving a board whose watchdog it keeps armed under automatic control: picking
// another port, or clearing "Автоматически управлять WDT", asks once whether to disarm it, the
// restarts going on while the question is open. "Отключить" disarms it before its session ends (a
// board that does not confirm within the bound is told; one whose port is picked again is shown
// again with the disarming under way); "Оставить" sends it nothing more. Picking a port never arms
// a watchdog: the new board is fed only when it reports the saved period and relay.
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <chrono>

#include "CommandSet.h"
#include "UiFixture.h"

namespace {

using TBytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const QString Disarm = QStringLiteral("Отключить");
const QString LeaveArmed = QStringLiteral("Оставить");

QString Question(int port, int period) {
  return QStringLiteral(
             "Сторожевой таймер платы на COM%1 настроен на %2 сек и перестанет сбрасываться. "
             "Отключить его?")
      .arg(port)
      .arg(period);
}

TSimConfig Named(const char* name) {
  TSimConfig c;
  c.Name = name;
  return c;
}

std::vector<TSimRequest> Arming(const TSimBoard& b) {
  auto r = b.RequestsOf(cmdSetWDTPCReset);
  auto l = b.RequestsOf(cmdSetWDTLoadOff);
  r.insert(r.end(), l.begin(), l.end());
  return r;
}

int Restarts(const TSimBoard& b) {
  return static_cast<int>(b.RequestsOf(cmdResetWDT).size());
}

class Leaving : public UiTest {
 protected:
  void SaveAutomaticControl(int timeout) {
    PresetSetting("Options/Auto WDT", 1);
    PresetSetting("WDT/Timeout", timeout);
    PresetSetting("WDT/Relay", 2);
  }
  // Automatic control with `timeout` on relay 2: the board on COM1 armed and being restarted.
  // Other boards must be registered before, for the port list to show them.
  void StartKept(int timeout) {
    SaveAutomaticControl(timeout);
    StartSim();
    OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return Window->KeepingAlive() && Restarts(*Sim) >= 2; }));
  }
  // Picks COM<port> as the user does; returns once the window has handled it (a question
  // included).
  void Pick(int port) {
    const int i = Ui(*Window).cbPorts->findText(QStringLiteral("COM%1").arg(port));
    ASSERT_GE(i, 0);
    Ui(*Window).cbPorts->setCurrentIndex(i);
    emit Ui(*Window).cbPorts->activated(i);
  }
  void ExpectOneQuestion(const TBoxWatcher& boxes, int port, int period) {
    ASSERT_GE(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Title, "Dovrix");
    EXPECT_EQ(boxes.Boxes[0].Text, Question(port, period));
    EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Question);
    EXPECT_EQ(boxes.Boxes[0].Buttons, QStringList({LeaveArmed, Disarm}));
  }
  // The board shown let go of the watchdog it was told to feed only if armed so.
  bool LetGo() { return Probe(*Window).Board && !Probe(*Window).Board->Kept().On; }
};

// ---------------------------------------------------------------------------------------------
// Picking another port

TEST_F(Leaving, DisarmOnPickingAnotherPortDisarmsTheOldBoardBeforeItsSessionEnds) {
  TSimBoard second(Named("Second"));
  RegisterPort(12, second.SlavePath());
  ASSERT_NO_FATAL_FAILURE(StartKept(60));
  const int before = Restarts(*Sim);
  // The question stays open until restarts have gone out meanwhile.
  TBoxWatcher boxes([&] { return Restarts(*Sim) - before >= 3; }, Disarm);
  ASSERT_NO_FATAL_FAILURE(Pick(12));
  ASSERT_NO_FATAL_FAILURE(ExpectOneQuestion(boxes, 1, 60));
  EXPECT_GE(Restarts(*Sim) - before, 3) << "restarts go on while the question is open";

  // The new board is shown while the old one is disarmed; once it confirms, its session ends.
  EXPECT_EQ(Probe(*Window).Board->PortNumber(), 12);
  EXPECT_TRUE(PumpUntil([&] { return Probe(*Window).LeftBoards.empty(); }));
  const TSimWDTState w = Sim->WDT();
  EXPECT_FALSE(w.Armed);
  EXPECT_EQ(w.Period, 0);
  EXPECT_EQ(w.Fired, 0);
  const auto arming = Arming(*Sim);
  ASSERT_EQ(arming.size(), 2u);
  EXPECT_EQ(arming[1].Cmd, cmdSetWDTPCReset);
  EXPECT_EQ(arming[1].Data, (TBytes{0, 0, 2}));
  const size_t requests = Sim->Requests().size();

  // The new board reports its watchdog disarmed: nothing arms or restarts it.
  ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).lbDeviceName->text() == "Second" && LetGo(); }));
  EXPECT_TRUE(Arming(second).empty());
  EXPECT_EQ(Restarts(second), 0);
  EXPECT_EQ(Sim->Requests().size(), requests);
  EXPECT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_TRUE(Window->close());
}

TEST_F(Leaving, LeaveArmedSendsTheOldBoardNothingMoreAndItActsWhenItsPeriodRunsOut) {
  TSimBoard second(Named("Second"));
  RegisterPort(12, second.SlavePath());
  ASSERT_NO_FATAL_FAILURE(StartKept(2));
  TBoxWatcher boxes(0, LeaveArmed);
  ASSERT_NO_FATAL_FAILURE(Pick(12));
  const auto left = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(ExpectOneQuestion(boxes, 1, 2));
  EXPECT_TRUE(Probe(*Window).LeftBoards.empty());

  ASSERT_TRUE(PumpUntil([&] { return Sim->WDT().Fired >= 1; }));
  // Only a request already on its way when the session ended may have come after.
  for (const TSimRequest& r : Sim->Requests()) EXPECT_LT(r.At, left + 100ms) << int(r.Cmd);
  EXPECT_EQ(Arming(*Sim).size(), 1u);
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

// A board that does not confirm the disarming within the bound is told, once the bound has
// passed; closing waits for it.
TEST_F(Leaving, DisarmNotConfirmedIsToldAfterTheBound) {
  TSimBoard second(Named("Second"));
  RegisterPort(12, second.SlavePath());
  ASSERT_NO_FATAL_FAILURE(StartKept(60));
  Sim->SetFault(TSimFault::Silence);
  TBoxWatcher boxes(0, Disarm);
  const auto picked = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(Pick(12));
  ASSERT_NO_FATAL_FAILURE(ExpectOneQuestion(boxes, 1, 60));
  ASSERT_EQ(Probe(*Window).LeftBoards.size(), 1u);
  EXPECT_FALSE(Window->close()) << "closing waits for the disarming";

  ASSERT_TRUE(PumpUntil([&] { return boxes.Boxes.size() == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - picked, TfrmMain::DisarmBound);
  EXPECT_EQ(boxes.Boxes[1].Text,
            "Плата на COM1 не подтвердила, что её сторожевой таймер отключён: он может сработать.");
  EXPECT_EQ(boxes.Boxes[1].Icon, QMessageBox::Critical);
  EXPECT_TRUE(PumpUntil([&] { return Probe(*Window).LeftBoards.empty(); }));
  EXPECT_TRUE(Window->close());
  EXPECT_EQ(boxes.Boxes.size(), 2u);
}

// The port of a board still being disarmed is held by its session: picked again, that board is
// shown again and its disarming goes on.
TEST_F(Leaving, PickingBackABoardBeingDisarmedShowsItAgain) {
  TSimBoard second(Named("Second"));
  RegisterPort(12, second.SlavePath());
  ASSERT_NO_FATAL_FAILURE(StartKept(60));
  Sim->SetFault(TSimFault::Silence);  // the disarming cannot be confirmed yet
  TBoxWatcher boxes(0, Disarm);
  ASSERT_NO_FATAL_FAILURE(Pick(12));
  ASSERT_EQ(Probe(*Window).LeftBoards.size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).lbDeviceName->text() == "Second" && LetGo(); }));

  ASSERT_NO_FATAL_FAILURE(Pick(1));  // COM12 was never fed: nothing to ask
  EXPECT_TRUE(Probe(*Window).LeftBoards.empty());
  ASSERT_NE(Probe(*Window).Board, nullptr);
  EXPECT_EQ(Probe(*Window).Board->PortNumber(), 1);
  EXPECT_TRUE(Probe(*Window).Board->Disarming());
  Sim->SetFault(TSimFault::None);
  EXPECT_TRUE(PumpUntil([&] { return !Probe(*Window).Board->Disarming(); }));
  EXPECT_FALSE(Sim->WDT().Armed);
  EXPECT_FALSE(Probe(*Window).Board->Kept().On);
  EXPECT_TRUE(PumpUntil([&] { return Ui(*Window).lbDeviceName->text() == "Dovrix-SIM"; }));
  EXPECT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_TRUE(Arming(second).empty());
}

// The board shown, picked again, is opened anew without a question; its restarts go on.
TEST_F(Leaving, PickingTheSamePortAgainKeepsItFed) {
  ASSERT_NO_FATAL_FAILURE(StartKept(60));
  Sim->ResetGapRecord();
  TBoxWatcher boxes;
  ASSERT_NO_FATAL_FAILURE(Pick(1));
  const int before = Restarts(*Sim);
  EXPECT_TRUE(PumpUntil([&] { return Restarts(*Sim) >= before + 3; }));
  EXPECT_EQ(Arming(*Sim).size(), 1u);
  EXPECT_LT(Sim->WDT().LongestGap, 1000ms);
  EXPECT_TRUE(boxes.Boxes.empty());
}

// ---------------------------------------------------------------------------------------------
// Picking a port: fed only when the board reports the saved period and relay

struct TPickCase {
  const char* Name;
  bool Armed;
  uint16_t Period;
  uint8_t Relay;
  bool Fed;
};

void PrintTo(const TPickCase& c, std::ostream* os) {
  *os << c.Name;
}

class PickTable : public Leaving, public ::testing::WithParamInterface<TPickCase> {};

TEST_P(PickTable, PickingAPortNeverArmsTheWatchdog) {
  const TPickCase& c = GetParam();
  SaveAutomaticControl(60);
  PresetSetting("Hardware/COM port", 5);  // nothing there: the start arms nothing
  StartSim();
  Sim->SetWDT(c.Armed, c.Period, c.Period, c.Relay);
  TBoxWatcher boxes;
  OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return boxes.Boxes.size() == 1u; }));  // COM5 not available

  ASSERT_NO_FATAL_FAILURE(Pick(1));
  if (c.Fed) {
    EXPECT_TRUE(PumpUntil([&] { return Restarts(*Sim) >= 3; }));
    EXPECT_TRUE(Window->KeepingAlive());
  } else {
    ASSERT_TRUE(PumpUntil([&] { return LetGo(); }));
    EXPECT_EQ(Restarts(*Sim), 0);
  }
  EXPECT_TRUE(Arming(*Sim).empty());
  const TSimWDTState w = Sim->WDT();
  EXPECT_EQ(w.Armed, c.Armed);
  EXPECT_EQ(w.Period, c.Period);
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pick, PickTable,
                         ::testing::Values(TPickCase{"disarmed", false, 0, 0, false},
                                           TPickCase{"armed as saved", true, 60, 2, true},
                                           TPickCase{"another period", true, 30, 2, false},
                                           TPickCase{"another relay", true, 60, 3, false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------------------------
// Clearing automatic control

class ClearingTable : public Leaving, public ::testing::WithParamInterface<bool> {};

TEST_P(ClearingTable, ClearingAutomaticControlAsksTheSame) {
  const bool disarm = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartKept(60));
  const int before = Restarts(*Sim);
  TBoxWatcher boxes([&] { return Restarts(*Sim) - before >= 2; }, disarm ? Disarm : LeaveArmed);
  Ui(*Window).cbAutoWDT->click();  // returns once the question is answered
  EXPECT_FALSE(Ui(*Window).cbAutoWDT->isChecked());
  ASSERT_NO_FATAL_FAILURE(ExpectOneQuestion(boxes, 1, 60));
  EXPECT_GE(Restarts(*Sim) - before, 2) << "restarts go on while the question is open";
  EXPECT_TRUE(Ui(*Window).edtTimeoutWDT->isEnabled());
  EXPECT_TRUE(Ui(*Window).cbRelayWDT->isEnabled());

  if (disarm) {
    EXPECT_TRUE(PumpUntil([&] { return !Probe(*Window).Board->Disarming(); }));
    EXPECT_FALSE(Sim->WDT().Armed);
    EXPECT_EQ(Sim->WDT().Period, 0);
    EXPECT_FALSE(Probe(*Window).Board->Kept().On);
    EXPECT_EQ(Arming(*Sim).back().Data, (TBytes{0, 0, 2}));
  } else {
    EXPECT_TRUE(Sim->WDT().Armed);
    EXPECT_EQ(Arming(*Sim).size(), 1u);
  }
  // Restarts stop (at once when left armed, once the board confirms when disarmed).
  EXPECT_FALSE(Window->KeepingAlive());
  const int restarts = Restarts(*Sim);
  const size_t armings = Arming(*Sim).size();

  // Checking it again arms nothing and restarts nothing until the next start. Over the board
  // left armed, once it counts down, it asks whether to keep that watchdog fed; "Оставить" leaves
  // it so.
  if (!disarm) {
    ASSERT_TRUE(PumpUntil([&] { return Probe(*Window).Board->Unfed(); }));
  }
  Ui(*Window).cbAutoWDT->click();
  EXPECT_TRUE(Ui(*Window).cbAutoWDT->isChecked());
  // Polls go on for two restart intervals: a restart or an arming owed would have gone out.
  WaitPollsOver(2 * TKeepAlive{}.Interval);
  EXPECT_EQ(Restarts(*Sim), restarts);
  EXPECT_EQ(Arming(*Sim).size(), armings);
  ASSERT_EQ(boxes.Boxes.size(), disarm ? 1u : 2u);
  if (!disarm) {
    EXPECT_TRUE(boxes.Boxes[1].Text.startsWith("Сторожевой таймер платы на COM1 взведён на 60 сек"))
        << boxes.Boxes[1].Text.toStdString();
    EXPECT_TRUE(Ui(*Window).lbWDTUnfed->isVisible());
  }
  EXPECT_EQ(Sim->WDT().Fired, 0);
}

INSTANTIATE_TEST_SUITE_P(Clear, ClearingTable, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Disarm" : "LeaveArmed"; });

}  // namespace
