// TfrmMain's display: a panel (PanelModel.h) drawn onto the controls, changing only what differs
// from the panel shown (the lamps and displays repaint on every set), and the session's notes.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QWindow>

#include "ClockText.h"
#include "Common.h"
#include "LEDDisplay.h"
#include "LEDLamp.h"
#include "MainForm.h"
#include "PortList.h"

namespace {

QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

// A label whose width follows its text.
void SetAutoSizedText(QLabel* l, const QString& text) {
  if (l->text() == text) return;
  l->setText(text);
  l->adjustSize();
}

void SetLamp(TLEDLamp* lamp, bool on) {
  if (lamp->Status() != on) lamp->SetStatus(on);
}

}  // namespace

TPanelWords TfrmMain::PanelWords() {
  TPanelWords w;
  w.RelayNo = LoadStr(Res::RelayNo).toStdString();
  w.Unfed = tr("Плата отсчитывает без сброса: сработает через %1 сек").toStdString();
  w.Clock = [](TDateTime t) { return DateTimeText(t, QLocale::system()).toStdString(); };
  return w;
}

void TfrmMain::BoardPolled(const TPanel& p, const TPollSnapshot& s) {
  if (FClosed) return;
  if (s.Answered) BoardInfo = s.Info;
  Apply(p);
  // A malformed answer ends the poll where it came, with the controls set so far.
  if (!s.Malformed.empty()) ReportError(SaidText(s.Malformed));
}

void TfrmMain::Apply(const TPanel& p) {
  const TMainControls& c = FUi;
  const TPanel& was = FShown;
  if (p.WDTTimeout != was.WDTTimeout) c.ledTimeoutWDT->SetCaption(Text(p.WDTTimeout));
  if (p.WDTCount != was.WDTCount) c.ledCntWDT->SetCaption(Text(p.WDTCount));
  if (p.WDTRelay != was.WDTRelay) c.ledRelayWDT->SetCaption(Text(p.WDTRelay));
  for (int i = 0; i < MaxRelays; ++i) {
    c.btnRelay[i]->setEnabled(p.RelayEnabled[i]);
    c.btnRelay[i]->setVisible(i < p.RelaysShown);
    c.ledRelay[i]->setVisible(i < p.RelaysShown);
  }
  for (int i = 0; i < MaxInputs; ++i) {
    c.led[i]->setVisible(i < p.InputsShown);
    c.lbSens[i]->setVisible(i < p.InputsShown);
  }
  c.btnAction->setEnabled(p.ActionEnabled);
  c.btnSetWDT->setEnabled(p.ManualWDTEnabled);
  c.btnResetWDT->setEnabled(p.ManualWDTEnabled);
  if (p.WDTActive != was.WDTActive) {
    FShown.WDTActive = p.WDTActive;
    SystemMenuStep();
  }
  if (p.Unfed) SetAutoSizedText(c.lbWDTUnfed, Text(p.UnfedText));
  if (c.lbWDTUnfed->isHidden() == p.Unfed) c.lbWDTUnfed->setVisible(p.Unfed);

  SetAutoSizedText(c.lbDateTime, Text(p.ClockText));
  c.btnSyncDateTime->setEnabled(p.SyncEnabled);

  const int comTab = c.PageControl->indexOf(c.tbCOM);
  if (c.PageControl->isTabVisible(comTab) != p.COMTab)
    c.PageControl->setTabVisible(comTab, p.COMTab);
  if (p.Answered && p.COMChannels != was.COMChannels) {
    c.cbCOMList->clear();
    for (int i = 1; i <= p.COMChannels; ++i) c.cbCOMList->addItem(QStringLiteral("COM%1").arg(i));
    c.cbCOMList->setCurrentIndex(0);
  }

  for (int i = 0; i < MaxTemps; ++i) {
    if (p.Temps[i] == was.Temps[i]) continue;
    c.lbTemp[i]->setText(Text(p.Temps[i]));
    Place(c.lbTemp[i]);
  }

  if (p.Answered && c.TrayIcon->toolTip() != LoadStr(Res::TrayHint))
    c.TrayIcon->setToolTip(LoadStr(Res::TrayHint));

  if (p.RelayListsBuilt != was.RelayListsBuilt || p.RelayList != was.RelayList) {
    c.cbRelayWDT->clear();
    c.cbRelayReset->clear();
    if (!p.RelayList.empty() || p.RelayListsBuilt != was.RelayListsBuilt) {
      for (const std::string& entry : p.RelayList) {
        c.cbRelayWDT->addItem(Text(entry));
        c.cbRelayReset->addItem(Text(entry));
      }
      c.cbRelayWDT->setCurrentIndex(p.RelayWDTIndex);
      c.cbRelayReset->insertItem(0, LoadStr(Res::AllRelays));
      c.cbRelayReset->setCurrentIndex(0);
    }
  }

  if (p.DeviceName != was.DeviceName) ShowDeviceName(Text(p.DeviceName));

  // The relay states of a poll that began before the last relay frame went out are older than
  // the indicators, which took the wanted states when it was sent.
  TPanel shown = p;
  if (p.Answered && p.RelaysAsOf < FLastRelayCommand) {
    shown.RelayLamps = was.RelayLamps;
    shown.RelaysAsOf = FLastRelayCommand;
  }
  for (int i = 0; i < MaxRelays; ++i) SetLamp(c.ledRelay[i], shown.RelayLamps[i]);
  c.lbNoneSens->setVisible(p.NoInputs);
  for (int i = 0; i < MaxInputs; ++i) SetLamp(c.led[i], p.InputLamps[i]);
  FShown = shown;
}

void TfrmMain::ApplyOwn(const TPanel& p) {
  Apply(p);
  if (Board) Board->ShowFrom(FShown, FSettings);
}

void TfrmMain::ShowUnfed() {
  TPanel p = FShown;
  if (Board)
    SetUnfed(p, Board->Last(), FSettings, Board->KeepingAlive(), FWords);
  else
    p.Unfed = false;
  ApplyOwn(p);
}

void TfrmMain::SettingsChanged() {
  if (Board) Board->SetPanelSettings(FSettings);
}

void TfrmMain::BoardNoted(const TSessionNote& n) {
  if (FClosed) return;
  switch (n.Event) {
    case TSessionEvent::ArmConfirmed:
    case TSessionEvent::WatchdogDrifted:
      // A watchdog armed again after it drifted is not told: the display shows what the board
      // reports, and so do failures to arm it again.
      FTellArmFailure = false;
      break;
    case TSessionEvent::ArmFailed:
      // The first failed automatic arming at start is told once; the session keeps arming. A
      // disarming that fails is told when its bound has passed.
      if (!std::exchange(FTellArmFailure, false) || Board->Disarming()) return;
      ReportError(n.Error.empty() ? LoadStr(Res::CommandError) : SaidText(n.Error));
      break;
    case TSessionEvent::LineBack:
      // A port that did not open (a board plugged in later): the list shows it now, selected.
      if (FUi.cbPorts->currentIndex() < 0) {
        FillPorts();
        FUi.cbPorts->setCurrentIndex(FUi.cbPorts->findData(static_cast<int>(Board->PortNumber())));
      }
      break;
    default:
      break;
  }
}

void TfrmMain::ShowDeviceName(const QString& name) {
  // As far as the settings group reaches, its right margin as wide as its left.
  QLabel* l = FUi.lbDeviceName;
  const int room = FUi.GroupBox1->width() - 2 * l->x();
  const QString shown = l->fontMetrics().elidedText(name, Qt::ElideRight, room);
  SetAutoSizedText(l, shown);
  l->setToolTip(shown == name ? QString() : PlainToolTip(name));
}

// While the board's watchdog is armed the window offers no close button; the flag changes only
// when the state does, and without re-creating the window. closeEvent refuses in any case.
void TfrmMain::SystemMenuStep() {
  const bool closable = !FShown.WDTActive;
  Qt::WindowFlags flags = windowFlags();
  if (flags.testFlag(Qt::WindowCloseButtonHint) == closable) return;
  flags.setFlag(Qt::WindowCloseButtonHint, closable);
  overrideWindowFlags(flags);
  if (QWindow* w = windowHandle()) w->setFlags(flags);
}
