// TfrmMain: the program's one window. Tab "Основная" shows the board's relays, inputs,
// temperatures, clock and watchdog; tab "COM-порты" is the console of the board's own serial
// channels. It owns the link to the board's session: the session polls the board and keeps its
// watchdog fed on a thread of its own, and the link turns each poll into a panel (PanelModel.h)
// that reaches this window only when it shows something new. The window draws panels and sends
// the user's commands, never waiting on the line.
#pragma once

#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "BoardLink.h"
#include "CommandSet.h"
#include "MainControls.h"
#include "PanelModel.h"

// What the window takes from its surroundings: the config folder (settings file and port folder)
// and the PC's clock. Tests point both elsewhere.
struct TAppEnv {
  std::filesystem::path ConfigDir;
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
};

class TfrmMain : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmMain(TAppEnv env, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // How long a board left behind is given to confirm that its watchdog is disarmed.
  static constexpr std::chrono::milliseconds DisarmBound{5000};

  // The session is restarting the board's watchdog.
  bool KeepingAlive() const { return Board && Board->KeepingAlive(); }

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  friend struct TfrmMainProbe;
  friend class TfrmWDT;

  // Creation (MainFormControls.cpp): the widgets, placed from the layout table, and their
  // bindings to the handlers.
  void CreateControls();
  void BindControls();
  // Puts a control at its place in the layout table (a text control widened to its text).
  static void Place(QWidget* w);

  // Start-up, port choice and shutdown (MainForm.cpp).
  void FormCreate();
  void FormActivate();
  bool FormCloseQuery();
  void FormClose();
  void cbPortsChange();
  TPortMap PortMap() const;
  std::filesystem::path SettingsFile() const;
  // Lists the COM ports present in cbPorts, each with its device as the tool tip; the entry
  // selected stays selected while its port is present.
  void FillPorts();
  // Opens the port through a new session (the old one let go first); keepAlive rides with it. A
  // board left behind on that port while it is being disarmed is shown again instead. A port that
  // does not open is told once, with the reason, and tried again every 500 ms by the session, so
  // the board shows as soon as it can be opened.
  bool OpenBoard(uint8_t port, const TKeepAlive& keepAlive = {});
  // The board shown keeps the watchdog armed: leaving it asks first.
  bool KeepsBoardArmed() const;
  // Lets go of the board shown, asking first when it keeps the watchdog armed. False when the
  // window changed while the question was open and nothing more is to be done.
  bool LeaveBoard();
  void BoardDisarmEnded(TBoardLink* link, bool confirmed);
  // Asks whether the watchdog of the board on `port`, kept armed with `period`, is to be disarmed
  // now that the window stops restarting it. True: disarm; false (also a box closed otherwise):
  // leave it armed.
  bool AskDisarm(uint8_t port, uint16_t period);
  // Asks whether to restart, from now on, the watchdog of the board on `port`, armed with
  // `period` and `left` seconds to go, that nothing restarts. True: keep it fed; false (also a box
  // closed otherwise): leave it.
  bool AskKeepFed(uint8_t port, uint16_t period, uint16_t left);
  // A question in a box titled "Dovrix": true for `yes`, false for `no` or a box closed otherwise.
  // Errors reported meanwhile wait behind it as behind an error box.
  bool Ask(const QString& text, const QString& yes, const QString& no);
  // The automatic watchdog keeping from the settings, or nothing (off) when they arm nothing.
  TKeepAlive AutoKeepAlive(TKeepAlive::TStart start) const;

  // The display (MainFormPanel.cpp). A poll's panel, as the link hands it over.
  void BoardPolled(const TPanel& p, const TPollSnapshot& s);
  void BoardNoted(const TSessionNote& n);
  // Draws `p`, changing only what differs from the panel shown.
  void Apply(const TPanel& p);
  // Draws `p`, changed by the window itself: the link posts its next poll whatever it shows.
  void ApplyOwn(const TPanel& p);
  // The settings the panel depends on changed: the link computes the next panel with them.
  void SettingsChanged();
  // The words of the panel in the window's language.
  static TPanelWords PanelWords();
  // Shows lbWDTUnfed while automatic control is on and the board shown counts down unfed, with the
  // seconds left as the last poll reported them; hides it otherwise.
  void ShowUnfed();
  // The board's name (escaped already) in lbDeviceName, cut with "…" where the group ends; the
  // whole name is then its tool tip.
  void ShowDeviceName(const QString& name);
  // While the board's watchdog is armed the window offers no close button.
  void SystemMenuStep();

  // Messages and the error catch (MainForm.cpp).
  // The command-error message box ("Ошибка исполнения команды!").
  void ShowCommandError();
  // A message box with the title "Dovrix" and the error icon.
  void ShowError(const QString& text);
  // A failed command's message: a malformed answer's text, else the command-error message.
  void ShowResultError(const TCommandResult& r);
  // An error from work the user did not start this moment: shown once the current handler has
  // returned, one box at a time (later ones are dropped while a box is open).
  // keep: shown after the box now open instead of dropped.
  void ReportError(const QString& text, bool keep = false);
  // Sends a command; a failure is reported with ShowResultError. ok (if any) runs on success.
  uint64_t SendReported(uint8_t cmd, std::vector<uint8_t> data,
                        std::function<void(const TCommandResult&)> ok = {});
  // Runs a handler; an exception it lets out is shown in one message box at a time.
  void Guarded(const std::function<void()>& handler);

  // The user's actions (MainFormActions.cpp).
  // Applies a relay action to the relay indicators and sends the resulting states. False when
  // nothing is sent and the action counts as failed; done (if any) then runs at once with false,
  // otherwise with the board's confirmation once it has come (or true when nothing was to do).
  bool SetRelays(TByteSet m, TRelayAction action, std::function<void(bool)> done = {});
  // The relay actions of the buttons and the menu: a failure, at once or when the board's answer
  // comes, shows the command-error message.
  std::function<void(bool)> ReportFailure();
  void btnRelayClick(QObject* Sender);
  void btnActionClick();
  void M_ResetClick();
  void M_SetClick();
  void M_InvClick();
  void M_ClrClick();
  void tmrResetStopTimer();
  void btnSetWDTClick();
  void btnResetWDTClick();
  void cbAutoWDTClick();
  // Automatic control takes the board's watchdog as the board reports it: the period and relay
  // become the automatic settings (the mode stays as chosen), and the session restarts it from
  // now on, arming it again so should the board later report it otherwise.
  void KeepFed(const TWDT& wdt);
  void btnSyncDateTimeClick();
  void btnTxCOMClick();
  void btnRxCOMClick(QObject* Sender);
  void btnClearCOMClick();
  void btnSetRateCOMClick();
  void btnGetRateCOMClick();

  TMainControls FUi;
  TAppEnv FEnv;
  const TPanelWords FWords = PanelWords();

  std::unique_ptr<TBoardLink> Board;
  // Boards the window has left (another port was picked) while their watchdog is being disarmed;
  // each holds its port until its board confirms or DisarmBound has passed. Not shown.
  std::vector<std::unique_ptr<TBoardLink>> LeftBoards;
  TBoardInfo BoardInfo;      // the last description the board answered
  TPanel FShown;             // what the controls show
  TPanelSettings FSettings;  // the automatic relay (WDTRelay) and the pulse under way (ResetRelay)

  // The user's settings as the controls hold them.
  uint8_t SelectedPort = 1;
  int32_t FPeriod = 0;        // edtTimeoutWDT
  int32_t FMode = 0;          // rbModeWDT
  bool FHide = false;         // cbHideOnStartup
  int FRelayWDTIndex = -1;    // cbRelayWDT's selection
  int FRelayResetIndex = -1;  // cbRelayReset's selection
  int32_t LastWDTPeriod = 0;  // the watchdog dialog's last confirmed period and mode
  int32_t LastWDTMode = 0;

  bool Activated = false;
  bool FErrorBoxOpen = false;
  QStringList FErrorsToShow;     // kept errors waiting for the box open now
  bool FTellArmFailure = false;  // the start's automatic arming has not yet been confirmed
  bool FClosed = false;
  uint64_t FLastRelayCommand = 0;  // the number of the last relay frame sent
  bool FShownOnce = false;         // the window has been shown (centred) once
  bool FMinimizingApp = false;     // the start-up minimise, which does not go to the tray
};
