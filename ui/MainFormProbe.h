// TfrmMainProbe: what tests and benchmarks see of the main window beyond what a user does: its
// controls, the state it keeps and its handlers, called as the controls' signals would.
#pragma once

#include "MainForm.h"
#include "PortList.h"

struct TfrmMainProbe {
  explicit TfrmMainProbe(TfrmMain& w)
      : Form(w),
        Board(w.Board),
        LeftBoards(w.LeftBoards),
        SelectedPort(w.SelectedPort),
        WDTRelay(w.FSettings.WDTRelay),
        Activated(w.Activated),
        LastWDTPeriod(w.LastWDTPeriod),
        LastWDTMode(w.LastWDTMode) {}

  TfrmMain& Form;
  std::unique_ptr<TBoardLink>& Board;
  std::vector<std::unique_ptr<TBoardLink>>& LeftBoards;
  uint8_t& SelectedPort;
  int32_t& WDTRelay;
  bool& Activated;
  int32_t& LastWDTPeriod;
  int32_t& LastWDTMode;

  static const TMainControls& Controls(const TfrmMain& w) { return w.FUi; }

  uint8_t ResetRelay() const { return Form.FSettings.ResetRelay; }
  // A pulse under way, as the relay actions set it.
  void SetResetRelay(uint8_t relay) {
    Form.FSettings.ResetRelay = relay;
    Form.SettingsChanged();
  }
  bool WDTActive() const { return Form.FShown.WDTActive; }
  // An error box is queued to show or open (one at a time), or errors wait behind one.
  bool ErrorsWaiting() const { return Form.FErrorBoxOpen || !Form.FErrorsToShow.isEmpty(); }
  // The number of the last relay frame sent (0: none since the board was opened).
  uint64_t LastRelayCommand() const { return Form.FLastRelayCommand; }
  const TPanel& Shown() const { return Form.FShown; }
  const TPanelWords& Words() const { return Form.FWords; }
  TPortMap PortMap() const { return Form.PortMap(); }

  bool SetRelays(TByteSet m, TRelayAction action, std::function<void(bool)> done = {}) {
    return Form.SetRelays(m, action, std::move(done));
  }
  void btnRelayClick(QObject* sender) { Form.btnRelayClick(sender); }
  void btnSetWDTClick() { Form.btnSetWDTClick(); }
  void ShowError(const QString& text) { Form.ShowError(text); }
  // A poll's panel as the board link hands it over.
  void BoardPolled(const TPanel& p, const TPollSnapshot& s) { Form.BoardPolled(p, s); }
};

// The window's controls.
inline const TMainControls& Ui(const TfrmMain& w) {
  return TfrmMainProbe::Controls(w);
}
// The window's state and handlers.
inline TfrmMainProbe Probe(TfrmMain& w) {
  return TfrmMainProbe(w);
}
