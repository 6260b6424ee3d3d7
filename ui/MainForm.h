// TfrmMain: the program's one window. Tab "Основная" shows the board's relays, inputs,
// temperatures, clock and watchdog; tab "COM-порты" is the console of the board's own serial
// channels. It owns the link to the board's session: the session polls the board and keeps its
// watchdog fed on a thread of its own; the window draws each poll it hands over and sends the
// user's commands, never waiting on the line.
#pragma once

#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "BoardLink.h"
#include "CommandSet.h"
#include "PortList.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;
class TLEDDisplay;
class TLEDLamp;
class TRadioGroup;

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

  // Applies a relay action to the relay indicators and sends the resulting states. False when
  // nothing is sent and the action counts as failed; done (if any) then runs at once with false,
  // otherwise with the board's confirmation once it has come (or true when nothing was to do).
  bool SetRelays(TByteSet m, TRelayAction action, std::function<void(bool)> done = {});

  // How long a board left behind is given to confirm that its watchdog is disarmed.
  static constexpr std::chrono::milliseconds DisarmBound{5000};

  // Shared state of the window.
  std::unique_ptr<TBoardLink> Board;
  // Boards the window has left (another port was picked) while their watchdog is being disarmed;
  // each holds its port until its board confirms or DisarmBound has passed. Not shown.
  std::vector<std::unique_ptr<TBoardLink>> LeftBoards;
  TBoardInfo BoardInfo;  // the last description the board answered
  uint8_t SelectedPort = 1;
  int32_t WDTRelay = 0;
  bool WDTActive = false;
  uint8_t ResetRelay = 0;
  bool Activated = false;
  int32_t LastWDTPeriod = 0;
  int32_t LastWDTMode = 0;

  // Components, in the order of the window's design.
  QSystemTrayIcon* TrayIcon;
  QMenu* PopupMenu;
  QAction* M_Reset;
  QAction* N3;
  QAction* M_Set;
  QAction* M_Inv;
  QAction* M_Clr;
  QTimer* tmrResetStop;
  QTabWidget* PageControl;
  QWidget* TabSheet1;
  QWidget* tbCOM;
  QGroupBox* GroupBox2;
  std::array<TLEDLamp*, 10> led{};   // led1 … led10
  std::array<QLabel*, 10> lbSens{};  // lbSens1 … lbSens10
  QLabel* lbNoneSens;
  QGroupBox* GroupBox3;
  std::array<QToolButton*, 8> btnRelay{};  // btnRelay1 … btnRelay8
  std::array<TLEDLamp*, 8> ledRelay{};     // ledRelay1 … ledRelay8
  QLabel* Label8;
  QToolButton* btnAction;
  QComboBox* cbRelayReset;
  QGroupBox* GroupBox6;
  std::array<QLabel*, 4> lbTemp{};  // lbTemp1 … lbTemp4
  QGroupBox* GroupBox5;
  QLabel* lbDateTime;
  QToolButton* btnSyncDateTime;
  QGroupBox* GroupBox4;
  QLabel* Label2;
  QLabel* Label3;
  QToolButton* btnSetWDT;
  QToolButton* btnResetWDT;
  QLabel* Label4;
  QFrame* Bevel2;
  QLabel* Label5;
  QLabel* Label6;
  TLEDDisplay* ledTimeoutWDT;
  TLEDDisplay* ledCntWDT;
  TLEDDisplay* ledRelayWDT;
  QCheckBox* cbAutoWDT;
  QSpinBox* edtTimeoutWDT;
  QComboBox* cbRelayWDT;
  TRadioGroup* rbModeWDT;
  // On the group's top line after its caption, while automatic control is on: the board counts
  // down with nothing restarting it.
  QLabel* lbWDTUnfed;
  QGroupBox* GroupBox1;
  QLabel* lbDeviceName;
  QFrame* Bevel1;
  QLabel* Label1;
  QFrame* Bevel3;
  TPortList* cbPorts;
  QCheckBox* cbHideOnStartup;
  QPushButton* btnTxCOM;
  QPushButton* btnRxCOM;
  QComboBox* cbCOMList;
  QLabel* Label7;
  QPushButton* btnClearCOM;
  QComboBox* cbRateList;
  QLabel* Label9;
  QPushButton* btnSetRateCOM;
  QPushButton* btnGetRateCOM;
  QPushButton* btnRxWithClearCOM;
  QPlainTextEdit* mTxBuf;
  QLabel* Label10;
  QLabel* Label11;
  QPlainTextEdit* mRxBuf;

  const TAppEnv& Env() const { return FEnv; }
  TPortMap PortMap() const;
  std::filesystem::path SettingsFile() const;

  // Event handlers.
  void FormClose();
  void FormActivate();
  void cbPortsChange();
  void FormCreate();
  void btnRelayClick(QObject* Sender);
  void btnResetWDTClick();
  void btnSetWDTClick();
  void cbAutoWDTClick();
  // A poll the session has done: rebuilds the window from it.
  void BoardPolled(const TPollSnapshot& s);
  void BoardNoted(const TSessionNote& n);
  bool FormCloseQuery();
  void M_ResetClick();
  void btnActionClick();
  void M_SetClick();
  void M_InvClick();
  void M_ClrClick();
  void tmrResetStopTimer();
  void btnSyncDateTimeClick();
  void btnTxCOMClick();
  void btnRxCOMClick(QObject* Sender);
  void btnClearCOMClick();
  void btnSetRateCOMClick();
  void btnGetRateCOMClick();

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
  // Asks whether the watchdog of the board on `port`, kept armed with `period`, is to be disarmed
  // now that the window stops restarting it. True: disarm; false (also a box closed otherwise):
  // leave it armed.
  bool AskDisarm(uint8_t port, uint16_t period);
  // Asks whether to restart, from now on, the watchdog of the board on `port`, armed with
  // `period` and `left` seconds to go, that nothing restarts. True: keep it fed; false (also a box
  // closed otherwise): leave it.
  bool AskKeepFed(uint8_t port, uint16_t period, uint16_t left);
  // Automatic control takes the board's watchdog as the board reports it: the period and relay
  // become the automatic settings (the mode stays as chosen), and the session restarts it from
  // now on, arming it again so should the board later report it otherwise.
  void KeepFed(const TWDT& wdt);
  // The automatic watchdog keeping from the settings, or nothing (off) when they arm nothing.
  TKeepAlive AutoKeepAlive(TKeepAlive::TStart start) const;
  // The session is restarting the board's watchdog.
  bool KeepingAlive() const { return Board && Board->KeepingAlive(); }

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

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void CreateControls();
  // Runs a handler; an exception it lets out is shown in one message box at a time.
  void Guarded(const std::function<void()>& handler);
  void SuccessBranch(const TPollSnapshot& s);
  void FailureBranch();
  void SystemMenuStep();
  // Shows lbWDTUnfed while automatic control is on and the board shown counts down unfed, with the
  // seconds left as the last poll reported them; hides it otherwise.
  void ShowUnfed();
  // The board's name (escaped already) in lbDeviceName, cut with "…" where the group ends; the
  // whole name is then its tool tip.
  void ShowDeviceName(const QString& name);
  // A question in a box titled "Dovrix": true for `yes`, false for `no` or a box closed otherwise.
  // Errors reported meanwhile wait behind it as behind an error box.
  bool Ask(const QString& text, const QString& yes, const QString& no);
  // Lets go of the board shown, asking first when it keeps the watchdog armed. False when the
  // window changed while the question was open and nothing more is to be done.
  bool LeaveBoard();
  void BoardDisarmEnded(TBoardLink* link, bool confirmed);

  TAppEnv FEnv;
  bool FErrorBoxOpen = false;
  QStringList FErrorsToShow;     // kept errors waiting for the box open now
  bool FTellArmFailure = false;  // the start's automatic arming has not yet been confirmed
  bool FClosed = false;
  uint64_t FLastRelayCommand = 0;  // the number of the last relay frame sent
  TDateTime FClockShown = -1;      // the board time lbDateTime shows, formatted once per change
  bool FShownOnce = false;         // the window has been shown (centred) once
  bool FMinimizingApp = false;     // the start-up minimise, which does not go to the tray
};

extern TfrmMain* frmMain;
