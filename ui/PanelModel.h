// TPanel: everything the main window shows of the board, as plain values, and PanelOf, the one
// rule that computes it from a poll. The window only draws a TPanel; nothing here knows a widget,
// so the rule runs wherever a poll arrives and is tested without a window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BoardSession.h"
#include "CommandSet.h"
#include "KeepCore.h"

// What the user and the window's own actions decide that the panel depends on.
struct TPanelSettings {
  bool AutoWDT = false;    // automatic watchdog control is on
  int32_t WDTRelay = 0;    // the automatic relay (1-based, 0 none): selected when the lists rebuild
  uint8_t ResetRelay = 0;  // a pulse under way: 0 none, 1 to 8 that relay, 255 all relays
  bool operator==(const TPanelSettings&) const = default;
};

// The panel's words in the window's language (UTF-8), and the board's clock as text.
struct TPanelWords {
  std::string NoValue = "- - -";
  std::string RelayNo = "Реле №";
  // The unfed watchdog's label; "%1" stands for the seconds left.
  std::string Unfed = "Плата отсчитывает без сброса: сработает через %1 сек";
  std::function<std::string(TDateTime)> Clock;  // none: the raw value in decimal
};

// The defaults are the form's state before the first poll.
struct TPanel {
  bool Answered = false;  // the last poll's description was accepted

  // Relays: buttons and lamps 1 … RelaysShown are shown.
  int RelaysShown = 0;
  std::array<bool, MaxRelays> RelayEnabled{true, true, true, true, true, true, true, true};
  TRelayStates RelayLamps{};
  uint64_t RelaysAsOf = 0;  // commands finished before RelayLamps were read
  bool ActionEnabled = true;
  // cbRelayWDT's entries; cbRelayReset holds AllRelays and then these. Each rebuild counts up
  // RelayListsBuilt and selects RelayWDTIndex and entry 0 again.
  std::vector<std::string> RelayList;
  uint64_t RelayListsBuilt = 0;
  int RelayWDTIndex = -1;

  // Inputs: lamps and numbers 1 … InputsShown are shown; NoInputs shows "- - -" instead.
  int InputsShown = 0;
  bool NoInputs = true;
  TInputStates InputLamps{};

  // Watchdog.
  std::string WDTTimeout, WDTCount, WDTRelay;  // the three displays
  bool ManualWDTEnabled = true;                // btnSetWDT, btnResetWDT
  bool WDTActive = false;                      // armed with a non-zero period: no closing
  bool Unfed = false;     // automatic control is on and the board counts down unfed
  std::string UnfedText;  // the red label beside the group's caption

  // Clock.
  TDateTime Clock = -1;  // the board time ClockText was made from
  std::string ClockText = "- - -";
  bool SyncEnabled = true;

  std::array<std::string, MaxTemps> Temps{"25 C", "25 C", "25 C", "25 C"};
  std::string DeviceName = "- - -";  // escaped for showing

  // Serial channels: the tab, and cbCOMList's COM1 … COMChannels (rebuilt on a change only).
  bool COMTab = true;
  int COMChannels = 0;

  bool operator==(const TPanel&) const = default;
};

// The panel after poll `s`, given the panel before it (the form's state before the first poll).
// What the poll does not tell stays as it was: the relay buttons shown while the board is away,
// lamps whose read failed, the serial channel list while the board is away, and everything past a
// malformed answer that ended the poll.
// Whether restarts go out is what the poll says of it (TPollSnapshot::Restarting).
TPanel PanelOf(const TPollSnapshot& s, const TPanelSettings& settings, const TPanel& before,
               const TPanelWords& words);

// The poll found the board's watchdog armed and counting down with nothing restarting it (at
// least two seconds below its period: no restart for a second or more).
bool CountsDownUnfed(const TPollSnapshot& s, bool restarting);

// Whether `p` tells the board's watchdog as unfed, from the last poll: automatic control is on and
// the board counts down with nothing restarting it (`restarting`: restarts go out now). The
// label's text keeps the seconds left.
void SetUnfed(TPanel& p, const TPollSnapshot& last, const TPanelSettings& settings, bool restarting,
              const TPanelWords& words);
