// The 100 ms polling cycle against the simulated board: which controls exist for the board's
// relays, inputs and sensors, the watchdog figures and the refusal to close while it is armed,
// the relay lamps and inputs, the relay and channel lists, the board's clock as text, the
// no-board state when the board falls silent, and errors thrown by a poll shown one box at a time.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>

#include "ClockText.h"
#include "CommandSet.h"
#include "LEDDisplay.h"
#include "LEDLamp.h"
#include "UiFixture.h"

namespace {

template <class Array>
int Shown(const Array& controls) {
  int n = 0;
  for (const QWidget* c : controls) n += c->isHidden() ? 0 : 1;
  return n;
}

// Shown controls of a numbered family must be the first ones: 1 … n.
template <class Array>
bool ShownFromTheStart(const Array& controls) {
  bool hiddenSeen = false;
  for (const QWidget* c : controls) {
    if (c->isHidden()) hiddenSeen = true;
    if (!c->isHidden() && hiddenSeen) return false;
  }
  return true;
}

std::vector<bool> Enabled(const std::array<QToolButton*, 8>& buttons, int n) {
  std::vector<bool> e;
  for (int i = 0; i < n; ++i) e.push_back(buttons[i]->isEnabled());
  return e;
}

TSimConfig BareBoard(int relays = 4, int inputs = 8) {
  TSimConfig c;
  c.Relays = relays;
  c.Inputs = inputs;
  c.HasClock = false;
  c.HasWDT = false;
  c.Temps = {};
  c.Channels = 0;
  return c;
}

class Polling : public UiTest {
 protected:
  // Starts the board and the window and waits for the first full poll.
  TfrmMain& Start(const TSimConfig& cfg) {
    StartSim(cfg);
    TfrmMain& w = OpenWindow();
    EXPECT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));
    WaitPolls(1);
    return w;
  }
  // Changes the board and waits until the window has polled it twice.
  void Reconfigure(const TSimConfig& cfg) {
    Sim->SetConfig(cfg);
    Sim->ClearRequests();
    ASSERT_TRUE(PumpUntil([&] { return Sim->RequestsOf(cmdGetInfo).size() >= 3; }));
  }
};

// ---------------------------------------------------------------------------------------------

TEST_F(Polling, BoardWithFourRelaysAndEightInputsAndNoRecords) {
  TfrmMain& w = Start(BareBoard(4, 8));

  EXPECT_EQ(Shown(Ui(w).btnRelay), 4);
  EXPECT_TRUE(ShownFromTheStart(Ui(w).btnRelay));
  for (int i = 0; i < MaxRelays; ++i)
    EXPECT_EQ(Ui(w).ledRelay[i]->isHidden(), Ui(w).btnRelay[i]->isHidden()) << i;
  EXPECT_EQ(Enabled(Ui(w).btnRelay, 4), std::vector<bool>(4, true));
  EXPECT_EQ(Shown(Ui(w).led), 8);
  EXPECT_TRUE(ShownFromTheStart(Ui(w).led));
  for (int i = 0; i < MaxInputs; ++i)
    EXPECT_EQ(Ui(w).lbSens[i]->isHidden(), Ui(w).led[i]->isHidden()) << i;
  EXPECT_TRUE(Ui(w).lbNoneSens->isHidden());

  for (TLEDDisplay* d : {Ui(w).ledTimeoutWDT, Ui(w).ledCntWDT, Ui(w).ledRelayWDT})
    EXPECT_EQ(d->Caption(), "");
  EXPECT_FALSE(Ui(w).btnSetWDT->isEnabled());
  EXPECT_FALSE(Ui(w).btnResetWDT->isEnabled());
  EXPECT_FALSE(Probe(w).WDTActive());
  EXPECT_EQ(Ui(w).lbDateTime->text(), "- - -");
  EXPECT_FALSE(Ui(w).btnSyncDateTime->isEnabled());
  for (QLabel* t : Ui(w).lbTemp) EXPECT_EQ(t->text(), "");
  EXPECT_FALSE(Ui(w).PageControl->isTabVisible(Ui(w).PageControl->indexOf(Ui(w).tbCOM)));
  EXPECT_TRUE(Ui(w).btnAction->isEnabled());
  EXPECT_EQ(Items(Ui(w).cbRelayWDT), QStringList({"Реле №1", "Реле №2", "Реле №3", "Реле №4"}));
  EXPECT_EQ(Ui(w).cbRelayWDT->currentIndex(), -1);
  EXPECT_EQ(Items(Ui(w).cbRelayReset),
            QStringList({"<все>", "Реле №1", "Реле №2", "Реле №3", "Реле №4"}));
  EXPECT_EQ(Ui(w).cbRelayReset->currentIndex(), 0);
  EXPECT_EQ(Ui(w).TrayIcon->toolTip(), "Dovrix");

  // Every tick: description, relays, inputs, in this order.
  Sim->ClearRequests();
  WaitPolls(2);
  const auto requests = Sim->Requests();
  ASSERT_GE(requests.size(), 3u);
  size_t first = 0;
  while (requests[first].Cmd != cmdGetInfo) ++first;
  ASSERT_LE(first + 3, requests.size());
  EXPECT_EQ(requests[first].Raw, ":03;");
  EXPECT_EQ(requests[first + 1].Raw, ":04;");
  EXPECT_EQ(requests[first + 2].Raw, ":02;");
}

// How many controls exist for a board's counts, and whether inputs are asked for at all.
TEST_F(Polling, ControlsFollowTheRelayAndInputCounts) {
  const struct {
    int Relays, Inputs;
    int Buttons, Lamps, ListEntries;
  } cases[] = {
      {4, 8, 4, 8, 4}, {0, 0, 0, 0, 0},    {8, 10, 8, 10, 8}, {1, 3, 1, 3, 1},
      {6, 0, 6, 0, 6}, {10, 12, 8, 10, 8}, {2, 1, 2, 1, 2},
  };
  Start(BareBoard());
  TfrmMain& w = *Window;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Relays << " relays, " << c.Inputs << " inputs");
    Reconfigure(BareBoard(c.Relays, c.Inputs));
    EXPECT_EQ(Shown(Ui(w).btnRelay), c.Buttons);
    EXPECT_TRUE(ShownFromTheStart(Ui(w).btnRelay));
    EXPECT_EQ(Shown(Ui(w).ledRelay), c.Buttons);
    EXPECT_EQ(Shown(Ui(w).led), c.Lamps);
    EXPECT_TRUE(ShownFromTheStart(Ui(w).led));
    EXPECT_EQ(Shown(Ui(w).lbSens), c.Lamps);
    EXPECT_EQ(Ui(w).lbNoneSens->isHidden(), c.Lamps > 0);
    EXPECT_EQ(Ui(w).cbRelayWDT->count(), c.ListEntries);
    EXPECT_EQ(Ui(w).cbRelayReset->count(), c.ListEntries + 1);
    // Command 2 only while the board has inputs.
    Sim->ClearRequests();
    WaitPolls(2);
    EXPECT_EQ(Sim->RequestsOf(cmdGetInputs).empty(), c.Inputs == 0);
    EXPECT_FALSE(Sim->RequestsOf(cmdGetRelays).empty());
  }
}

// More relays than buttons: the list never matches the count, so it is rebuilt at every tick and
// a choice in it does not last.
TEST_F(Polling, MoreThanEightRelaysRebuildTheListsEveryTick) {
  TfrmMain& w = Start(BareBoard(10, 0));
  EXPECT_EQ(Shown(Ui(w).btnRelay), 8);
  Ui(w).cbRelayWDT->setCurrentIndex(4);
  Ui(w).cbRelayReset->setCurrentIndex(3);
  WaitPolls(2);
  EXPECT_EQ(Ui(w).cbRelayWDT->currentIndex(), -1);
  EXPECT_EQ(Ui(w).cbRelayReset->currentIndex(), 0);

  // With a matching count the choice survives.
  Reconfigure(BareBoard(8, 0));
  Ui(w).cbRelayWDT->setCurrentIndex(4);
  Ui(w).cbRelayReset->setCurrentIndex(3);
  WaitPolls(2);
  EXPECT_EQ(Ui(w).cbRelayWDT->currentIndex(), 4);
  EXPECT_EQ(Ui(w).cbRelayReset->currentIndex(), 3);
}

TEST_F(Polling, SavedRelayIsPreselectedWhenTheBoardHasIt) {
  const struct {
    int Saved;
    int Index;
  } cases[] = {{3, 2}, {6, -1}, {0, -1}, {4, 3}, {-1, -1}};
  StartSim(BareBoard(4, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Saved);
    PresetSetting("WDT/Relay", c.Saved);
    TfrmMain& w = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return Ui(w).cbRelayWDT->count() == 4; }));
    EXPECT_EQ(Ui(w).cbRelayWDT->currentIndex(), c.Index);
    CloseWindow();
  }
}

// ---------------------------------------------------------------------------------------------
// Watchdog figures

TEST_F(Polling, ArmedWatchdogDisablesItsRelayAndRefusesClosing) {
  TSimConfig cfg = BareBoard(4, 0);
  cfg.HasWDT = true;
  TfrmMain& w = Start(cfg);
  EXPECT_EQ(Ui(w).ledTimeoutWDT->Caption(), "0");
  EXPECT_TRUE(Ui(w).btnSetWDT->isEnabled());
  EXPECT_TRUE(Ui(w).btnResetWDT->isEnabled());
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));

  Sim->SetWDT(false, 60, 10, 2);  // reported as is; the count does not run
  ASSERT_TRUE(PumpUntil([&] { return Probe(w).WDTActive(); }));
  WaitPolls(1);
  EXPECT_EQ(Ui(w).ledTimeoutWDT->Caption(), "60");
  EXPECT_EQ(Ui(w).ledCntWDT->Caption(), "10");
  EXPECT_EQ(Ui(w).ledRelayWDT->Caption(), "2");
  EXPECT_EQ(Enabled(Ui(w).btnRelay, 4), std::vector<bool>({true, false, true, true}));
  EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_NE(Probe(w).Board, nullptr);
  EXPECT_FALSE(fs::exists(ConfigDir / "Dovrix.ini"));

  // Automatic control keeps the manual buttons off whatever the board reports.
  Ui(w).cbAutoWDT->setChecked(true);
  WaitPolls(2);
  EXPECT_FALSE(Ui(w).btnSetWDT->isEnabled());
  EXPECT_FALSE(Ui(w).btnResetWDT->isEnabled());
  Ui(w).cbAutoWDT->setChecked(false);

  // Period 0: the figures stay, nothing is blocked.
  Sim->SetWDT(false, 0, 10, 2);
  ASSERT_TRUE(PumpUntil([&] { return !Probe(w).WDTActive(); }));
  WaitPolls(1);
  EXPECT_EQ(Ui(w).ledTimeoutWDT->Caption(), "0");
  EXPECT_EQ(Ui(w).ledCntWDT->Caption(), "10");
  EXPECT_EQ(Ui(w).ledRelayWDT->Caption(), "2");
  EXPECT_EQ(Enabled(Ui(w).btnRelay, 4), std::vector<bool>(4, true));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(fs::exists(ConfigDir / "Dovrix.ini"));
}

// A running watchdog counts down on the board; the display follows.
TEST_F(Polling, WatchdogCountFollowsTheBoard) {
  TSimConfig cfg = BareBoard(4, 0);
  cfg.HasWDT = true;
  TfrmMain& w = Start(cfg);
  Sim->SetWDT(true, 30, 30, 3);
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).ledCntWDT->Caption() == "30"; }));
  EXPECT_TRUE(PumpUntil([&] { return Ui(w).ledCntWDT->Caption() == "29"; }));
  EXPECT_EQ(Enabled(Ui(w).btnRelay, 4), std::vector<bool>({true, true, false, true}));
}

TEST_F(Polling, PulseUnderWayDisablesItsRelayButtons) {
  TfrmMain& w = Start(BareBoard(4, 0));
  const struct {
    uint8_t ResetRelay;
    std::vector<bool> Enabled;
  } cases[] = {{3, {true, true, false, true}},
               {255, {false, false, false, false}},
               {1, {false, true, true, true}},
               {0, {true, true, true, true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.ResetRelay));
    Probe(w).SetResetRelay(c.ResetRelay);
    WaitPolls(2);
    EXPECT_EQ(Enabled(Ui(w).btnRelay, 4), c.Enabled);
  }
}

// ---------------------------------------------------------------------------------------------
// Lamps, temperatures, channels, clock

TEST_F(Polling, RelayAndInputAnswersLightTheirLamps) {
  TfrmMain& w = Start(BareBoard(8, 10));
  Sim->SetRelays({true, false, false, true, false, false, false, false});
  Sim->SetInputs({false, true, false, false, false, false, false, false, false, true});
  WaitPolls(2);
  std::vector<bool> relays, inputs;
  for (TLEDLamp* l : Ui(w).ledRelay) relays.push_back(l->Status());
  for (TLEDLamp* l : Ui(w).led) inputs.push_back(l->Status());
  EXPECT_EQ(relays, std::vector<bool>({true, false, false, true, false, false, false, false}));
  EXPECT_EQ(inputs, std::vector<bool>(
                        {false, true, false, false, false, false, false, false, false, true}));

  Sim->SetRelays({false, true, false, false, false, false, false, true});
  WaitPolls(2);
  EXPECT_FALSE(Ui(w).ledRelay[0]->Status());
  EXPECT_TRUE(Ui(w).ledRelay[1]->Status());
  EXPECT_TRUE(Ui(w).ledRelay[7]->Status());
}

TEST_F(Polling, TemperaturesShowOneLabelPerSensor) {
  const struct {
    std::vector<int8_t> Temps;
    QStringList Texts;
  } cases[] = {
      {{25, -1, -128}, {"25 C", "-1 C", "- - -", ""}},
      {{0, 127, -127, -25}, {"0 C", "127 C", "-127 C", "-25 C"}},
      // Without a temperature record the board's last readings stay.
      {{}, {"0 C", "127 C", "-127 C", "-25 C"}},
      {{5, 6, 7, 8, 9}, {"5 C", "6 C", "7 C", "8 C"}},
  };
  TfrmMain& w = Start(BareBoard(4, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Texts.join('|').toStdString());
    TSimConfig cfg = BareBoard(4, 0);
    cfg.Temps = c.Temps;
    Reconfigure(cfg);
    QStringList texts;
    for (QLabel* l : Ui(w).lbTemp) texts << l->text();
    EXPECT_EQ(texts, c.Texts);
  }
}

TEST_F(Polling, ChannelTabAppearsWithTheBoardsChannelsAndKeepsTheUsersChoice) {
  TfrmMain& w = Start(BareBoard(4, 0));
  const int comTab = Ui(w).PageControl->indexOf(Ui(w).tbCOM);
  EXPECT_FALSE(Ui(w).PageControl->isTabVisible(comTab));

  TSimConfig cfg = BareBoard(4, 0);
  cfg.Channels = 2;
  Reconfigure(cfg);
  EXPECT_TRUE(Ui(w).PageControl->isTabVisible(comTab));
  EXPECT_EQ(Items(Ui(w).cbCOMList), QStringList({"COM1", "COM2"}));
  EXPECT_EQ(Ui(w).cbCOMList->currentIndex(), 0);

  Ui(w).cbCOMList->setCurrentIndex(1);
  WaitPolls(3);
  EXPECT_EQ(Ui(w).cbCOMList->currentIndex(), 1);

  cfg.Channels = 3;
  Reconfigure(cfg);
  EXPECT_EQ(Items(Ui(w).cbCOMList), QStringList({"COM1", "COM2", "COM3"}));
  EXPECT_EQ(Ui(w).cbCOMList->currentIndex(), 0);
}

TEST_F(Polling, BoardClockIsShownInTheSystemLocale) {
  TSimConfig cfg = BareBoard(4, 0);
  cfg.HasClock = true;
  StartSim(cfg);
  Sim->SetClock({15, 3, 25, 12, 34, 56});
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDateTime->text() != "- - -"; }));
  const QString date = QLocale::system().toString(QDate(2025, 3, 15), QLocale::ShortFormat);
  EXPECT_TRUE(Ui(w).lbDateTime->text().startsWith(date + " "))
      << Ui(w).lbDateTime->text().toStdString();
  EXPECT_TRUE(Ui(w).btnSyncDateTime->isEnabled());
}

TEST(ClockText, ShortDateAndLongTimeWithoutZone) {
  const QLocale ru(QLocale::Russian, QLocale::Russia);
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  auto at = [](int y, int mo, int d, int h, int mi, int s) {
    return *EncodeDateTime({y, mo, d, h, mi, s, 0});
  };
  EXPECT_EQ(DateTimeText(at(2025, 3, 15, 12, 34, 56), ru), "15.03.2025 12:34:56");
  EXPECT_EQ(DateTimeText(at(2025, 3, 15, 0, 0, 0), ru), "15.03.2025");
  EXPECT_EQ(DateTimeText(at(2025, 3, 15, 0, 0, 1), ru), "15.03.2025 00:00:01");
  EXPECT_EQ(DateTimeText(at(2255, 12, 31, 23, 59, 59), ru), "31.12.2255 23:59:59");
  EXPECT_EQ(DateTimeText(0, ru), "30.12.1899");  // an invalid clock record reads as 0
  // A locale whose long time format names the time zone: the name is left out.
  ASSERT_TRUE(us.timeFormat(QLocale::LongFormat).contains('t'));
  const QString text = DateTimeText(at(2025, 3, 15, 12, 34, 56), us);
  EXPECT_EQ(text, us.toString(QDate(2025, 3, 15), QLocale::ShortFormat) + " 12:34:56 PM");
}

// ---------------------------------------------------------------------------------------------
// The board goes away and comes back

TEST_F(Polling, SilentBoardGivesTheNoBoardStateAndRecovers) {
  PresetSetting("WDT/Relay", 2);
  TSimConfig cfg;  // relays, inputs, clock, watchdog, sensors, channels
  cfg.Relays = 4;
  cfg.Inputs = 8;
  TfrmMain& w = Start(cfg);
  Sim->SetRelays({true, true, false, false, false, false, false, false});
  WaitPolls(2);
  ASSERT_TRUE(Ui(w).ledRelay[0]->Status());
  ASSERT_TRUE(Ui(w).PageControl->isTabVisible(Ui(w).PageControl->indexOf(Ui(w).tbCOM)));
  ASSERT_EQ(Ui(w).cbCOMList->count(), 2);
  EXPECT_EQ(Ui(w).cbRelayWDT->currentIndex(), 1);
  Ui(w).cbRelayWDT->setCurrentIndex(3);  // the user's choice, lost when the board drops out

  Sim->SetFault(TSimFault::Silence);
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text().isEmpty(); }));
  WaitPolls(1);
  EXPECT_EQ(Shown(Ui(w).btnRelay), 4);                                 // stay where they were …
  for (QToolButton* b : Ui(w).btnRelay) EXPECT_FALSE(b->isEnabled());  // … but disabled
  EXPECT_EQ(Shown(Ui(w).ledRelay), 4);
  for (TLEDLamp* l : Ui(w).ledRelay) EXPECT_FALSE(l->Status());
  for (TLEDDisplay* d : {Ui(w).ledTimeoutWDT, Ui(w).ledCntWDT, Ui(w).ledRelayWDT})
    EXPECT_EQ(d->Caption(), "");
  EXPECT_FALSE(Ui(w).btnSetWDT->isEnabled());
  EXPECT_FALSE(Ui(w).btnResetWDT->isEnabled());
  EXPECT_EQ(Ui(w).cbRelayWDT->count(), 0);
  EXPECT_EQ(Ui(w).cbRelayReset->count(), 0);
  EXPECT_FALSE(Ui(w).btnAction->isEnabled());
  EXPECT_EQ(Ui(w).lbDateTime->text(), "- - -");
  EXPECT_FALSE(Ui(w).btnSyncDateTime->isEnabled());
  for (QLabel* t : Ui(w).lbTemp) EXPECT_EQ(t->text(), "");
  EXPECT_FALSE(Ui(w).lbNoneSens->isHidden());
  EXPECT_EQ(Shown(Ui(w).led), 0);
  EXPECT_EQ(Shown(Ui(w).lbSens), 0);
  EXPECT_FALSE(Ui(w).PageControl->isTabVisible(Ui(w).PageControl->indexOf(Ui(w).tbCOM)));
  EXPECT_EQ(Ui(w).cbCOMList->count(), 2);  // keeps its entries
  EXPECT_FALSE(Probe(w).WDTActive());
  EXPECT_EQ(Ui(w).TrayIcon->toolTip(), "Dovrix");

  Sim->SetFault(TSimFault::None);
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));
  WaitPolls(1);
  EXPECT_EQ(Ui(w).cbRelayWDT->count(), 4);
  EXPECT_EQ(Ui(w).cbRelayWDT->currentIndex(), 1);  // the saved relay again, not the user's choice
  EXPECT_TRUE(Ui(w).btnAction->isEnabled());
  EXPECT_TRUE(Ui(w).ledRelay[0]->Status());
  EXPECT_EQ(Shown(Ui(w).led), 8);
}

// A malformed answer throws out of the poll: one box at a time, polling goes on meanwhile.
TEST_F(Polling, ThrownErrorIsShownInOneBoxWhilePollingGoesOn) {
  TfrmMain& w = Start(BareBoard(4, 0));
  // Samples the board's request count while a box is open (inside the box's own event loop); the
  // box stays open until three polls have gone out meanwhile. Should boxes stack, the malformed
  // answers stop, so the stack unwinds and the test ends.
  size_t firstSeen = 0, lastSeen = 0;
  TBoxWatcher boxes([&] { return firstSeen > 0 && lastSeen - firstSeen >= 3; });
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (!QApplication::activeModalWidget()) return;
    const size_t n = Sim->RequestsOf(cmdGetInfo).size();
    if (firstSeen == 0) firstSeen = n;
    lastSeen = n;
    if (boxes.OpenNow > 1) Sim->SetFault(TSimFault::None);
  });
  sampler.start(20);

  Sim->SetFault(TSimFault::BadHex);
  ASSERT_TRUE(PumpUntil([&] { return !boxes.Boxes.empty(); }));
  Sim->SetFault(TSimFault::None);
  ASSERT_TRUE(PumpUntil([&] { return boxes.OpenNow == 0 && !QApplication::activeModalWidget(); }));

  EXPECT_EQ(boxes.MaxOpenAtOnce, 1);
  EXPECT_EQ(boxes.Boxes[0].Title, "Dovrix");
  EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Critical);
  EXPECT_FALSE(boxes.Boxes[0].Text.isEmpty());
  EXPECT_GE(lastSeen - firstSeen, 3u) << "polls while the box was open";
  EXPECT_TRUE(PumpUntil([&] { return Ui(w).btnAction->isEnabled(); }));
}

}  // namespace
