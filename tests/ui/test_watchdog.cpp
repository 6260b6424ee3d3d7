// Watchdog control of the main window against the simulated board: the dialog "Сторожевой таймер
// (WDT)", "Сбросить", the automatic arming at start and the restarts every 300 ms, which go on
// while a message box or the dialog is open, and automatic control over a board that counts down
// with nothing restarting it: asked about when ticked, told while it lasts. Ending automatic
// control is in test_leaving.cpp.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QToolButton>
#include <optional>
#include <set>

#include "CommandSet.h"
#include "RadioGroup.h"
#include "UiFixture.h"
#include "WDTForm.h"

namespace {

using TBytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

class WatchdogActions : public UiTest {
 protected:
  void StartManual() {
    StartSim();
    OpenWindow();
    // The buttons are enabled from the start; the relay list shows that a poll has run.
    ASSERT_TRUE(PumpUntil([&] {
      return Ui(*Window).cbRelayWDT->count() == 4 && Ui(*Window).btnSetWDT->isEnabled();
    }));
  }
  // Starts with automatic control on: saved period, relay and mode.
  void StartAuto(int timeout, int relay, int mode) {
    PresetSetting("Options/Auto WDT", 1);
    PresetSetting("WDT/Timeout", timeout);
    PresetSetting("WDT/Relay", relay);
    PresetSetting("WDT/Mode", mode);
    StartSim();
    OpenWindow();
  }

  // Runs `open` (which shows the dialog modally) and, once the dialog is up, `act` on it; `act`
  // ends it, now or later. A dialog still open after 5 s more is cancelled and the test fails.
  // Returns whether the dialog was seen.
  bool RunDialog(const std::function<void(TfrmWDT&)>& act, const std::function<void()>& open = {}) {
    bool seen = false;
    QTimer finder, guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      if (auto* dlg = qobject_cast<TfrmWDT*>(QApplication::activeModalWidget())) {
        ADD_FAILURE() << "dialog left open";
        dlg->reject();
      }
    });
    QObject::connect(&finder, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<TfrmWDT*>(QApplication::activeModalWidget());
      if (!dlg) return;
      finder.stop();
      seen = true;
      guard.start(static_cast<int>(2 * WaitBound.count()));  // a bound for a stuck test
      act(*dlg);
    });
    finder.start(10);
    if (open)
      open();
    else
      Ui(*Window).btnSetWDT->click();
    return seen;
  }
  static void Confirm(TfrmWDT& d, int period, int relayIndex, int mode) {
    d.edtPeriodWDT->setValue(period);
    d.cbRelayWDT->setCurrentIndex(relayIndex);
    d.rbMode->SetItemIndex(mode);
    d.btnOK->click();
  }
  std::vector<TSimRequest> Arming() const {
    auto r = Sim->RequestsOf(cmdSetWDTPCReset);
    auto l = Sim->RequestsOf(cmdSetWDTLoadOff);
    r.insert(r.end(), l.begin(), l.end());
    return r;
  }
  int Restarts() const { return static_cast<int>(Sim->RequestsOf(cmdResetWDT).size()); }
  // Largest gap between two consecutive restarts the board received.
  static milliseconds LargestGap(const std::vector<TSimRequest>& restarts) {
    milliseconds gap{0};
    for (size_t i = 1; i < restarts.size(); ++i)
      gap = std::max(gap,
                     std::chrono::duration_cast<milliseconds>(restarts[i].At - restarts[i - 1].At));
    return gap;
  }
  void ExpectManualControls(bool enabled) {
    EXPECT_EQ(Ui(*Window).edtTimeoutWDT->isEnabled(), enabled);
    EXPECT_EQ(Ui(*Window).cbRelayWDT->isEnabled(), enabled);
    EXPECT_EQ(Ui(*Window).btnSetWDT->isEnabled(), enabled);
    EXPECT_EQ(Ui(*Window).btnResetWDT->isEnabled(), enabled);
  }
};

// ---------------------------------------------------------------------------------------------
// The dialog

TEST_F(WatchdogActions, DialogOpensWithItsLayoutAndTheDefaults) {
  ASSERT_NO_FATAL_FAILURE(StartManual());
  ASSERT_TRUE(RunDialog([&](TfrmWDT& d) {
    EXPECT_EQ(d.windowTitle(), "Сторожевой таймер (WDT)");
    EXPECT_EQ(d.size(), QSize(208, 162));
    EXPECT_EQ(d.edtPeriodWDT->value(), 0);
    EXPECT_EQ(d.edtPeriodWDT->maximum(), 1800);
    EXPECT_EQ(d.rbMode->ItemIndex(), 0);
    EXPECT_EQ(d.rbMode->Item(0)->text(), "Сброс компьютера");
    EXPECT_EQ(d.rbMode->Item(1)->text(), "Отключение нагрузки");
    QStringList relays;
    for (int i = 0; i < d.cbRelayWDT->count(); ++i) relays << d.cbRelayWDT->itemText(i);
    EXPECT_EQ(relays, QStringList({"Реле №1", "Реле №2", "Реле №3", "Реле №4"}));
    EXPECT_EQ(d.cbRelayWDT->currentIndex(), 0);
    EXPECT_EQ(d.btnOK->text(), "OK");
    EXPECT_TRUE(d.btnOK->isDefault());
    EXPECT_EQ(d.btnClose->text(), "Отмена");
    EXPECT_EQ(d.findChild<QSpinBox*>("edtPeriodWDT"), d.edtPeriodWDT);
    EXPECT_EQ(d.findChild<QComboBox*>("cbRelayWDT"), d.cbRelayWDT);

    // Keyboard order: period, relay, mode, OK, Отмена.
    const std::vector<QWidget*> wanted = {d.edtPeriodWDT, d.cbRelayWDT, d.rbMode->Item(0), d.btnOK,
                                          d.btnClose};
    std::vector<QWidget*> order;
    QWidget* w = d.edtPeriodWDT;
    for (int steps = 0; steps < 50 && order.size() < wanted.size();
         ++steps, w = w->nextInFocusChain())
      if (std::find(wanted.begin(), wanted.end(), w) != wanted.end() &&
          std::find(order.begin(), order.end(), w) == order.end())
        order.push_back(w);
    EXPECT_EQ(order, wanted);
    d.btnClose->click();
  }));
  EXPECT_TRUE(Arming().empty());
}

TEST_F(WatchdogActions, OkArmsAndTheNextOpeningShowsTheLastPeriodAndMode) {
  ASSERT_NO_FATAL_FAILURE(StartManual());
  struct {
    int Period, RelayIndex, Mode;
    uint8_t Cmd;
    TBytes Data;
  } cases[] = {
      {300, 1, 1, cmdSetWDTLoadOff, {0x01, 0x2C, 2}},
      {1800, 0, 0, cmdSetWDTPCReset, {0x07, 0x08, 1}},
      {0, 3, 0, cmdSetWDTPCReset, {0x00, 0x00, 4}},  // a period of 0 is sent like any other
  };
  int lastPeriod = 0, lastMode = 0;
  TBoxWatcher boxes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Period);
    Sim->ClearRequests();
    ASSERT_TRUE(RunDialog([&](TfrmWDT& d) {
      EXPECT_EQ(d.edtPeriodWDT->value(), lastPeriod);
      EXPECT_EQ(d.rbMode->ItemIndex(), lastMode);
      EXPECT_EQ(d.cbRelayWDT->currentIndex(), 0);
      Confirm(d, c.Period, c.RelayIndex, c.Mode);
    }));
    const auto armed = Arming();
    ASSERT_EQ(armed.size(), 1u);
    EXPECT_EQ(armed[0].Cmd, c.Cmd);
    EXPECT_EQ(armed[0].Data, c.Data);
    EXPECT_EQ(Sim->WDT().Period, c.Period);
    EXPECT_EQ(Sim->WDT().LoadOffMode, c.Cmd == cmdSetWDTLoadOff);
    EXPECT_EQ(Probe(*Window).LastWDTPeriod, c.Period);
    EXPECT_EQ(Probe(*Window).LastWDTMode, c.Mode);
    lastPeriod = c.Period;
    lastMode = c.Mode;
  }
  ExpectCommandErrorBoxes(boxes, 0);
}

TEST_F(WatchdogActions, CancelAndEscapeSendNothingAndKeepTheLastValues) {
  ASSERT_NO_FATAL_FAILURE(StartManual());
  ASSERT_TRUE(RunDialog([&](TfrmWDT& d) { Confirm(d, 120, 0, 1); }));
  Sim->ClearRequests();

  const std::function<void(TfrmWDT&)> endings[] = {
      [](TfrmWDT& d) { d.btnClose->click(); },
      [](TfrmWDT& d) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&d, &esc);
      },
  };
  for (const auto& end : endings) {
    ASSERT_TRUE(RunDialog([&](TfrmWDT& d) {
      d.edtPeriodWDT->setValue(999);
      d.rbMode->SetItemIndex(0);
      end(d);
    }));
    EXPECT_TRUE(Arming().empty());
    EXPECT_EQ(Probe(*Window).LastWDTPeriod, 120);
    EXPECT_EQ(Probe(*Window).LastWDTMode, 1);
  }
  // Enter presses OK.
  ASSERT_TRUE(RunDialog([&](TfrmWDT& d) {
    EXPECT_EQ(d.edtPeriodWDT->value(), 120);
    EXPECT_EQ(d.rbMode->ItemIndex(), 1);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&d, &enter);
  }));
  ASSERT_EQ(Arming().size(), 1u);
  EXPECT_EQ(Arming()[0].Data, (TBytes{0, 120, 1}));
}

TEST_F(WatchdogActions, FailedArmingIsReportedOverTheDialogAndStillRemembered) {
  ASSERT_NO_FATAL_FAILURE(StartManual());
  // No poll runs before RunDialog clicks "Установить...", so the button is still enabled.
  Sim->SetFault(TSimFault::Silence);
  TBoxWatcher boxes(300);
  bool dialogUpUnderBox = false;
  QTimer spy;
  QObject::connect(&spy, &QTimer::timeout, [&] {
    auto* dlg = Window->findChild<TfrmWDT*>();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QMessageBox*>(w) && w->isVisible() && dlg && dlg->isVisible())
        dialogUpUnderBox = true;
  });
  spy.start(2);
  ASSERT_TRUE(RunDialog([&](TfrmWDT& d) { Confirm(d, 45, 1, 1); }));
  spy.stop();
  ExpectCommandErrorBoxes(boxes, 1);
  EXPECT_TRUE(dialogUpUnderBox);
  ASSERT_EQ(Arming().size(), 1u);
  EXPECT_EQ(Arming()[0].Cmd, cmdSetWDTLoadOff);
  EXPECT_EQ(Arming()[0].Data, (TBytes{0, 45, 2}));
  EXPECT_EQ(Window->findChild<TfrmWDT*>(), nullptr);  // closed and freed all the same

  Sim->SetFault(TSimFault::None);
  ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).btnSetWDT->isEnabled(); }));
  ASSERT_TRUE(RunDialog([&](TfrmWDT& d) {
    EXPECT_EQ(d.edtPeriodWDT->value(), 45);
    EXPECT_EQ(d.rbMode->ItemIndex(), 1);
    EXPECT_EQ(d.cbRelayWDT->currentIndex(), 0);
    d.btnClose->click();
  }));
}

// ---------------------------------------------------------------------------------------------
// "Сбросить"

TEST_F(WatchdogActions, ResetButtonRestartsTheCountOrReports) {
  ASSERT_NO_FATAL_FAILURE(StartManual());
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).btnResetWDT->isEnabled(); }));
    const int restartsBefore = Sim->WDT().Restarts;
    Sim->ClearRequests();
    TBoxWatcher boxes;
    // No poll runs before the click, so the button is still enabled when the board falls silent.
    if (silent) Sim->SetFault(TSimFault::Silence);
    Ui(*Window).btnResetWDT->click();
    Settle();
    EXPECT_EQ(Restarts(), 1);
    EXPECT_EQ(Sim->RequestsOf(cmdResetWDT)[0].Raw, ":5B;");
    EXPECT_EQ(Sim->WDT().Restarts, restartsBefore + 1);
    ExpectCommandErrorBoxes(boxes, silent ? 1 : 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Automatic control

struct TAutoCase {
  const char* Name;
  int Timeout, Relay, Mode;
  bool Silent;
  std::optional<std::pair<uint8_t, TBytes>> Sent;
  bool Restarting;
};

void PrintTo(const TAutoCase& c, std::ostream* os) {
  *os << c.Name;
}

class AutoArmingTable : public WatchdogActions, public ::testing::WithParamInterface<TAutoCase> {};

TEST_P(AutoArmingTable, ArmsAtStartUntilConfirmedAndRestartsOnlyAfterwards) {
  const TAutoCase& c = GetParam();
  TBoxWatcher boxes;
  PresetSetting("Options/Auto WDT", 1);
  PresetSetting("WDT/Timeout", c.Timeout);
  PresetSetting("WDT/Relay", c.Relay);
  PresetSetting("WDT/Mode", c.Mode);
  StartSim();
  if (c.Silent) Sim->SetFault(TSimFault::Silence);
  OpenWindow();

  if (c.Sent) {
    ASSERT_TRUE(PumpUntil([&] { return !Arming().empty(); }));
    EXPECT_EQ(Arming()[0].Cmd, c.Sent->first);
    EXPECT_EQ(Arming()[0].Data, c.Sent->second);
  }
  if (c.Restarting) {
    EXPECT_TRUE(PumpUntil([&] { return Sim->WDT().Restarts >= 3; }));
  } else {
    // Polls go on for two restart intervals: a restart owed would have gone out.
    WaitPollsOver(2 * TKeepAlive{}.Interval);
    EXPECT_EQ(Restarts(), 0);
  }
  EXPECT_EQ(Window->KeepingAlive(), c.Restarting);
  ExpectManualControls(false);
  if (c.Silent) {
    // Not confirmed: sent again before every poll, and told once.
    EXPECT_GE(Arming().size(), 2u);
    ExpectCommandErrorBoxes(boxes, 1);
  } else {
    EXPECT_EQ(Arming().size(), c.Sent ? 1u : 0u);
    EXPECT_TRUE(boxes.Boxes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Start, AutoArmingTable,
    ::testing::Values(TAutoCase{"reset mode", 60, 2, 0, false,
                                std::pair{uint8_t{cmdSetWDTPCReset}, TBytes{0, 60, 2}}, true},
                      TAutoCase{"load-off mode", 300, 3, 1, false,
                                std::pair{uint8_t{cmdSetWDTLoadOff}, TBytes{1, 44, 3}}, true},
                      // A mode or relay the window never saves reads as the defaults: the
                      // first mode, and no relay, which arms nothing.
                      TAutoCase{"mode outside 0-1", 60, 1, 5, false,
                                std::pair{uint8_t{cmdSetWDTPCReset}, TBytes{0, 60, 1}}, true},
                      TAutoCase{"relay 258, whose low byte is 2", 60, 258, 0, false, std::nullopt,
                                false},
                      TAutoCase{"relay 9", 60, 9, 1, false, std::nullopt, false},
                      TAutoCase{"period 0", 0, 2, 0, false, std::nullopt, false},
                      TAutoCase{"relay 0", 60, 0, 0, false, std::nullopt, false},
                      // Restarts go out while the arming waits for its confirmation.
                      TAutoCase{"board silent", 60, 2, 0, true,
                                std::pair{uint8_t{cmdSetWDTPCReset}, TBytes{0, 60, 2}}, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(WatchdogActions, RestartsGoOnWhileABoxOrTheDialogIsOpen) {
  ASSERT_NO_FATAL_FAILURE(StartAuto(60, 2, 0));
  ASSERT_TRUE(PumpUntil([&] { return Window->KeepingAlive(); }));
  // The board now reports the watchdog on relay 2, so "Включить" on relay 2 fails with a message.
  ASSERT_TRUE(PumpUntil([&] {
    return Ui(*Window).cbRelayReset->count() == 5 && !Ui(*Window).btnRelay[1]->isEnabled();
  }));
  Ui(*Window).cbRelayReset->setCurrentIndex(2);

  {
    const int before = Restarts();
    TBoxWatcher slowBoxes([&] { return Restarts() - before >= 3; });
    Ui(*Window)
        .M_Set->trigger();  // returns when the box has been closed, restarts gone out meanwhile
    ExpectCommandErrorBoxes(slowBoxes, 1);
    EXPECT_GE(Restarts() - before, 3);
  }
  {
    const int before = Restarts();
    // The dialog's button is disabled under automatic control; its handler opens it all the same.
    ASSERT_TRUE(RunDialog(
        [&](TfrmWDT& d) {
          CloseWhen(
              &d, [&] { return Restarts() - before >= 3; }, [&d] { d.btnClose->click(); });
        },
        [&] { Probe(*Window).btnSetWDTClick(); }));
    EXPECT_GE(Restarts() - before, 3);
  }
  // The restarts run on after the dialog: the gaps counted include the one across its closing.
  const int closed = Restarts();
  ASSERT_TRUE(PumpUntil([&] { return Restarts() >= closed + 2; }));
  EXPECT_LT(LargestGap(Sim->RequestsOf(cmdResetWDT)), milliseconds(1000));
  EXPECT_EQ(Sim->WDT().Fired, 0);
}

TEST_F(WatchdogActions, FailedRestartsAreSilentAndTheTimerKeepsRunning) {
  ASSERT_NO_FATAL_FAILURE(StartAuto(60, 2, 0));
  ASSERT_TRUE(PumpUntil([&] { return Sim->WDT().Restarts >= 1; }));
  TBoxWatcher boxes;
  Sim->SetFault(TSimFault::Silence);
  const size_t sent = Sim->RequestsOf(cmdResetWDT).size();
  ASSERT_TRUE(PumpUntil([&] { return Sim->RequestsOf(cmdResetWDT).size() >= sent + 2; }))
      << "restarts go on unanswered";
  EXPECT_TRUE(Window->KeepingAlive());
  Sim->SetFault(TSimFault::None);
  const int before = Sim->WDT().Restarts;
  EXPECT_TRUE(PumpUntil([&] { return Sim->WDT().Restarts >= before + 2; }));
  EXPECT_TRUE(boxes.Boxes.empty());
}

// ---------------------------------------------------------------------------------------------
// Automatic control over a board that counts down unfed

QString UnfedText(int left) {
  return QStringLiteral("Плата отсчитывает без сброса: сработает через %1 сек").arg(left);
}

class Unfed : public WatchdogActions {
 protected:
  // The board armed by hand elsewhere (period `period` s on relay 2), the window polling it
  // until it reads the board as counting down unfed (two seconds below the period).
  void StartArmedBoard(uint16_t period) {
    StartSim();
    Sim->SetWDT(true, period, period, 2);
    OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return Probe(*Window).Board->Unfed(); }));
    ASSERT_EQ(Probe(*Window).Board->Last().Info.WDT.Timeout, period);
  }
  // The count the window last saw, and whether lbWDTUnfed tells exactly that.
  int SeenCount() const { return Probe(*Window).Board->Last().Info.WDT.Cnt; }
  bool TellsSeenCount() const {
    return Ui(*Window).lbWDTUnfed->isVisible() &&
           Ui(*Window).lbWDTUnfed->text() == UnfedText(SeenCount());
  }
  void ExpectKeepFedQuestion(const TShownBox& b, int period, int maxLeft) {
    EXPECT_EQ(b.Title, "Dovrix");
    EXPECT_EQ(b.Icon, QMessageBox::Question);
    EXPECT_EQ(b.Buttons, QStringList({"Оставить", "Сбрасывать"}));
    const QRegularExpression text(
        QStringLiteral("^Сторожевой таймер платы на COM1 взведён на %1 сек \\(осталось (\\d+) "
                       "сек\\), и его никто не сбрасывает\\. Сбрасывать его отсюда\\?$")
            .arg(period));
    const QRegularExpressionMatch m = text.match(b.Text);
    ASSERT_TRUE(m.hasMatch()) << b.Text.toStdString();
    EXPECT_LE(m.captured(1).toInt(), maxLeft);
  }
};

TEST_F(Unfed, TickedAndKeptFedTheBoardIsRestartedAsItReportsItsWatchdog) {
  // Saved otherwise; the board acts within 5 s unless restarted.
  PresetSetting("WDT/Timeout", 30);
  PresetSetting("WDT/Relay", 4);
  PresetSetting("WDT/Mode", 1);
  ASSERT_NO_FATAL_FAILURE(StartArmedBoard(5));
  EXPECT_FALSE(Ui(*Window).lbWDTUnfed->isVisible()) << "not told under manual control";
  {
    TBoxWatcher boxes(0, "Сбрасывать");
    Ui(*Window).cbAutoWDT->click();  // returns once the question is answered
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    ExpectKeepFedQuestion(boxes.Boxes[0], 5, 3);
  }
  EXPECT_TRUE(Window->KeepingAlive());
  EXPECT_FALSE(Ui(*Window).lbWDTUnfed->isVisible());
  // The automatic settings show what is kept; the mode, which the board does not report, stays.
  EXPECT_EQ(Ui(*Window).edtTimeoutWDT->value(), 5);
  EXPECT_EQ(Ui(*Window).cbRelayWDT->currentIndex(), 1);
  EXPECT_EQ(Ui(*Window).rbModeWDT->ItemIndex(), 1);
  EXPECT_TRUE(Probe(*Window).Board->Kept().LoadOff);
  ExpectManualControls(false);

  // Restarted past the 3 s it had left and more (14 restarts, 4.2 s), it never acts, and nothing
  // arms it.
  TBoxWatcher boxes;
  ASSERT_TRUE(PumpUntil([&] { return Restarts() >= 14; }));
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_LT(LargestGap(Sim->RequestsOf(cmdResetWDT)), milliseconds(1000));
  EXPECT_TRUE(Arming().empty());
  EXPECT_EQ(Sim->WDT().Period, 5);
  EXPECT_EQ(Sim->WDT().Relay, 2);
  EXPECT_FALSE(Ui(*Window).lbWDTUnfed->isVisible());
  EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(Unfed, TickedAndLeftTheBoardIsToldAsUnfedUntilItIsKeptFed) {
  ASSERT_NO_FATAL_FAILURE(StartArmedBoard(5));
  {
    TBoxWatcher boxes(0, "Оставить");
    Ui(*Window).cbAutoWDT->click();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    ExpectKeepFedQuestion(boxes.Boxes[0], 5, 3);
  }
  EXPECT_FALSE(Window->KeepingAlive());
  ExpectManualControls(false);
  // The text follows the count of each poll until the board acts.
  std::set<QString> told;
  ASSERT_TRUE(PumpUntil([&] {
    EXPECT_TRUE(TellsSeenCount()) << Ui(*Window).lbWDTUnfed->text().toStdString();
    told.insert(Ui(*Window).lbWDTUnfed->text());
    return Sim->WDT().Fired >= 1;
  }));
  EXPECT_GE(told.size(), 2u) << "the seconds left go down";
  EXPECT_EQ(Restarts(), 0);
  EXPECT_TRUE(Arming().empty());

  {
    TBoxWatcher boxes;
    Ui(*Window).cbAutoWDT->click();  // cleared: nothing kept, nothing asked, nothing told
    EXPECT_FALSE(Ui(*Window).lbWDTUnfed->isVisible());
    EXPECT_TRUE(boxes.Boxes.empty());
  }
  // Ticked again once the board, its count begun anew, counts down again: asked again.
  ASSERT_TRUE(PumpUntil([&] { return Probe(*Window).Board->Unfed(); }));
  {
    TBoxWatcher boxes(0, "Сбрасывать");
    Ui(*Window).cbAutoWDT->click();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
  }
  EXPECT_FALSE(Ui(*Window).lbWDTUnfed->isVisible());
  const int fired = Sim->WDT().Fired;
  EXPECT_TRUE(PumpUntil([&] { return Restarts() >= 14; }));
  EXPECT_EQ(Sim->WDT().Fired, fired);
  EXPECT_FALSE(Ui(*Window).lbWDTUnfed->isVisible());
}

// A watchdog another program restarts (here a session of its own over the board's second line,
// as dovrixctl wdt keepalive) stays at its period: it is neither told as unfed nor asked about.
TEST_F(Unfed, WatchdogRestartedByAnotherProgramIsNeitherToldNorAskedAbout) {
  PresetSetting("Options/Auto WDT", 1);  // the saved settings arm nothing
  TSimConfig cfg;
  cfg.Lines = 2;
  StartSim(cfg);
  Sim->SetWDT(true, 5, 5, 2);
  TBoardPort second;
  second.Device = Sim->SlavePath(1);
  TSessionOptions opt;
  opt.KeepAlive.On = true;
  opt.KeepAlive.Period = 5;
  opt.KeepAlive.Relay = 2;
  opt.KeepAlive.Start = TKeepAlive::KeepIfArmed;
  TBoardSession other(second, {}, opt);
  TBoxWatcher boxes;
  OpenWindow();
  auto restartsElsewhere = [&] {
    int n = 0;
    for (const TSimRequest& r : Sim->RequestsOf(cmdResetWDT)) n += r.Line == 1;
    return n;
  };
  // Past the period (20 restarts, 6 s), checked at every poll the window takes.
  ASSERT_TRUE(PumpUntil([&] {
    EXPECT_FALSE(Ui(*Window).lbWDTUnfed->isVisible())
        << Ui(*Window).lbWDTUnfed->text().toStdString();
    return restartsElsewhere() >= 20;
  }));
  EXPECT_TRUE(Probe(*Window).Board->Last().Answered);
  Ui(*Window).cbAutoWDT->click();  // cleared and ticked again: nothing to ask
  Ui(*Window).cbAutoWDT->click();
  EXPECT_TRUE(boxes.Boxes.empty());
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_EQ(Restarts(), restartsElsewhere()) << "none from the window";
}

// The box ticked from the settings over a board armed otherwise than they keep: at start with
// settings that arm nothing, or on picking a port (fed only when armed as saved). Told, not asked,
// with the widest count there is, and no longer once the board falls back to disarmed.
struct TToldCase {
  const char* Name;
  int SavedTimeout;
  bool Picked;
};

void PrintTo(const TToldCase& c, std::ostream* os) {
  *os << c.Name;
}

class UnfedTold : public Unfed, public ::testing::WithParamInterface<TToldCase> {};

TEST_P(UnfedTold, BoxTickedFromTheSettingsOverABoardArmedOtherwise) {
  const TToldCase& c = GetParam();
  PresetSetting("Options/Auto WDT", 1);
  PresetSetting("WDT/Timeout", c.SavedTimeout);
  PresetSetting("WDT/Relay", 2);
  if (c.Picked) PresetSetting("Hardware/COM port", 5);  // nothing there: the start arms nothing
  StartSim();
  Sim->SetWDT(true, 1800, 1800, 2);
  TBoxWatcher boxes;
  OpenWindow();
  if (c.Picked) {
    ASSERT_TRUE(PumpUntil([&] { return boxes.Boxes.size() == 1u && boxes.OpenNow == 0; }));
    const int i = Ui(*Window).cbPorts->findText(QStringLiteral("COM1"));
    ASSERT_GE(i, 0);
    Ui(*Window).cbPorts->setCurrentIndex(i);
    emit Ui(*Window).cbPorts->activated(i);
  }
  ASSERT_TRUE(PumpUntil([&] { return TellsSeenCount(); }));
  EXPECT_GE(SeenCount(), 1790);
  EXPECT_EQ(boxes.Boxes.size(), c.Picked ? 1u : 0u) << "told, not asked";
  EXPECT_FALSE(Window->KeepingAlive());
  EXPECT_EQ(Restarts(), 0);
  EXPECT_TRUE(Arming().empty());
  ExpectTextsWhole(*Window, WindowContainers(*Window));

  Sim->DisarmInPlace();
  EXPECT_TRUE(PumpUntil([&] { return !Ui(*Window).lbWDTUnfed->isVisible(); }));
  EXPECT_EQ(Probe(*Window).Board->Last().Info.WDT.Timeout, 0);
}

INSTANTIATE_TEST_SUITE_P(Told, UnfedTold,
                         ::testing::Values(TToldCase{"start, settings arm nothing", 0, false},
                                           TToldCase{"port picked, armed otherwise", 60, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
