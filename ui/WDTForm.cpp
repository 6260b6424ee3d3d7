// TfrmWDT: the watchdog dialog. OK sends the arming command (90 "Сброс компьютера" or
// 92 "Отключение нагрузки") with the period and relay, reports a failure and closes; Отмена, Esc
// and the close box close it with nothing sent.
#include "WDTForm.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>

#include "CommandSet.h"
#include "Common.h"
#include "MainForm.h"
#include "RadioGroup.h"

TfrmWDT::TfrmWDT(TfrmMain* main) : QDialog(main), FMain(main) {
  setObjectName(QStringLiteral("frmWDT"));
  setWindowTitle(tr("Сторожевой таймер (WDT)"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFont(FontOf({QStringLiteral("Tahoma")}, 11));
  setFixedSize(208, 162);

  // Created in the keyboard order: period, relay, mode, OK, Отмена.
  Label1 = new QLabel(tr("Период (сек):"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  PlaceText(Label1, 8, 6, 70, 13);

  edtPeriodWDT = new QSpinBox(this);
  edtPeriodWDT->setObjectName(QStringLiteral("edtPeriodWDT"));
  edtPeriodWDT->setGeometry(8, 25, 70, 21);
  edtPeriodWDT->setRange(0, 1800);
  edtPeriodWDT->setButtonSymbols(QAbstractSpinBox::UpDownArrows);

  Label2 = new QLabel(tr("Управляющее реле:"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  PlaceText(Label2, 96, 6, 104, 13);

  cbRelayWDT = new QComboBox(this);
  cbRelayWDT->setObjectName(QStringLiteral("cbRelayWDT"));
  cbRelayWDT->setGeometry(96, 25, 104, 21);
  cbRelayWDT->setEditable(false);

  rbMode = new TRadioGroup(tr("Режим работы"), {tr("Сброс компьютера"), tr("Отключение нагрузки")},
                           this);
  rbMode->setObjectName(QStringLiteral("rbMode"));
  rbMode->setGeometry(8, 52, 192, 69);
  rbMode->SetItemIndex(0);

  const QFont buttonFont = UiFont(11);
  btnOK = new QPushButton(tr("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(10, 130, 86, 25);
  btnOK->setFont(buttonFont);
  btnOK->setDefault(true);

  btnClose = new QPushButton(tr("Отмена"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setGeometry(111, 130, 86, 25);
  btnClose->setFont(buttonFont);
  btnClose->setAutoDefault(false);

  setTabOrder(edtPeriodWDT, cbRelayWDT);
  setTabOrder(btnOK, btnClose);

  for (QLabel* l : findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);

  connect(btnOK, &QPushButton::clicked, this, &TfrmWDT::btnOKClick);
  connect(btnClose, &QPushButton::clicked, this, &TfrmWDT::btnCloseClick);

  FormCreate();

  // Centred on the main window.
  if (main) {
    const QRect frame = main->frameGeometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
  }
}

void TfrmWDT::FormCreate() {
  edtPeriodWDT->setValue(FMain->LastWDTPeriod);
  rbMode->SetItemIndex(FMain->LastWDTMode);
  cbRelayWDT->clear();
  // One entry per relay button the window shows.
  for (int i = 1; i <= FMain->FShown.RelaysShown; ++i)
    cbRelayWDT->addItem(LoadStr(Res::RelayNo) + QString::number(i));
  cbRelayWDT->setCurrentIndex(0);
}

void TfrmWDT::btnOKClick() {
  const auto period = static_cast<uint16_t>(edtPeriodWDT->value());
  const auto relay = static_cast<uint8_t>(cbRelayWDT->currentIndex() + 1);  // 0: empty list
  const uint8_t cmd = rbMode->ItemIndex() == 0 ? cmdSetWDTPCReset : cmdSetWDTLoadOff;
  // Kept before sending, whatever the board answers.
  FMain->LastWDTPeriod = period;
  FMain->LastWDTMode = rbMode->ItemIndex();
  const auto bytes = WDTArmBytes(period, relay);
  if (!FMain->Board) {
    FMain->ShowCommandError();
    accept();
    return;
  }
  // The dialog stays on screen until the board has answered, so a failure is told over it; it
  // closes afterwards in any case. Its buttons wait meanwhile.
  btnOK->setEnabled(false);
  btnClose->setEnabled(false);
  QPointer<TfrmWDT> self(this);
  FMain->Board->Send(cmd, {bytes.begin(), bytes.end()}, [self](const TCommandResult& r) {
    if (!self) return;
    if (!r.Ok()) self->FMain->ShowResultError(r);
    if (self) self->accept();
  });
}

void TfrmWDT::btnCloseClick() {
  reject();
}
