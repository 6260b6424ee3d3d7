// The panel model without a window: what a poll makes the main window show, given the panel
// before it, the settings and the keeper's status. Pure and fast; the window tests cover drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PanelModel.h"

namespace {

// Relays and Inputs hold all-off readings here, which is not the same as reset(): a reset one
// stands for a read that failed, and the panel then keeps its earlier lamps.
TPollSnapshot Board(uint8_t relays, uint8_t inputs) {
  TPollSnapshot s;
  s.LineOpen = s.Answered = true;
  s.Info.RelaysCount = relays;
  s.Info.InputsCount = inputs;
  s.Info.Info = "Dovrix-SIM";
  s.Info.NoDateTime = true;
  s.Relays = TRelayStates{};
  s.Inputs = TInputStates{};
  return s;
}

// Works on a copy, so one base snapshot can serve several cases. The leading true makes the record
// count as reported: with it even period 0 leaves manual control enabled, while a plain Board()
// has it disabled.
TPollSnapshot WithWDT(TPollSnapshot s, uint16_t timeout, uint16_t cnt, uint8_t relay) {
  s.Info.WDT = {true, timeout, cnt, relay};
  return s;
}

// Without before this is a first poll, starting from an empty panel. The words are left at their
// defaults, so a test that needs clock text calls PanelOf itself.
TPanel After(const TPollSnapshot& s, const TPanelSettings& settings = {},
             const TPanel& before = {}) {
  return PanelOf(s, settings, before, TPanelWords{});
}

// Cuts the fixed-size array down to the buttons on show, so a case lists one flag per relay of its
// board.
std::vector<bool> ButtonsEnabled(const TPanel& p) {
  return std::vector<bool>(p.RelayEnabled.begin(), p.RelayEnabled.begin() + p.RelaysShown);
}

TEST(PanelModel, ABareBoardShowsItsRelaysAndInputsAndNothingElse) {
  const TPanel p = After(Board(4, 8), {.WDTRelay = 3});
  EXPECT_TRUE(p.Answered);
  EXPECT_EQ(p.RelaysShown, 4);
  EXPECT_EQ(p.InputsShown, 8);
  EXPECT_FALSE(p.NoInputs);
  // The joined string is empty only if all three figures are.
  EXPECT_EQ(p.WDTTimeout + p.WDTCount + p.WDTRelay, "");
  EXPECT_FALSE(p.ManualWDTEnabled);
  EXPECT_FALSE(p.WDTActive);
  EXPECT_EQ(p.ClockText, "- - -");
  EXPECT_FALSE(p.SyncEnabled);
  for (const std::string& t : p.Temps) EXPECT_EQ(t, "");
  EXPECT_FALSE(p.COMTab);
  EXPECT_EQ(p.RelayList, (std::vector<std::string>{"Реле №1", "Реле №2", "Реле №3", "Реле №4"}));
  // The index counts from 0, so relay 3 is entry 2. Relay 6 is not among four relays and gives -1
  // below.
  EXPECT_EQ(p.RelayWDTIndex, 2);
  EXPECT_EQ(p.DeviceName, "Dovrix-SIM");
  EXPECT_EQ(After(Board(4, 0)).NoInputs, true);
  EXPECT_EQ(After(Board(4, 8), {.WDTRelay = 6}).RelayWDTIndex, -1);
}

TEST(PanelModel, TheWatchdogAndAPulseBlockTheirRelayButtons) {
  // Enabled counts from 0, so relay 2 is its second flag. A watchdog blocks its relay only while
  // its period is above 0. ResetRelay 3 blocks the third button, and 255 blocks all of them.
  const struct {
    const char* Name;
    TPollSnapshot Poll;
    TPanelSettings Settings;
    std::vector<bool> Enabled;
    bool Active, Manual;
  } cases[] = {
      {"armed on relay 2",
       WithWDT(Board(4, 0), 60, 10, 2),
       {},
       {true, false, true, true},
       true,
       true},
      {"period 0", WithWDT(Board(4, 0), 0, 10, 2), {}, {true, true, true, true}, false, true},
      {"automatic control",
       WithWDT(Board(4, 0), 0, 10, 2),
       {.AutoWDT = true},
       {true, true, true, true},
       false,
       false},
      {"pulse of relay 3", Board(4, 0), {.ResetRelay = 3}, {true, true, false, true}, false, false},
      {"pulse of all",
       Board(4, 0),
       {.ResetRelay = 255},
       {false, false, false, false},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPanel p = After(c.Poll, c.Settings);
    EXPECT_EQ(ButtonsEnabled(p), c.Enabled);
    EXPECT_EQ(p.WDTActive, c.Active);
    EXPECT_EQ(p.ManualWDTEnabled, c.Manual);
  }
  // Three different figures, so two swapped fields would show.
  const TPanel armed = After(WithWDT(Board(4, 0), 60, 10, 2));
  EXPECT_EQ(armed.WDTTimeout + "/" + armed.WDTCount + "/" + armed.WDTRelay, "60/10/2");
}

TEST(PanelModel, TemperaturesChannelsAndLamps) {
  TPollSnapshot s = Board(4, 10);
  s.Info.Temps = {25, -1, -128};
  s.Info.COMCount = 2;
  s.Relays = TRelayStates{true, false, false, true};
  s.Inputs = TInputStates{false, true};
  s.CommandsBefore = 7;
  const TPanel p = After(s);
  // -128 is shown as dashes, the sign for no reading, while -1 is an ordinary temperature. The
  // fourth sensor was not reported at all, so its text is empty.
  EXPECT_EQ(p.Temps, (std::array<std::string, MaxTemps>{"25 C", "-1 C", "- - -", ""}));
  EXPECT_TRUE(p.COMTab);
  EXPECT_EQ(p.COMChannels, 2);
  EXPECT_EQ(p.RelayLamps, (TRelayStates{true, false, false, true}));
  EXPECT_EQ(p.RelaysAsOf, 7u);
  EXPECT_EQ(p.InputLamps, (TInputStates{false, true}));

  // Reads that failed keep what was shown.
  TPollSnapshot unread = Board(4, 10);
  unread.Relays.reset();
  unread.Inputs.reset();
  const TPanel kept = After(unread, {}, p);
  EXPECT_EQ(kept.RelayLamps, p.RelayLamps);
  // The unread snapshot never sets CommandsBefore to 7, so the number comes from the earlier
  // panel: it stays with the lamps it belongs to.
  EXPECT_EQ(kept.RelaysAsOf, 7u);
  EXPECT_EQ(kept.InputLamps, p.InputLamps);
}

TEST(PanelModel, ABoardThatStopsAnsweringLeavesItsButtonsShownButDisabled) {
  TPollSnapshot s = Board(4, 8);
  s.Info.COMCount = 2;
  s.Relays = TRelayStates{true, true};
  const TPanel before = After(s);
  // A default snapshot has no answer and no malformed text, which means the board is silent.
  TPollSnapshot gone;
  const TPanel p = After(gone, {}, before);
  EXPECT_FALSE(p.Answered);
  EXPECT_EQ(p.RelaysShown, 4);
  EXPECT_EQ(ButtonsEnabled(p), std::vector<bool>(4, false));
  // Silence puts the lamps out, unlike a failed relay read on a board that still answers.
  EXPECT_EQ(p.RelayLamps, TRelayStates{});
  EXPECT_EQ(p.InputsShown, 0);
  EXPECT_TRUE(p.NoInputs);
  EXPECT_TRUE(p.RelayList.empty());
  EXPECT_FALSE(p.ActionEnabled);
  EXPECT_EQ(p.DeviceName, "");
  EXPECT_EQ(p.ClockText, "- - -");
  EXPECT_FALSE(p.COMTab);
  EXPECT_EQ(p.COMChannels, 2);  // the channel list keeps its entries
  // Back again: the lists are rebuilt, selecting the automatic relay again.
  const TPanel back = After(s, {.WDTRelay = 2}, p);
  // The count rises by one over both polls, so emptying the lists on silence does not count as a
  // build.
  EXPECT_EQ(back.RelayListsBuilt, before.RelayListsBuilt + 1);
  EXPECT_EQ(back.RelayWDTIndex, 1);
}

TEST(PanelModel, MalformedAnswersEndThePollWhereTheyCame) {
  TPollSnapshot s = Board(4, 8);
  s.Inputs = TInputStates{true, true};
  const TPanel before = After(s);

  TPollSnapshot description;
  description.Malformed = "3;ZZ";
  // Compares the whole panel: a malformed description changes nothing, though Answered is unset
  // here too. Without the Malformed text the same snapshot would give the no-board state.
  EXPECT_EQ(After(description, {}, before), before);

  TPollSnapshot relays = Board(4, 0);  // the input count changed, but the poll ended before
  relays.Relays.reset();
  relays.Inputs.reset();
  relays.Malformed = "4;ZZ";
  const TPanel p = After(relays, {}, before);
  // A completed poll of a board with 0 inputs would set NoInputs.
  EXPECT_FALSE(p.NoInputs);
  EXPECT_EQ(p.InputLamps, before.InputLamps);
}

TEST(PanelModel, RelayListsAreRebuiltOnlyWhenTheCountDiffers) {
  const TPanel first = After(Board(4, 0));
  EXPECT_EQ(After(Board(4, 0), {}, first).RelayListsBuilt, first.RelayListsBuilt);
  const TPanel nine = After(Board(9, 0), {}, first);
  // The list stops at 8 entries, so its size never equals a count of 9 and every poll builds it
  // again.
  EXPECT_EQ(nine.RelayList.size(), 8u);
  EXPECT_EQ(After(Board(9, 0), {}, nine).RelayListsBuilt, nine.RelayListsBuilt + 1);
}

TEST(PanelModel, AnUnfedWatchdogIsToldOnlyUnderAutomaticControl) {
  // Period 60 with 50 left: the count has run down by 10. One second below the period, as in the
  // 59 case, is not yet reported.
  const TPollSnapshot counting = WithWDT(Board(4, 0), 60, 50, 2);
  TPollSnapshot restarted = counting;
  restarted.Restarting = true;
  const struct {
    const char* Name;
    TPollSnapshot Poll;
    bool Auto;
    bool Unfed;
  } cases[] = {
      {"counting down", counting, true, true},
      {"manual control", counting, false, false},
      {"restarted by this window", restarted, true, false},
      {"at its period", WithWDT(Board(4, 0), 60, 59, 2), true, false},
      {"disarmed", WithWDT(Board(4, 0), 0, 0, 2), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPanel p = After(c.Poll, {.AutoWDT = c.Auto});
    EXPECT_EQ(p.Unfed, c.Unfed);
    if (c.Unfed) {
      // The seconds come from the count, 50, not from the period of 60.
      EXPECT_EQ(p.UnfedText, "Плата отсчитывает без сброса: сработает через 50 сек");
    }
  }
}

TEST(PanelModel, TheClockTextIsMadeOncePerBoardTime) {
  int made = 0;
  TPanelWords words;
  // Counts its calls through a reference, so made must outlive words. The time is in days: 1.0
  // gives t86400.
  words.Clock = [&made](TDateTime t) {
    ++made;
    return "t" + std::to_string(static_cast<int>(t * 86400));
  };
  TPollSnapshot s = Board(4, 0);
  s.Info.NoDateTime = false;
  s.Info.DateTime = 1.0;
  TPanel p = PanelOf(s, {}, {}, words);
  // Passing the last panel back in is what lets the text be reused; an empty one would have
  // nothing to compare with.
  p = PanelOf(s, {}, p, words);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(p.ClockText, "t86400");
  EXPECT_TRUE(p.SyncEnabled);
  // One second later, as a fraction of a day, is enough for a new text.
  s.Info.DateTime = 1.0 + 1.0 / 86400;
  p = PanelOf(s, {}, p, words);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(p.ClockText, "t86401");
}

}  // namespace
