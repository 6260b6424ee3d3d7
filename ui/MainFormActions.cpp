// What the user's clicks on the main window do: switching relays (singly, all off, the relay list's
// menu and the 1.5 s pulse), arming and restarting the board's watchdog (by hand, through the
// dialog, and automatically every 300 ms), setting the board's clock from the PC, and the console
// of the board's serial channels. Each handler sends one command and reports a failure; the
// polling cycle redraws the window afterwards.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include "Common.h"
#include "LEDLamp.h"
#include "MainForm.h"
#include "RadioGroup.h"
#include "WDTForm.h"

namespace {

// One command through the board object; false when there is no board object yet.
bool Exec(TDovrix* board, uint8_t cmd, std::span<const uint8_t> bytes = {}) {
  return board && board->SendCmd(cmd, bytes);
}

TLEDLamp* RelayLamp(const QObject* window, int relay) {
  return window->findChild<TLEDLamp*>(QStringLiteral("ledRelay%1").arg(relay));
}

// The console's send buffer read as bytes: consecutive character pairs, each two hexadecimal
// digits or else 0; an odd last character is dropped.
std::vector<uint8_t> HexPairsToBytes(const QString& text) {
  auto digit = [](QChar c) -> int {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    bytes.push_back(hi >= 0 && lo >= 0 ? static_cast<uint8_t>(hi * 16 + lo) : 0);
  }
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Relays

bool TfrmMain::SetRelays(TByteSet m, TRelayAction action) {
  if (!Board) return false;
  const int count = Board->RelaysCount;
  if (count == 0) return true;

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
      PlanRelays(count, current, m, action, Board->WDT.Timeout, Board->WDT.Relay);
  switch (plan.Outcome) {
    case TRelayPlan::Nothing:
      return true;
    case TRelayPlan::NoneLeft:
    case TRelayPlan::NoFrame:
      return false;
    case TRelayPlan::Send:
      break;
  }
  // The indicators are the only copy of the relay states: they take the wanted state first.
  for (int i = 1; i <= MaxRelays; ++i) {
    if (TLEDLamp* lamp = RelayLamp(this, i)) lamp->SetStatus(plan.States[i - 1]);
  }
  return Exec(Board.get(), cmdSetRelays, plan.Bytes);
}

void TfrmMain::btnRelayClick(QObject* Sender) {
  if (!Sender) return;
  const QString name = Sender->objectName();
  if (name.isEmpty()) return;
  const int relay = name.right(1).toInt();
  TByteSet m;
  m.set(relay);
  if (!SetRelays(m, acInv)) ShowCommandError();
}

void TfrmMain::btnActionClick() {
  if (!SetRelays({}, acClrAll)) ShowCommandError();
}

void TfrmMain::M_SetClick() {
  if (!SetRelays({}, acSet)) ShowCommandError();
}

void TfrmMain::M_ClrClick() {
  if (!SetRelays({}, acClr)) ShowCommandError();
}

void TfrmMain::M_InvClick() {
  if (!SetRelays({}, acInv)) ShowCommandError();
}

// "Переключить": invert the chosen relays now and again when tmrResetStop fires, 1.5 s later.
void TfrmMain::M_ResetClick() {
  const int index = cbRelayReset->currentIndex();
  ResetRelay = index != 0 ? static_cast<uint8_t>(index) : 255;
  if (SetRelays({}, acInv)) {
    // A pulse already under way keeps its schedule: the restore comes 1.5 s after the first one.
    if (!tmrResetStop->isActive()) tmrResetStop->start();
  } else {
    ResetRelay = 0;
  }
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
  if (!Exec(Board.get(), cmdResetWDT)) ShowCommandError();
}

void TfrmMain::cbAutoWDTClick() {
  const bool manual = !cbAutoWDT->isChecked();
  edtTimeoutWDT->setEnabled(manual);
  cbRelayWDT->setEnabled(manual);
  btnSetWDT->setEnabled(manual);
  btnResetWDT->setEnabled(manual);
  tmrWDT->stop();
}

void TfrmMain::tmrWDTTimer() {
  Exec(Board.get(), cmdResetWDT);
}

void TfrmMain::AutoArmWDT() {
  if (!cbAutoWDT->isChecked()) return;
  const auto period = static_cast<uint16_t>(edtTimeoutWDT->value());
  const auto relay = static_cast<uint8_t>(WDTRelay & 0xFF);
  const uint8_t cmd = rbModeWDT->ItemIndex() == 0 ? cmdSetWDTPCReset : cmdSetWDTLoadOff;
  if (relay == 0 || period == 0) return;
  const auto bytes = WDTArmBytes(period, relay);
  if (Exec(Board.get(), cmd, bytes)) tmrWDT->start();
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
  if (!Exec(Board.get(), cmdSetDateTime, bytes)) ShowCommandError();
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
  const std::vector<uint8_t> bytes = HexPairsToBytes(text);
  if (bytes.empty()) return;
  mTxBuf->setPlainText(QString::fromStdString(BytesToHex(bytes)));
  const auto request = ChannelWriteBytes(channel, bytes);
  if (!Exec(Board.get(), cmdCOMWrite, request)) ShowCommandError();
}

void TfrmMain::btnRxCOMClick(QObject* Sender) {
  const uint8_t cmd = Sender == btnRxCOM ? cmdCOMRead : cmdCOMReadClear;
  const uint8_t channel[] = {ChannelNumber(cbCOMList)};
  if (!Exec(Board.get(), cmd, channel)) {
    ShowCommandError();
    return;
  }
  const TChannelAnswer answer = ReadChannelAnswer(*Board);
  ShowRateCode(cbRateList, answer.RateCode);
  mRxBuf->setPlainText(QString::fromStdString(BytesToHex(answer.Bytes)));
}

void TfrmMain::btnClearCOMClick() {
  const uint8_t channel[] = {ChannelNumber(cbCOMList)};
  if (!Exec(Board.get(), cmdCOMClear, channel)) {
    ShowCommandError();
    return;
  }
  mRxBuf->clear();
}

void TfrmMain::btnSetRateCOMClick() {
  const uint8_t request[] = {ChannelNumber(cbCOMList),
                             static_cast<uint8_t>(cbRateList->currentIndex())};  // 255: none
  if (!Exec(Board.get(), cmdCOMSetRate, request)) {
    ShowCommandError();
    return;
  }
  mRxBuf->clear();
}

void TfrmMain::btnGetRateCOMClick() {
  const uint8_t channel[] = {ChannelNumber(cbCOMList)};
  if (!Exec(Board.get(), cmdCOMRead, channel)) {
    ShowCommandError();
    return;
  }
  // Only the rate code is used; the received bytes the answer may carry stay unshown.
  ShowRateCode(cbRateList, ReadChannelAnswer(*Board).RateCode);
}
