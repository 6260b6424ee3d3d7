// TfrmMain, the program's life: start-up (settings, port list, caption), the first activation that
// opens the board, the user's change of port (a board whose watchdog the window keeps armed is
// disarmed first if the user wants), closing (refused while the board's watchdog is armed;
// settings saved), the tray icon and the one place where errors are shown. The controls are made
// in MainFormControls.cpp, the display drawn in MainFormPanel.cpp and the user's actions live in
// MainFormActions.cpp.
#include "MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Common.h"
#include "Device.h"
#include "PortFailureText.h"
#include "PortList.h"
#include "RadioGroup.h"
#include "UserSettings.h"
#include "VersionInfo.h"

namespace {

const QString AppTitle = QStringLiteral("Dovrix");

// A setting: its section and value name.
struct TSettingKey {
  const char* Section;
  const char* Name;
};

int32_t ReadNumber(const TSettingsStore& s, TSettingKey key, int32_t def) {
  return s.ReadInteger(key.Section, key.Name, def);
}

bool ReadBool(const TSettingsStore& s, TSettingKey key, bool def) {
  return s.ReadBool(key.Section, key.Name, def);
}

// A number that must lie in [low, high]; anything else reads as the default.
int32_t ReadInRange(const TSettingsStore& s, TSettingKey key, int32_t def, int32_t low,
                    int32_t high) {
  const int32_t v = ReadNumber(s, key, def);
  return v >= low && v <= high ? v : def;
}

constexpr TSettingKey KeyPort{"Hardware", "COM port"};
constexpr TSettingKey KeyHide{"Options", "Hide on startup"};
constexpr TSettingKey KeyAutoWDT{"Options", "Auto WDT"};
constexpr TSettingKey KeyTimeout{"WDT", "Timeout"};
constexpr TSettingKey KeyRelay{"WDT", "Relay"};
constexpr TSettingKey KeyMode{"WDT", "Mode"};

}  // namespace
// ---------------------------------------------------------------------------------------------
// Creation

TfrmMain::TfrmMain(TAppEnv env, QWidget* parent) : QWidget(parent), FEnv(std::move(env)) {
  CreateControls();
  Guarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() {
  Board.reset();
  LeftBoards.clear();
}

TPortMap TfrmMain::PortMap() const {
  return TPortMap(TPortMap::PortFolderOf(FEnv.ConfigDir));
}

std::filesystem::path TfrmMain::SettingsFile() const {
  return FEnv.ConfigDir / "Dovrix.ini";
}

// ---------------------------------------------------------------------------------------------
// Start-up, port choice and shutdown

void TfrmMain::FormCreate() {
  {
    const std::unique_ptr<TSettingsStore> store = OpenUserSettings(SettingsFile());
    const TSettingsStore& s = *store;
    SelectedPort = static_cast<uint8_t>(ReadNumber(s, KeyPort, 1) & 0xFF);
    FUi.cbHideOnStartup->setChecked(ReadBool(s, KeyHide, false));
    FUi.cbAutoWDT->setChecked(ReadBool(s, KeyAutoWDT, false));
    FUi.edtTimeoutWDT->setValue(ReadNumber(s, KeyTimeout, 0));
    // A relay or mode the window could not have saved reads as none and the first mode, so the
    // automatic arming never acts through a relay or in a mode the user did not choose.
    FSettings.WDTRelay = ReadInRange(s, KeyRelay, 0, 1, MaxRelays);
    FUi.rbModeWDT->SetItemIndex(ReadInRange(s, KeyMode, 0, 0, 1));
  }
  cbAutoWDTClick();
  if (SelectedPort == 0 || SelectedPort > 128) SelectedPort = 1;

  FUi.cbPorts->clear();
  FillPorts();
  FUi.cbPorts->setCurrentIndex(-1);

  const TVersionInfo info;
  setWindowTitle(tr("Dovrix v. ") + QString::fromStdString(info.Version.Str));
  FUi.PageControl->setCurrentIndex(0);
}

void TfrmMain::FillPorts() {
  const QVariant selected = FUi.cbPorts->currentData();
  const TPortListing listing = PortMap().List();
  if (listing.Failure) throw std::runtime_error(*listing.Failure);  // told by the error catch
  FUi.cbPorts->clear();
  for (const TPortEntry& port : listing.Ports) {
    FUi.cbPorts->addItem(QString::fromStdString(port.Name()), port.Number);
    FUi.cbPorts->setItemData(FUi.cbPorts->count() - 1, PlainToolTip(SaidText(port.Device)),
                             Qt::ToolTipRole);
  }
  FUi.cbPorts->setCurrentIndex(selected.isValid() ? FUi.cbPorts->findData(selected) : -1);
}

void TfrmMain::FormActivate() {
  if (Activated || FClosed) return;
  Activated = true;
  // With automatic control the arming rides with the open, ahead of the first poll.
  if (!OpenBoard(SelectedPort, AutoKeepAlive(TKeepAlive::ArmNow))) return;
  if (FHide) {
    // The start-up minimise keeps the taskbar entry: it does not go to the tray.
    FMinimizingApp = true;
    showMinimized();
    FMinimizingApp = false;
  }
}

TKeepAlive TfrmMain::AutoKeepAlive(TKeepAlive::TStart start) const {
  TKeepAlive k;
  if (!FSettings.AutoWDT) return k;
  k.Period = static_cast<uint16_t>(FPeriod);
  k.Relay = static_cast<uint8_t>(FSettings.WDTRelay & 0xFF);
  k.LoadOff = FMode != 0;
  k.Start = start;
  k.On = k.Period != 0 && k.Relay != 0;
  return k;
}

bool TfrmMain::OpenBoard(uint8_t port, const TKeepAlive& keepAlive) {
  Board.reset();   // the old port is closed before the new one is opened
  BoardInfo = {};  // nothing is known of the board behind the new port until it answers
  FLastRelayCommand = 0;
  FTellArmFailure = keepAlive.On && keepAlive.Start == TKeepAlive::ArmNow;
  const auto left = std::find_if(LeftBoards.begin(), LeftBoards.end(),
                                 [port](const auto& b) { return b->PortNumber() == port; });
  if (left != LeftBoards.end()) {
    // Left behind while its watchdog is disarmed, it still holds the port: shown again, the
    // disarming goes on.
    Board = std::move(*left);
    LeftBoards.erase(left);
    FTellArmFailure = false;
    // Its panel is computed from what the window shows now, and handed over at its next poll.
    TPanel p = FShown;
    p.Unfed = false;
    ApplyOwn(p);
  } else {
    TBoardPort where;
    where.Number = port;
    where.Map = PortMap();
    Board = std::make_unique<TBoardLink>(std::move(where), keepAlive, FShown, FSettings, FWords);
    TBoardLink* const link = Board.get();
    // A board left behind is not shown: its polls and notes go nowhere.
    connect(link, &TBoardLink::Polled, this, [this, link](const TPanel& p, const TPollSnapshot& s) {
      if (Board.get() == link) Guarded([this, &p, &s] { BoardPolled(p, s); });
    });
    connect(link, &TBoardLink::Noted, this, [this, link](const TSessionNote& n) {
      if (Board.get() == link) Guarded([this, &n] { BoardNoted(n); });
    });
    connect(link, &TBoardLink::DisarmEnded, this, [this, link](bool confirmed) {
      Guarded([this, link, confirmed] { BoardDisarmEnded(link, confirmed); });
    });
    // Nothing is known of the new board yet: it is not told as unfed until its polls say so.
    TPanel p = FShown;
    p.Unfed = false;
    ApplyOwn(p);
    if (!Board->Opened()) {
      // Told once: the session tries the port again on its own thread until it opens.
      const TOpenFailure why = ExplainOpenFailure(Board->DevicePath(), Board->OpenErrno());
      ShowError(LoadStr(Res::PortNotAvailable).replace(QLatin1String("%d"), QString::number(port)) +
                "\n" + PortFailureText(why));
      return false;
    }
  }
  FUi.cbPorts->setCurrentIndex(FUi.cbPorts->findData(static_cast<int>(port)));
  return true;
}

void TfrmMain::cbPortsChange() {
  const QVariant number = FUi.cbPorts->currentData();
  const uint8_t port = static_cast<uint8_t>((number.isValid() ? number.toInt() : 1) & 0xFF);
  SelectedPort = port;
  if (Board && Board->LineOpen() && Board->PortNumber() == port) {
    // The board shown, picked again, is opened anew; one whose watchdog is being disarmed stays
    // as it is until that ends.
    if (Board->Disarming()) return;
  } else if (!LeaveBoard()) {
    return;
  }
  // Picking a port never arms a watchdog: a board that reports it armed with the saved period and
  // relay keeps getting restarts (its period runs on); any other is let go, nothing sent.
  OpenBoard(port, AutoKeepAlive(TKeepAlive::FeedIfArmed));
}

bool TfrmMain::KeepsBoardArmed() const {
  if (!Board || !Board->LineOpen() || !Board->KeepsArmed()) return false;
  // A board whose description carries no watchdog has none to disarm.
  const TPollSnapshot& last = Board->Last();
  return !last.Answered || last.Info.WDT.Enabled;
}

bool TfrmMain::LeaveBoard() {
  if (!Board) return true;
  TBoardLink* const leaving = Board.get();
  if (KeepsBoardArmed()) {
    // The session restarts the watchdog while the question is open.
    const bool disarm = AskDisarm(leaving->PortNumber(), leaving->Kept().Period);
    if (FClosed || Board.get() != leaving) return false;
    if (disarm && leaving->KeepsArmed()) leaving->Disarm(DisarmBound);
  }
  // Left armed, it gets no more restarts and nothing else: its session ends here. One being
  // disarmed keeps its session, unseen, until its board confirms.
  if (leaving->Disarming()) LeftBoards.push_back(std::move(Board));
  return true;
}

bool TfrmMain::AskDisarm(uint8_t port, uint16_t period) {
  return Ask(tr("Сторожевой таймер платы на COM%1 настроен на %2 сек и перестанет сбрасываться. "
                "Отключить его?")
                 .arg(port)
                 .arg(period),
             tr("Отключить"), tr("Оставить"));
}

bool TfrmMain::AskKeepFed(uint8_t port, uint16_t period, uint16_t left) {
  return Ask(tr("Сторожевой таймер платы на COM%1 взведён на %2 сек (осталось %3 сек), и его "
                "никто не сбрасывает. Сбрасывать его отсюда?")
                 .arg(port)
                 .arg(period)
                 .arg(left),
             tr("Сбрасывать"), tr("Оставить", "the watchdog unfed"));
}

bool TfrmMain::Ask(const QString& text, const QString& yes, const QString& no) {
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Question, AppTitle, text, QMessageBox::NoButton, this);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_QuitOnClose, false);
  QPushButton* yesButton = box->addButton(yes, QMessageBox::AcceptRole);
  QPushButton* noButton = box->addButton(no, QMessageBox::RejectRole);
  box->setDefaultButton(yesButton);
  box->setEscapeButton(noButton);
  // The session goes on meanwhile on its own thread; errors from its polls wait for the answer.
  const bool held = !std::exchange(FErrorBoxOpen, true);
  QPointer<TfrmMain> self(this);
  box->exec();
  const bool answer = box && box->clickedButton() == yesButton;
  delete box;
  if (self && held) {
    FErrorBoxOpen = false;
    if (!FErrorsToShow.isEmpty()) ReportError(FErrorsToShow.takeFirst(), true);
  }
  return answer;
}

void TfrmMain::BoardDisarmEnded(TBoardLink* link, bool confirmed) {
  if (!confirmed && !FClosed)
    ReportError(tr("Плата на COM%1 не подтвердила, что её сторожевой таймер отключён: он может "
                   "сработать.")
                    .arg(link->PortNumber()),
                true);
  // A board left behind lets go of its port once its signal has been handled.
  QTimer::singleShot(0, this, [this, link] {
    const auto it = std::find_if(LeftBoards.begin(), LeftBoards.end(),
                                 [link](const auto& b) { return b.get() == link; });
    if (it != LeftBoards.end()) LeftBoards.erase(it);
  });
}

bool TfrmMain::FormCloseQuery() {
  // Also refused while a board's watchdog is being disarmed (at most DisarmBound).
  return !FShown.WDTActive && LeftBoards.empty() && !(Board && Board->Disarming());
}

void TfrmMain::FormClose() {
  FClosed = true;
  TSettingsStatus saved;
  std::string where;
  {
    const std::unique_ptr<TSettingsStore> s = OpenUserSettings(SettingsFile());
    s->WriteInteger(KeyPort.Section, KeyPort.Name, SelectedPort);
    s->WriteBool(KeyHide.Section, KeyHide.Name, FHide);
    s->WriteBool(KeyAutoWDT.Section, KeyAutoWDT.Name, FSettings.AutoWDT);
    s->WriteInteger(KeyTimeout.Section, KeyTimeout.Name, FPeriod);
    // A list without a selection (the board never answered, or has fewer relays) keeps the
    // relay the user saved earlier.
    s->WriteInteger(KeyRelay.Section, KeyRelay.Name,
                    FRelayWDTIndex >= 0 ? FRelayWDTIndex + 1 : FSettings.WDTRelay);
    s->WriteInteger(KeyMode.Section, KeyMode.Name, FMode);
    saved = s->Save();
    where = s->Location();
  }
  // Nothing is sent at exit: an armed watchdog stays armed.
  FUi.tmrResetStop->stop();
  Board.reset();
  LeftBoards.clear();
  FUi.TrayIcon->hide();
  // Told once the board is let go, so nothing polls behind the box.
  if (!saved.Ok)
    ShowError(tr("Не удалось сохранить настройки в %1!").arg(QString::fromStdString(where)));
}

// ---------------------------------------------------------------------------------------------
// Messages and the error catch

void TfrmMain::ShowError(const QString& text) {
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Critical, AppTitle, text, QMessageBox::Ok, this);
  // Errors carry what the board and the system said: never taken as markup.
  box->setTextFormat(Qt::PlainText);
  // Closing a message box while the window sits in the tray must not end the program.
  box->setAttribute(Qt::WA_QuitOnClose, false);
  box->exec();
  delete box;
}

void TfrmMain::ShowCommandError() {
  ShowError(LoadStr(Res::CommandError));
}

void TfrmMain::ShowResultError(const TCommandResult& r) {
  if (r.Status == TCommandStatus::Malformed)
    ShowError(SaidText(r.Error));
  else
    ShowCommandError();
}

uint64_t TfrmMain::SendReported(uint8_t cmd, std::vector<uint8_t> data,
                                std::function<void(const TCommandResult&)> ok) {
  if (!Board) return 0;
  QPointer<TfrmMain> self(this);
  return Board->Send(cmd, std::move(data), [self, ok = std::move(ok)](const TCommandResult& r) {
    if (!self) return;
    self->Guarded([&] {
      if (!r.Ok())
        self->ShowResultError(r);
      else if (ok)
        ok(r);
    });
  });
}

void TfrmMain::ReportError(const QString& text, bool keep) {
  // Shown once the handler has returned; while one such box is open, later errors are dropped
  // instead of stacking boxes, or shown after it when they must not be lost.
  if (FErrorBoxOpen) {
    if (keep) FErrorsToShow << text;
    return;
  }
  FErrorBoxOpen = true;
  QPointer<TfrmMain> self(this);
  QTimer::singleShot(0, this, [self, text] {
    if (!self) return;
    self->ShowError(text);
    if (!self) return;
    self->FErrorBoxOpen = false;
    if (!self->FErrorsToShow.isEmpty()) self->ReportError(self->FErrorsToShow.takeFirst(), true);
  });
}

void TfrmMain::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ReportError(SaidText(e.what()));
  }
}

// ---------------------------------------------------------------------------------------------
// Window events

void TfrmMain::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (FShownOnce) return;
  FShownOnce = true;
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  // Not every platform activates a new window (offscreen, some window managers): the first
  // activation also comes from here.
  QTimer::singleShot(0, this, [this] { Guarded([this] { FormActivate(); }); });
}

bool TfrmMain::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) Guarded([this] { FormActivate(); });
  return QWidget::event(e);
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  if (FClosed) {
    e->accept();
    return;
  }
  if (!FormCloseQuery()) {
    e->ignore();
    return;
  }
  Guarded([this] { FormClose(); });
  e->accept();
}

void TfrmMain::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange || FMinimizingApp || !isMinimized()) return;
  // Without a tray a minimised window stays a plain minimised window: hiding it would leave
  // nothing to bring it back from.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  FUi.TrayIcon->show();
  QTimer::singleShot(0, this, [this] {
    if (isMinimized()) hide();
  });
}
