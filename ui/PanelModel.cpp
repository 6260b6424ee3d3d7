// PanelOf: the main window's display computed from a poll (see PanelModel.h).
#include "PanelModel.h"

#include <algorithm>
#include <string_view>

#include "OutsideText.h"

namespace {

std::string Replaced(std::string text, std::string_view mark, const std::string& by) {
  const size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), by);
  return text;
}

std::string TempText(const TBoardInfo& b, size_t i, const TPanelWords& words) {
  if (i >= b.Temps.size()) return {};
  if (b.Temps[i] == -128) return words.NoValue;
  return std::to_string(b.Temps[i]) + " C";
}

// The poll found the board's watchdog armed and counting down with nothing restarting it (at
// least two seconds below its period: no restart for a second or more).

void Unanswered(TPanel& p, const TPollSnapshot& s, const TPanelWords& words) {
  p.RelayEnabled.fill(false);
  p.RelayLamps.fill(false);
  p.RelaysAsOf = s.CommandsBefore;
  p.WDTTimeout.clear();
  p.WDTCount.clear();
  p.WDTRelay.clear();
  p.ManualWDTEnabled = false;
  p.RelayList.clear();
  p.ActionEnabled = false;
  p.DeviceName.clear();
  p.ClockText = words.NoValue;
  p.Clock = -1;
  p.SyncEnabled = false;
  for (std::string& t : p.Temps) t.clear();
  p.NoInputs = true;
  p.InputsShown = 0;
  p.COMTab = false;
  p.WDTActive = false;
}

void Answered(TPanel& p, const TPollSnapshot& s, const TPanelSettings& settings,
              const TPanelWords& words) {
  const TBoardInfo& b = s.Info;
  const TWDT& wdt = b.WDT;
  if (wdt.Enabled) {
    p.WDTTimeout = std::to_string(wdt.Timeout);
    p.WDTCount = std::to_string(wdt.Cnt);
    p.WDTRelay = std::to_string(wdt.Relay);
  } else {
    p.WDTTimeout.clear();
    p.WDTCount.clear();
    p.WDTRelay.clear();
  }
  for (int n = 1; n <= MaxRelays; ++n) {
    const bool watchdogRelay = wdt.Enabled && wdt.Timeout > 0 && wdt.Relay == n;
    p.RelayEnabled[n - 1] =
        !(watchdogRelay || settings.ResetRelay == n || settings.ResetRelay == 255);
  }
  p.RelaysShown = std::min<int>(b.RelaysCount, MaxRelays);
  p.InputsShown = std::min<int>(b.InputsCount, MaxInputs);
  p.ActionEnabled = true;
  p.ManualWDTEnabled = wdt.Enabled && !settings.AutoWDT;
  p.WDTActive = wdt.Enabled && wdt.Timeout > 0;

  if (b.NoDateTime) {
    p.ClockText = words.NoValue;
    p.Clock = -1;
    p.SyncEnabled = false;
  } else {
    // The text is made only when the board's time has changed: once a second, not every poll.
    if (b.DateTime != p.Clock || p.ClockText == words.NoValue) {
      p.Clock = b.DateTime;
      p.ClockText = words.Clock ? words.Clock(b.DateTime) : std::to_string(b.DateTime);
    }
    p.SyncEnabled = true;
  }

  p.COMTab = b.COMCount > 0;
  p.COMChannels = b.COMCount;
  for (int i = 0; i < MaxTemps; ++i) p.Temps[i] = TempText(b, static_cast<size_t>(i), words);

  // Rebuilt only when the entry count differs from the board's relay count, so a selection
  // survives the polls; a board of more than eight relays rebuilds them every poll.
  if (static_cast<int>(p.RelayList.size()) != b.RelaysCount) {
    p.RelayList.clear();
    for (int i = 1; i <= p.RelaysShown; ++i)
      p.RelayList.push_back(words.RelayNo + std::to_string(i));
    const int count = static_cast<int>(p.RelayList.size());
    p.RelayWDTIndex =
        settings.WDTRelay >= 1 && settings.WDTRelay <= count ? settings.WDTRelay - 1 : -1;
    ++p.RelayListsBuilt;
  }

  p.DeviceName = ShownText(b.Info);

  if (s.Relays) {
    p.RelayLamps = *s.Relays;
    p.RelaysAsOf = s.CommandsBefore;
  }
  // A malformed answer ended the poll here, with the rest as it was.
  if (!s.Relays && !s.Malformed.empty()) return;
  p.NoInputs = b.InputsCount == 0;
  if (!p.NoInputs && s.Inputs) p.InputLamps = *s.Inputs;
}

}  // namespace

TPanel PanelOf(const TPollSnapshot& s, const TPanelSettings& settings, const TPanel& before,
               const TPanelWords& words) {
  TPanel p = before;
  if (s.Answered)
    Answered(p, s, settings, words);
  else if (s.Malformed.empty())
    Unanswered(p, s, words);
  else
    return p;  // a malformed description changes nothing
  p.Answered = s.Answered;
  SetUnfed(p, s, settings, s.Restarting, words);
  return p;
}

bool CountsDownUnfed(const TPollSnapshot& s, bool restarting) {
  const TWDT& w = s.Info.WDT;
  return s.Answered && w.Enabled && w.Timeout > 0 && w.Cnt + 2 <= w.Timeout && !restarting;
}

void SetUnfed(TPanel& p, const TPollSnapshot& last, const TPanelSettings& settings, bool restarting,
              const TPanelWords& words) {
  p.Unfed = settings.AutoWDT && CountsDownUnfed(last, restarting);
  if (p.Unfed) p.UnfedText = Replaced(words.Unfed, "%1", std::to_string(last.Info.WDT.Cnt));
}
