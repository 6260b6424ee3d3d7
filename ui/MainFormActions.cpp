// What the user's clicks on the main window do: switching relays (singly, all off, the relay list's
// menu and the 1.5 s pulse), arming and restarting the board's watchdog (by hand, through the
// dialog; automatic control is the session's: ending it may disarm, and starting it over a board
// that counts down unfed may keep that watchdog fed), setting the board's clock from the PC, and
// the console of the board's serial channels. Each handler queues one command with the session
// and reports a failure when its result comes; the next poll redraws the window.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include "Common.h"
#include "HexText.h"
#include "LEDLamp.h"
#include "MainForm.h"
#include "RadioGroup.h"
#include "WDTForm.h"

// ---------------------------------------------------------------------------------------------
// Relays

bool TfrmMain::SetRelays(TByteSet m, TRelayAction action, std::function<void(bool)> done) {
  auto finish = [&done](bool ok) {
    if (done) done(ok);
    return ok;
  };
  if (!Board) return finish(false);
  const int count = BoardInfo.RelaysCount;
  if (count == 0) return finish(true);

  // An empty set stands for the relay list's choice: one relay, or every relay for "<все>".
  if (action != acClrAll && m.none()) {
    const int index = FRelayResetIndex;
    if (index == 0) {
      for (int i = 1; i <= count && i < static_cast<int>(m.size()); ++i) m.set(i);
    } else if (index > 0) {
      m.set(index);
    }
  }

  const TRelayPlan plan =
      PlanRelays(count, FShown.RelayLamps, m, action, BoardInfo.WDT.Timeout, BoardInfo.WDT.Relay);
  switch (plan.Outcome) {
    case TRelayPlan::Nothing:
      return finish(true);
    case TRelayPlan::NoneLeft:
    case TRelayPlan::NoFrame:
      return finish(false);
    case TRelayPlan::Send:
      break;
  }
  QPointer<TfrmMain> self(this);
  FLastRelayCommand = Board->Send(cmdSetRelays, plan.Bytes,
                                  [self, done = std::move(done)](const TCommandResult& r) {
                                    if (!self) return;
                                    // A malformed answer was still an answer: the frame was taken.
                                    // Its text is shown and the action goes on as confirmed (a
                                    // pulse still restores).
                                    if (r.Status == TCommandStatus::Malformed)
                                      self->ShowResultError(r);
                                    if (self && done)
                                      done(r.Ok() || r.Status == TCommandStatus::Malformed);
                                  });
  // The indicators are the only copy of the relay states: they take the wanted states, which
  // polls begun before this frame went out do not change.
  TPanel p = FShown;
  p.RelayLamps = plan.States;
  p.RelaysAsOf = FLastRelayCommand;
  Apply(p);
  return true;
}

std::function<void(bool)> TfrmMain::ReportFailure() {
  QPointer<TfrmMain> self(this);
  return [self](bool ok) {
    if (!ok && self) self->ShowCommandError();
  };
}

void TfrmMain::btnRelayClick(QObject* Sender) {
  if (!Sender) return;
  const QString name = Sender->objectName();
  if (name.isEmpty()) return;
  const int relay = name.right(1).toInt();
  TByteSet m;
  m.set(relay);
  SetRelays(m, acInv, ReportFailure());
}

void TfrmMain::btnActionClick() {
  SetRelays({}, acClrAll, ReportFailure());
}

void TfrmMain::M_SetClick() {
  SetRelays({}, acSet, ReportFailure());
}

void TfrmMain::M_ClrClick() {
  SetRelays({}, acClr, ReportFailure());
}

void TfrmMain::M_InvClick() {
  SetRelays({}, acInv, ReportFailure());
}

// "Переключить": invert the chosen relays now and again when tmrResetStop fires, 1.5 s after the
// board confirmed the first change.
void TfrmMain::M_ResetClick() {
  const int index = FRelayResetIndex;
  FSettings.ResetRelay = index != 0 ? static_cast<uint8_t>(index) : 255;
  SettingsChanged();
  QPointer<TfrmMain> self(this);
  SetRelays({}, acInv, [self](bool ok) {
    if (!self) return;
    if (ok) {
      // A pulse already under way keeps its schedule: the restore comes 1.5 s after the first.
      if (!self->FUi.tmrResetStop->isActive()) self->FUi.tmrResetStop->start();
    } else if (!self->FUi.tmrResetStop->isActive()) {
      self->FSettings.ResetRelay = 0;
      self->SettingsChanged();
    }
  });
}

void TfrmMain::tmrResetStopTimer() {
  SetRelays({}, acInv);
  FSettings.ResetRelay = 0;
  SettingsChanged();
  FUi.tmrResetStop->stop();
}

// ---------------------------------------------------------------------------------------------
// Watchdog

void TfrmMain::btnSetWDTClick() {
  TfrmWDT dialog(this);
  dialog.exec();
}

void TfrmMain::btnResetWDTClick() {
  SendReported(cmdResetWDT, {});
}

void TfrmMain::cbAutoWDTClick() {
  const bool manual = !FSettings.AutoWDT;
  FUi.edtTimeoutWDT->setEnabled(manual);
  FUi.cbRelayWDT->setEnabled(manual);
  TPanel p = FShown;
  p.ManualWDTEnabled = manual;
  ApplyOwn(p);
  if (!manual) {
    // Checking it arms nothing, and a disarming under way goes on. A board that counts down with
    // nothing restarting it is offered to be kept fed as it is; left, it is told as unfed.
    if (Board && !Board->Disarming() && Board->Unfed()) {
      TBoardLink* const board = Board.get();
      const TWDT& w = board->Last().Info.WDT;
      const bool keep = AskKeepFed(board->PortNumber(), w.Timeout, w.Cnt);
      // Taken as the board reports it now, unless the window changed while the question was open.
      if (keep && !FClosed && Board.get() == board && FSettings.AutoWDT && !board->Disarming() &&
          board->Unfed())
        KeepFed(board->Last().Info.WDT);
    }
    ShowUnfed();
    return;
  }
  ShowUnfed();
  if (!Board || Board->Disarming()) return;
  // Clearing it stops the restarts at once. A watchdog kept armed is disarmed first if the user
  // wants; the restarts go on while the question is open.
  TBoardLink* const board = Board.get();
  const bool disarm = KeepsBoardArmed() && AskDisarm(board->PortNumber(), board->Kept().Period);
  if (Board.get() != board) return;
  if (disarm && board->KeepsArmed())
    board->Disarm(DisarmBound);
  else
    board->SetKeepAlive({});
}

void TfrmMain::KeepFed(const TWDT& wdt) {
  // Automatic control keeps what its settings say: they take the board's figures, so that the
  // controls show what is kept, leaving the board asks about this watchdog, and the next start
  // arms it so. The session keeps the board's own figures, also a period beyond what the period
  // control holds.
  FUi.edtTimeoutWDT->setValue(wdt.Timeout);
  FSettings.WDTRelay = wdt.Relay;
  SettingsChanged();
  const int count = static_cast<int>(FShown.RelayList.size());
  FUi.cbRelayWDT->setCurrentIndex(wdt.Relay >= 1 && wdt.Relay <= count ? wdt.Relay - 1 : -1);
  TKeepAlive k;
  k.On = true;
  k.Period = wdt.Timeout;
  k.Relay = wdt.Relay;
  k.LoadOff = FMode != 0;  // the board does not report its mode
  k.Start = TKeepAlive::KeepIfArmed;
  Board->SetKeepAlive(k);
}

// ---------------------------------------------------------------------------------------------
// Clock

void TfrmMain::btnSyncDateTimeClick() {
  const QDateTime now = FEnv.Now().toLocalTime();
  TDateTimeParts t;
  t.Year = now.date().year();
  t.Month = now.date().month();
  t.Day = now.date().day();
  t.Hour = now.time().hour();
  t.Minute = now.time().minute();
  t.Second = now.time().second();
  t.MilliSecond = now.time().msec();
  const auto bytes = ClockBytes(t);
  SendReported(cmdSetDateTime, {bytes.begin(), bytes.end()});
}

// ---------------------------------------------------------------------------------------------
// Serial channel console

namespace {
uint8_t ChannelNumber(const QComboBox* list) {
  return static_cast<uint8_t>(list->currentIndex() + 1);  // 0 with nothing selected
}

// Selects the rate list's entry for a rate code; a code the list doesn't have selects nothing.
void ShowRateCode(QComboBox* list, uint8_t code) {
  list->setCurrentIndex(code < list->count() ? code : -1);
}
}  // namespace

void TfrmMain::btnTxCOMClick() {
  const uint8_t channel = ChannelNumber(FUi.cbCOMList);
  QString text = FUi.mTxBuf->toPlainText();
  text.remove(QLatin1Char('\r'));
  text.remove(QLatin1Char('\n'));
  const std::vector<uint8_t> bytes = ConsoleHexToBytes(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
  if (bytes.empty()) return;
  FUi.mTxBuf->setPlainText(QString::fromStdString(BytesToHex(bytes)));
  SendReported(cmdCOMWrite, ChannelWriteBytes(channel, bytes));
}

void TfrmMain::btnRxCOMClick(QObject* Sender) {
  const uint8_t cmd = Sender == FUi.btnRxCOM ? cmdCOMRead : cmdCOMReadClear;
  SendReported(cmd, {ChannelNumber(FUi.cbCOMList)}, [this](const TCommandResult& r) {
    TAnswerReader in(r.Data);
    const TChannelAnswer answer = ReadChannelAnswer(in);
    ShowRateCode(FUi.cbRateList, answer.RateCode);
    FUi.mRxBuf->setPlainText(QString::fromStdString(BytesToHex(answer.Bytes)));
  });
}

void TfrmMain::btnClearCOMClick() {
  SendReported(cmdCOMClear, {ChannelNumber(FUi.cbCOMList)},
               [this](const TCommandResult&) { FUi.mRxBuf->clear(); });
}

void TfrmMain::btnSetRateCOMClick() {
  const std::vector<uint8_t> request = {
      ChannelNumber(FUi.cbCOMList),
      static_cast<uint8_t>(FUi.cbRateList->currentIndex())};  // 255: none
  SendReported(cmdCOMSetRate, request, [this](const TCommandResult&) { FUi.mRxBuf->clear(); });
}

void TfrmMain::btnGetRateCOMClick() {
  // Only the rate code is used; the received bytes the answer may carry stay unshown.
  SendReported(cmdCOMRead, {ChannelNumber(FUi.cbCOMList)}, [this](const TCommandResult& r) {
    TAnswerReader in(r.Data);
    ShowRateCode(FUi.cbRateList, ReadChannelAnswer(in).RateCode);
  });
}
