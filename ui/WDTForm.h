// TfrmWDT: the dialog "Сторожевой таймер (WDT)" that arms the board's watchdog by hand with a
// period, a relay and a mode. It opens with the period and mode last confirmed in this run and
// keeps them in the main window (LastWDTPeriod, LastWDTMode) when OK is pressed.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class TRadioGroup;
class TfrmMain;

class TfrmWDT : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmWDT(TfrmMain* main);

  // Controls, in the order of the dialog's design.
  QComboBox* cbRelayWDT;
  QPushButton* btnOK;
  QPushButton* btnClose;
  QLabel* Label1;
  QLabel* Label2;
  QSpinBox* edtPeriodWDT;
  TRadioGroup* rbMode;

  void btnCloseClick();
  void btnOKClick();
  void FormCreate();

 private:
  TfrmMain* FMain;
};
