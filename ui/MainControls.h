// TMainControls: the main window's widgets, in the order of the window's design. The window owns
// them (as Qt children) and alone writes them; tests reach them through TfrmMainProbe.
#pragma once

#include <array>

#include "CommandSet.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;
class QWidget;
class TLEDDisplay;
class TLEDLamp;
class TPortList;
class TRadioGroup;

struct TMainControls {
  QSystemTrayIcon* TrayIcon = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* M_Reset = nullptr;
  QAction* N3 = nullptr;
  QAction* M_Set = nullptr;
  QAction* M_Inv = nullptr;
  QAction* M_Clr = nullptr;
  QTimer* tmrResetStop = nullptr;
  QTabWidget* PageControl = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* tbCOM = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  std::array<TLEDLamp*, MaxInputs> led{};   // led1 … led10
  std::array<QLabel*, MaxInputs> lbSens{};  // lbSens1 … lbSens10
  QLabel* lbNoneSens = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  std::array<QToolButton*, MaxRelays> btnRelay{};  // btnRelay1 … btnRelay8
  std::array<TLEDLamp*, MaxRelays> ledRelay{};     // ledRelay1 … ledRelay8
  QLabel* Label8 = nullptr;
  QToolButton* btnAction = nullptr;
  QComboBox* cbRelayReset = nullptr;
  QGroupBox* GroupBox6 = nullptr;
  std::array<QLabel*, MaxTemps> lbTemp{};  // lbTemp1 … lbTemp4
  QGroupBox* GroupBox5 = nullptr;
  QLabel* lbDateTime = nullptr;
  QToolButton* btnSyncDateTime = nullptr;
  QGroupBox* GroupBox4 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QToolButton* btnSetWDT = nullptr;
  QToolButton* btnResetWDT = nullptr;
  QLabel* Label4 = nullptr;
  QFrame* Bevel2 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  TLEDDisplay* ledTimeoutWDT = nullptr;
  TLEDDisplay* ledCntWDT = nullptr;
  TLEDDisplay* ledRelayWDT = nullptr;
  QCheckBox* cbAutoWDT = nullptr;
  QSpinBox* edtTimeoutWDT = nullptr;
  QComboBox* cbRelayWDT = nullptr;
  TRadioGroup* rbModeWDT = nullptr;
  // On the group's top line after its caption, while automatic control is on: the board counts
  // down with nothing restarting it.
  QLabel* lbWDTUnfed = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* lbDeviceName = nullptr;
  QFrame* Bevel1 = nullptr;
  QLabel* Label1 = nullptr;
  QFrame* Bevel3 = nullptr;
  TPortList* cbPorts = nullptr;
  QCheckBox* cbHideOnStartup = nullptr;
  QPushButton* btnTxCOM = nullptr;
  QPushButton* btnRxCOM = nullptr;
  QComboBox* cbCOMList = nullptr;
  QLabel* Label7 = nullptr;
  QPushButton* btnClearCOM = nullptr;
  QComboBox* cbRateList = nullptr;
  QLabel* Label9 = nullptr;
  QPushButton* btnSetRateCOM = nullptr;
  QPushButton* btnGetRateCOM = nullptr;
  QPushButton* btnRxWithClearCOM = nullptr;
  QPlainTextEdit* mTxBuf = nullptr;
  QLabel* Label10 = nullptr;
  QLabel* Label11 = nullptr;
  QPlainTextEdit* mRxBuf = nullptr;
};
