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

namespace {

TLEDLamp* RelayLamp(const QObject* window, int relay) {
  return window->findChild<TLEDLamp*>(QStringLiteral("ledRelay%1").arg(relay));
}

}  // namespace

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
    const int index = cbRelayReset->currentIndex();
    if (index == 0) {
      for (int i = 1; i <= count && i < static_cast<int>(m.size()); ++i) m.set(i);
    } else if (index > 0) {
      m.set(index);
    }
  }

  TRelayStates current{};
  for (int i = 1; i <= MaxRelays; ++i) {
    if (TLEDLamp* lamp = RelayLamp(this, i)) current[i - 1] = lamp->Status();
  }
  const TRelayPlan plan =
      PlanRelays(count, current, m, action, BoardInfo.WDT.Timeout, BoardInfo.WDT.Relay);
  switch (plan.Outcome) {
    case TRelayPlan::Nothing:
      return finish(true);
    case TRelayPlan::NoneLeft:
    case TRelayPlan::NoFrame:
      return finish(false);
    case TRelayPlan::Send:
      break;
  }
  // The indicators are the only copy of the relay states: they take the wanted state first.
  for (int i = 1; i <= MaxRelays; ++i) {
    if (TLEDLamp* lamp = RelayLamp(this, i)) lamp->SetStatus(plan.States[i - 1]);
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
  return true;
}

namespace {
// The relay actions of the buttons and the menu: a failure, at once or when the board's answer
// comes, shows the command-error message.
std::function<void(bool)> ReportFailure(TfrmMain* w) {
  QPointer<TfrmMain> self(w);
  return [self](bool ok) {
    if (!ok && self) self->ShowCommandError();
  };
}
}  // namespace

void TfrmMain::btnRelayClick(QObject* Sender) {
  if (!Sender) return;
  const QString name = Sender->objectName();
  if (name.isEmpty()) return;
  const int relay = name.right(1).toInt();
  TByteSet m;
  m.set(relay);
  SetRelays(m, acInv, ReportFailure(this));
}

void TfrmMain::btnActionClick() {
  SetRelays({}, acClrAll, ReportFailure(this));
}

void TfrmMain::M_SetClick() {
  SetRelays({}, acSet, ReportFailure(this));
}

void TfrmMain::M_ClrClick() {
  SetRelays({}, acClr, ReportFailure(this));
}

void TfrmMain::M_InvClick() {
  SetRelays({}, acInv, ReportFailure(this));
}

// "Переключить": invert the chosen relays now and again when tmrResetStop fires, 1.5 s after the
// board confirmed the first change.
void TfrmMain::M_ResetClick() {
  const int index = cbRelayReset->currentIndex();
  ResetRelay = index != 0 ? static_cast<uint8_t>(index) : 255;
  QPointer<TfrmMain> self(this);
  SetRelays({}, acInv, [self](bool ok) {
    if (!self) return;
    if (ok) {
      // A pulse already under way keeps its schedule: the restore comes 1.5 s after the first.
      if (!self->tmrResetStop->isActive()) self->tmrResetStop->start();
    } else if (!self->tmrResetStop->isActive()) {
      self->ResetRelay = 0;
    }
  });
}

void TfrmMain::tmrResetStopTimer() {
  SetRelays({}, acInv);
  ResetRelay = 0;
  tmrResetStop->stop();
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
  const bool manual = !cbAutoWDT->isChecked();
  edtTimeoutWDT->setEnabled(manual);
  cbRelayWDT->setEnabled(manual);
  btnSetWDT->setEnabled(manual);
  btnResetWDT->setEnabled(manual);
  if (!manual) {
    // Checking it arms nothing, and a disarming under way goes on. A board that counts down with
    // nothing restarting it is offered to be kept fed as it is; left, it is told as unfed.
    if (Board && !Board->Disarming() && Board->Unfed()) {
      TBoardLink* const board = Board.get();
      const TWDT& w = board->Last().Info.WDT;
      const bool keep = AskKeepFed(board->PortNumber(), w.Timeout, w.Cnt);
      // Taken as the board reports it now, unless the window changed while the question was open.
      if (keep && !FClosed && Board.get() == board && cbAutoWDT->isChecked() &&
          !board->Disarming() && board->Unfed())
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
  edtTimeoutWDT->setValue(wdt.Timeout);
  WDTRelay = wdt.Relay;
  cbRelayWDT->setCurrentIndex(wdt.Relay >= 1 && wdt.Relay <= cbRelayWDT->count() ? wdt.Relay - 1
                                                                                 : -1);
  TKeepAlive k;
  k.On = true;
  k.Period = wdt.Timeout;
  k.Relay = wdt.Relay;
  k.LoadOff = rbModeWDT->ItemIndex() != 0;  // the board does not report its mode
  k.Start = TKeepAlive::KeepIfArmed;
  Board->SetKeepAlive(k);
}

// ---------------------------------------------------------------------------------------------
// Clock

void TfrmMain::btnSyncDateTimeClick() {
  const QDateTime now = Env().Now().toLocalTime();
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
  const uint8_t channel = ChannelNumber(cbCOMList);
  QString text = mTxBuf->toPlainText();
  text.remove(QLatin1Char('\r'));
  text.remove(QLatin1Char('\n'));
  const std::vector<uint8_t> bytes = ConsoleHexToBytes(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
  if (bytes.empty()) return;
  mTxBuf->setPlainText(QString::fromStdString(BytesToHex(bytes)));
  SendReported(cmdCOMWrite, ChannelWriteBytes(channel, bytes));
}

void TfrmMain::btnRxCOMClick(QObject* Sender) {
  const uint8_t cmd = Sender == btnRxCOM ? cmdCOMRead : cmdCOMReadClear;
  SendReported(cmd, {ChannelNumber(cbCOMList)}, [this](const TCommandResult& r) {
    TAnswerReader in(r.Data);
    const TChannelAnswer answer = ReadChannelAnswer(in);
    ShowRateCode(cbRateList, answer.RateCode);
    mRxBuf->setPlainText(QString::fromStdString(BytesToHex(answer.Bytes)));
  });
}

void TfrmMain::btnClearCOMClick() {
  SendReported(cmdCOMClear, {ChannelNumber(cbCOMList)},
               [this](const TCommandResult&) { mRxBuf->clear(); });
}

void TfrmMain::btnSetRateCOMClick() {
  const std::vector<uint8_t> request = {
      ChannelNumber(cbCOMList), static_cast<uint8_t>(cbRateList->currentIndex())};  // 255: none
  SendReported(cmdCOMSetRate, request, [this](const TCommandResult&) { mRxBuf->clear(); });
}

void TfrmMain::btnGetRateCOMClick() {
  // Only the rate code is used; the received bytes the answer may carry stay unshown.
  SendReported(cmdCOMRead, {ChannelNumber(cbCOMList)}, [this](const TCommandResult& r) {
    TAnswerReader in(r.Data);
    ShowRateCode(cbRateList, ReadChannelAnswer(in).RateCode);
  });
}
