// Relay control of the main window against the simulated board: the relay buttons, "Выключить
// все", the relay list's menu and the 1.5 s pulse, with the watchdog's relay kept out of every
// action and the boards whose relay count has no relay-state frame.
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <optional>

#include "CommandSet.h"
#include "LEDLamp.h"
#include "UiFixture.h"

namespace {

using TBytes = std::vector<uint8_t>;
using TRelays = std::array<bool, 8>;

TRelays Relays(std::initializer_list<int> on) {
  TRelays r{};
  for (int n : on) r[n - 1] = true;
  return r;
}

// The relay states a command-1 frame asks for, padded to eight relays.
TRelays FrameStates(const TBytes& frame) {
  TRelays r{};
  for (size_t i = 0; i < frame.size() && i < r.size(); ++i) r[i] = frame[i] != 0;
  return r;
}

class RelayActions : public UiTest {
 protected:
  // A board with `relays` relays, `on` switched on, optionally its watchdog armed on `wdtRelay`,
  // and the window once a poll has shown all of it.
  void Start(int relays, TRelays on = {}, int wdtRelay = 0) {
    TSimConfig cfg;
    cfg.Relays = relays;
    StartSim(cfg);
    Sim->SetRelays(on);
    if (wdtRelay) Sim->SetWDT(true, 60, 60, static_cast<uint8_t>(wdtRelay));
    OpenWindow();
    const int listed = relays == 0 ? 0 : std::min(relays, 8) + 1;
    ASSERT_TRUE(PumpUntil([&] {
      return Ui(*Window).lbDeviceName->text() == "Dovrix-SIM" &&
             Ui(*Window).cbRelayReset->count() == listed && Lamps() == Sim->Relays() &&
             (wdtRelay == 0 || !Ui(*Window).btnRelay[wdtRelay - 1]->isEnabled());
    }));
  }
  TRelays Lamps() const {
    TRelays r{};
    for (int i = 0; i < 8; ++i) r[i] = Ui(*Window).ledRelay[i]->Status();
    return r;
  }
  std::vector<TBytes> RelayFrames() const {
    std::vector<TBytes> frames;
    for (const TSimRequest& r : Sim->RequestsOf(cmdSetRelays)) frames.push_back(r.Data);
    return frames;
  }
  std::vector<TSimRequest> Pulses() const { return Sim->RequestsOf(cmdSetRelays); }
};

// ---------------------------------------------------------------------------------------------
// Every action on a 4-relay board, with and without an armed watchdog on relay 2.

struct TActionCase {
  const char* Name;
  int WDTRelay;  // 0: watchdog not armed
  TRelays Start;
  int Choice;  // cbRelayReset entry: 0 "<все>", k relay k
  std::function<void(TfrmMain&)> Act;
  std::optional<TBytes> Sent;  // data of command 1; nothing: no command 1 at all
  bool Box;
};
void PrintTo(const TActionCase& c, std::ostream* os) {
  *os << c.Name;
}

class RelayActionTable : public RelayActions, public ::testing::WithParamInterface<TActionCase> {};

TEST_P(RelayActionTable, ChangesIndicatorsThenSendsTheWholeState) {
  const TActionCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(4, c.Start, c.WDTRelay));
  Ui(*Window).cbRelayReset->setCurrentIndex(c.Choice);
  Sim->ClearRequests();
  TBoxWatcher boxes;

  c.Act(*Window);
  const TRelays shown = Lamps();  // before any poll has run
  Settle();

  if (c.Sent) {
    // The indicators show the wanted state before any poll has run.
    EXPECT_EQ(shown, FrameStates(*c.Sent));
    EXPECT_EQ(RelayFrames(), std::vector<TBytes>{*c.Sent});
    EXPECT_EQ(Sim->Relays(), FrameStates(*c.Sent));
  } else {
    EXPECT_TRUE(RelayFrames().empty());
    EXPECT_EQ(Sim->Relays(), c.Start);
  }
  ExpectCommandErrorBoxes(boxes, c.Box ? 1 : 0);
  EXPECT_EQ(Probe(*Window).ResetRelay(), 0);
  EXPECT_FALSE(Ui(*Window).tmrResetStop->isActive());
  WaitPolls();
  EXPECT_EQ(Lamps(), Sim->Relays());
}

auto Click(int relay) {
  return [relay](TfrmMain& w) { Ui(w).btnRelay[relay - 1]->click(); };
}
const auto AllOff = [](TfrmMain& w) { Ui(w).btnAction->click(); };
const auto SwitchOn = [](TfrmMain& w) { Ui(w).M_Set->trigger(); };
const auto SwitchOff = [](TfrmMain& w) { Ui(w).M_Clr->trigger(); };
const auto Invert = [](TfrmMain& w) { Ui(w).M_Inv->trigger(); };
const auto Pulse = [](TfrmMain& w) { Ui(w).M_Reset->trigger(); };

INSTANTIATE_TEST_SUITE_P(
    FourRelays, RelayActionTable,
    ::testing::Values(
        TActionCase{"button 3 inverts relay 3 only", 0, Relays({1, 3}), 0, Click(3),
                    TBytes{1, 0, 0, 0}, false},
        TActionCase{"all off ignores the list", 0, Relays({1, 2, 4}), 3, AllOff, TBytes{0, 0, 0, 0},
                    false},
        TActionCase{"on for <all>", 0, Relays({3}), 0, SwitchOn, TBytes{1, 1, 1, 1}, false},
        TActionCase{"off for relay 1", 0, Relays({1, 3}), 1, SwitchOff, TBytes{0, 0, 1, 0}, false},
        TActionCase{"invert <all>", 0, Relays({1, 3}), 0, Invert, TBytes{0, 1, 0, 1}, false},
        TActionCase{"invert relay 4", 0, Relays({}), 4, Invert, TBytes{0, 0, 0, 1}, false},
        TActionCase{"watchdog on 2: all off keeps relay 2 on", 2, Relays({1, 2, 3}), 0, AllOff,
                    TBytes{0, 1, 0, 0}, false},
        TActionCase{"watchdog on 2: on for <all> leaves relay 2 off", 2, Relays({}), 0, SwitchOn,
                    TBytes{1, 0, 1, 1}, false},
        TActionCase{"watchdog on 2: invert <all> leaves relay 2", 2, Relays({2}), 0, Invert,
                    TBytes{1, 1, 1, 1}, false},
        TActionCase{"watchdog on 2: on for relay 2 fails", 2, Relays({}), 2, SwitchOn, std::nullopt,
                    true},
        TActionCase{"watchdog on 2: pulse of relay 2 does nothing", 2, Relays({}), 2, Pulse,
                    std::nullopt, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------------------------
// Relay counts: the frame length, and counts without a frame (nothing changes, a failure).

struct TCountCase {
  int Relays;
  TRelays Start;
  std::function<void(TfrmMain&)> Act;
  std::optional<TBytes> Sent;
  bool Box;
};

void PrintTo(const TCountCase& c, std::ostream* os) {
  *os << c.Relays << " relays";
}

class RelayCountTable : public RelayActions, public ::testing::WithParamInterface<TCountCase> {};

TEST_P(RelayCountTable, FrameFollowsTheRelayCount) {
  const TCountCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.Relays, c.Start));
  Sim->ClearRequests();
  TBoxWatcher boxes;
  const TRelays before = Lamps();

  c.Act(*Window);
  Settle();

  if (c.Sent) {
    EXPECT_EQ(RelayFrames(), std::vector<TBytes>{*c.Sent});
  } else {
    EXPECT_TRUE(RelayFrames().empty());
    // A box's modal loop polls; either way the indicators show the board's unchanged states.
    EXPECT_EQ(Lamps(), before);
  }
  ExpectCommandErrorBoxes(boxes, c.Box ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RelayCountTable,
    ::testing::Values(
        // Nothing to do counts as success.
        TCountCase{0, Relays({}), SwitchOn, std::nullopt, false},
        // Four bytes; bytes 3 and 4 are the indicators of relays 3 and 4 as the poll set them.
        TCountCase{2, Relays({3}), Click(2), TBytes{0, 1, 1, 0}, false},
        TCountCase{5, Relays({}), Click(1), std::nullopt, true},
        TCountCase{6, Relays({}), Click(6), TBytes{0, 0, 0, 0, 0, 1}, false},
        TCountCase{7, Relays({2}), Click(1), std::nullopt, true},
        TCountCase{8, Relays({1}), Click(8), TBytes{1, 0, 0, 0, 0, 0, 0, 1}, false},
        TCountCase{9, Relays({}), SwitchOn, std::nullopt, true}),
    [](const auto& info) { return std::to_string(info.param.Relays) + "relays"; });

TEST_F(RelayActions, PulseNeedsARelayStateFrame) {
  for (int relays : {5, 7}) {
    SCOPED_TRACE(relays);
    ASSERT_NO_FATAL_FAILURE(Start(relays));
    TBoxWatcher boxes;
    Ui(*Window).M_Reset->trigger();
    Settle();
    EXPECT_EQ(Probe(*Window).ResetRelay(), 0);
    EXPECT_FALSE(Ui(*Window).tmrResetStop->isActive());
    ExpectCommandErrorBoxes(boxes, 0);
    EXPECT_TRUE(RelayFrames().empty());
    CloseWindow();
    Sim.reset();
  }
}

TEST_F(RelayActions, PulseOnABoardWithoutRelaysStillRunsItsTimer) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  TBoxWatcher boxes;
  Ui(*Window).M_Reset->trigger();
  Settle();
  EXPECT_EQ(Probe(*Window).ResetRelay(), 255);
  EXPECT_TRUE(Ui(*Window).tmrResetStop->isActive());
  ASSERT_TRUE(PumpUntil([&] { return Probe(*Window).ResetRelay() == 0; }));
  EXPECT_FALSE(Ui(*Window).tmrResetStop->isActive());
  EXPECT_TRUE(RelayFrames().empty());
  EXPECT_TRUE(boxes.Boxes.empty());
}

// ---------------------------------------------------------------------------------------------
// The pulse: inverted at once, inverted back 1.5 s later, buttons disabled meanwhile.

TEST_F(RelayActions, PulseInvertsAndRestoresWithButtonsDisabledMeanwhile) {
  struct {
    int Choice;
    uint8_t ResetRelay;
    TRelays Pulsed;
  } cases[] = {{3, 3, Relays({3})}, {0, 255, Relays({1, 2, 3, 4})}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Choice);
    ASSERT_NO_FATAL_FAILURE(Start(4));
    Ui(*Window).cbRelayReset->setCurrentIndex(c.Choice);
    TBoxWatcher boxes;

    Ui(*Window).M_Reset->trigger();
    Settle();
    EXPECT_EQ(Probe(*Window).ResetRelay(), c.ResetRelay);
    EXPECT_TRUE(Ui(*Window).tmrResetStop->isActive());
    EXPECT_EQ(Lamps(), c.Pulsed);

    auto disabledAsPulsed = [&] {
      for (int i = 0; i < 4; ++i)
        if (Ui(*Window).btnRelay[i]->isEnabled() == c.Pulsed[i]) return false;
      return true;
    };
    ASSERT_TRUE(PumpUntil(disabledAsPulsed));
    // Until the restore goes out (the pulse's timer runs out), every poll keeps the pulsed buttons
    // disabled; the restore reaches the board a moment later.
    bool stayedDisabled = true;
    ASSERT_TRUE(PumpUntil([&] {
      if (Pulses().size() >= 2) return true;
      if (Ui(*Window).tmrResetStop->isActive())
        stayedDisabled = stayedDisabled && disabledAsPulsed();
      return false;
    }));
    EXPECT_TRUE(stayedDisabled);

    const auto pulses = Pulses();
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_EQ(FrameStates(pulses[0].Data), c.Pulsed);
    EXPECT_EQ(pulses[1].Data, (TBytes{0, 0, 0, 0}));
    const auto held =
        std::chrono::duration_cast<std::chrono::milliseconds>(pulses[1].At - pulses[0].At);
    EXPECT_GE(held.count(), 1500);  // never shorter than its 1.5 s
    EXPECT_LT(held.count(), 2200);
    EXPECT_EQ(Probe(*Window).ResetRelay(), 0);
    EXPECT_FALSE(Ui(*Window).tmrResetStop->isActive());
    EXPECT_TRUE(PumpUntil([&] {
      for (int i = 0; i < 4; ++i)
        if (!Ui(*Window).btnRelay[i]->isEnabled()) return false;
      return true;
    }));
    EXPECT_TRUE(boxes.Boxes.empty());
    CloseWindow();
    Sim.reset();
  }
}

TEST_F(RelayActions, SecondPulseInsideTheWindowKeepsTheFirstRestoreTime) {
  ASSERT_NO_FATAL_FAILURE(Start(4));
  Ui(*Window).cbRelayReset->setCurrentIndex(3);
  Ui(*Window).M_Reset->trigger();
  Settle();
  // The second pulse comes well inside the first one's 1.5 s: once its timer has run 700 ms.
  ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).tmrResetStop->remainingTime() <= 800; }));
  ASSERT_TRUE(Ui(*Window).tmrResetStop->isActive()) << "the first pulse is still under way";
  Ui(*Window).M_Reset->trigger();  // inverts relay 3 again at once
  ASSERT_TRUE(PumpUntil([&] { return Pulses().size() >= 3; }));

  const auto pulses = Pulses();
  ASSERT_EQ(pulses.size(), 3u);
  EXPECT_EQ(pulses[0].Data, (TBytes{0, 0, 1, 0}));
  EXPECT_EQ(pulses[1].Data, (TBytes{0, 0, 0, 0}));
  EXPECT_EQ(pulses[2].Data, (TBytes{0, 0, 1, 0}));  // the restore inverts a third time
  // 1.5 s after the first "Переключить", not a whole 1.5 s after the second.
  EXPECT_GE(pulses[2].At - pulses[0].At, 1500ms);
  EXPECT_LT(pulses[2].At - pulses[1].At, 1500ms);
  EXPECT_EQ(Probe(*Window).ResetRelay(), 0);
}

TEST_F(RelayActions, RestoreInvertsWhatTheListChoosesThen) {
  ASSERT_NO_FATAL_FAILURE(Start(4));
  Ui(*Window).cbRelayReset->setCurrentIndex(3);
  Ui(*Window).M_Reset->trigger();
  Settle();
  Ui(*Window).cbRelayReset->setCurrentIndex(1);
  ASSERT_TRUE(PumpUntil([&] { return Pulses().size() >= 2; }));
  EXPECT_EQ(Pulses()[1].Data, (TBytes{1, 0, 1, 0}));
  EXPECT_EQ(Probe(*Window).ResetRelay(), 0);
}

// ---------------------------------------------------------------------------------------------
// A board that does not answer.

TEST_F(RelayActions, UnansweredCommandReportsOnlyFromTheClickHandlers) {
  ASSERT_NO_FATAL_FAILURE(Start(4, Relays({2})));
  Ui(*Window).cbRelayReset->setCurrentIndex(1);
  Sim->SetFault(TSimFault::Silence);
  TBoxWatcher boxes;

  // The indicator takes the wanted state before the command, which then fails.
  TByteSet one;
  one.set(1);
  std::optional<bool> confirmed;
  EXPECT_TRUE(Probe(*Window).SetRelays(one, acInv, [&](bool ok) { confirmed = ok; }));
  EXPECT_EQ(Lamps(), Relays({1, 2}));
  ASSERT_TRUE(PumpUntil([&] { return confirmed.has_value(); }));
  EXPECT_FALSE(*confirmed);

  // A failed pulse is silent and leaves no pulse behind. It may fail at once, when a failed poll
  // has already reached the window, or when the board's answer fails to come.
  Ui(*Window).M_Reset->trigger();
  ASSERT_TRUE(PumpUntil([&] { return Probe(*Window).ResetRelay() == 0; }));
  EXPECT_FALSE(Ui(*Window).tmrResetStop->isActive());
  EXPECT_TRUE(boxes.Boxes.empty());

  // The failed polls have disabled the buttons meanwhile: the handler is called as a click would.
  Probe(*Window).btnRelayClick(Ui(*Window).btnRelay[0]);
  ASSERT_TRUE(PumpUntil([&] { return !boxes.Boxes.empty(); }));
  // A poll begun after the command had failed reaches the window: its failure is silent too.
  const uint64_t clicked = Probe(*Window).LastRelayCommand();
  ASSERT_TRUE(PumpUntil([&] { return Probe(*Window).Board->Last().CommandsBefore >= clicked; }));
  ExpectCommandErrorBoxes(boxes, 1);
  // The next poll fails as well and turns every indicator off.
  EXPECT_TRUE(PumpUntil([&] { return Lamps() == TRelays{}; }));
}

}  // namespace
