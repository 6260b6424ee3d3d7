// TfrmMain, the program's life and display: the window's controls, start-up (settings, port list,
// caption), the first activation that opens the board, the user's change of port (a board whose
// watchdog the window keeps armed is disarmed first if the user wants), closing (refused while the
// board's watchdog is armed; settings saved), the display of each poll the board's session hands
// over (ten a second), the tray icon and the one place where errors are shown. The user's actions
// live in MainFormActions.cpp.
#include "MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppIcon.h"
#include "ClockText.h"
#include "Common.h"
#include "Decimal.h"
#include "Device.h"
#include "GroupBox.h"
#include "LEDDisplay.h"
#include "LEDLamp.h"
#include "OutsideText.h"
#include "PortFailureText.h"
#include "PortList.h"
#include "RadioGroup.h"
#include "UserSettings.h"
#include "VersionInfo.h"

TfrmMain* frmMain = nullptr;

namespace {

const QString AppTitle = QStringLiteral("Dovrix");
const QString NoValue = QStringLiteral("- - -");

constexpr TColor RelayLampOn = 3487231;   // red 255, green 53, blue 53
constexpr TColor InputLampOn = 0x00FF00;  // lime
constexpr TColor LampOff = 0xC0C0C0;      // silver
constexpr TColor DisplayBack = 0;
constexpr TColor DisplayDotOff = 13056;  // dark green
constexpr TColor DisplayDotOn = 0x00FF00;

constexpr int TempLeft[MaxTemps] = {13, 137, 261, 386};

QFont RelayButtonFont() {
  return FontOf({"Arial", "Liberation Sans", "DejaVu Sans"}, 19, true);
}

// A lowered bevel line along one edge of its rectangle, as the window's separators are drawn.
class TBevel : public QFrame {
 public:
  enum TShape { bsLeftLine, bsBottomLine };
  TBevel(TShape shape, QWidget* parent) : QFrame(parent), FShape(shape) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int w = width(), h = height();
    if (FShape == bsLeftLine) {
      p.setPen(palette().color(QPalette::Dark));
      p.drawLine(0, 0, 0, h - 1);
      p.setPen(palette().color(QPalette::Light));
      p.drawLine(1, 0, 1, h - 1);
    } else {
      p.setPen(palette().color(QPalette::Dark));
      p.drawLine(0, h - 2, w - 1, h - 2);
      p.setPen(palette().color(QPalette::Light));
      p.drawLine(0, h - 1, w - 1, h - 1);
    }
  }

 private:
  TShape FShape;
};

template <class T, class... Args>
T* Make(const char* name, Args&&... args) {
  T* w = new T(std::forward<Args>(args)...);
  w->setObjectName(QLatin1String(name));
  return w;
}

QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent, int x, int y, int w,
                  int h) {
  auto* l = Make<QLabel>(name, text, parent);
  PlaceText(l, x, y, w, h);
  return l;
}

// A bold label sized to its text, "- - -" until the board tells its value.
QLabel* MakeValueLabel(const char* name, QWidget* parent, int x, int y) {
  auto* l = Make<QLabel>(name, NoValue, parent);
  l->setFont(UiFont(11, true));
  l->move(x, y);
  l->adjustSize();
  return l;
}

QToolButton* MakeSpeedButton(const char* name, const QString& text, QWidget* parent, int x, int y,
                             int w, int h) {
  auto* b = Make<QToolButton>(name, parent);
  b->setText(text);
  b->setFocusPolicy(Qt::NoFocus);
  b->setAutoRaise(false);
  b->setGeometry(x, y, w, h);
  return b;
}

QPushButton* MakeButton(const char* name, const QString& text, QWidget* parent, int x, int y, int w,
                        int h) {
  auto* b = Make<QPushButton>(name, text, parent);
  b->setGeometry(x, y, w, h);
  return b;
}

QComboBox* MakeList(const char* name, QWidget* parent, int x, int y, int w, int h) {
  auto* c = Make<QComboBox>(name, parent);
  c->setEditable(false);
  c->setGeometry(x, y, w, h);
  return c;
}

TLEDDisplay* MakeDisplay(const char* name, QWidget* parent, int x, int y) {
  auto* d = Make<TLEDDisplay>(name, parent);
  d->SetAlignment(taLeftJustify);
  d->SetBackColor(DisplayBack);
  d->SetSegOffColor(DisplayDotOff);
  d->SetSegOnColor(DisplayDotOn);
  d->SetCaption(QString());
  d->setGeometry(x, y, 77, 30);
  return d;
}

TLEDLamp* MakeLamp(const QString& name, QWidget* parent, int x, int y, TColor on) {
  auto* l = new TLEDLamp(parent);
  l->setObjectName(name);
  l->SetColorOn(on);
  l->SetColorOff(LampOff);
  l->SetStatus(false);
  l->setGeometry(x, y, 17, 17);
  l->hide();
  return l;
}

// What the board or the system said (a name, a malformed answer, a device path), escaped so that
// its control characters show instead of breaking the window's lines (ShownText); shown as plain
// text wherever it goes.
QString SaidText(const std::string& text) {
  return QString::fromStdString(ShownText(text));
}

// A tool tip that shows `text` as it is: Qt takes a tool tip that looks like markup as rich text,
// so such a text is given as rich text that only holds it, escaped.
QString PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

// A label whose width follows its text.
void SetAutoSizedText(QLabel* l, const QString& text) {
  if (l->text() == text) return;
  l->setText(text);
  l->adjustSize();
}

// The lamps and displays repaint on every set; the cycle sets them at every tick, so only a change
// goes through (otherwise the idle window would repaint ten times a second).
void SetCaption(TLEDDisplay* d, const QString& text) {
  if (d->Caption() != text) d->SetCaption(text);
}
void SetLamp(TLEDLamp* lamp, bool on) {
  if (lamp->Status() != on) lamp->SetStatus(on);
}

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
  frmMain = this;
  CreateControls();
  Guarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() {
  Board.reset();
  LeftBoards.clear();
  if (frmMain == this) frmMain = nullptr;
}

TPortMap TfrmMain::PortMap() const {
  return TPortMap(TPortMap::PortFolderOf(FEnv.ConfigDir));
}

std::filesystem::path TfrmMain::SettingsFile() const {
  return FEnv.ConfigDir / "Dovrix.ini";
}

void TfrmMain::CreateControls() {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(AppTitle);
  // A single fixed border with system menu, minimise and close, no maximise box: on Windows the
  // dialog frame (no sizing border), elsewhere a fixed size the window manager is told of.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(492, 556);
  setFont(UiFont(11));
  const QIcon icon = DovrixIcon();
  setWindowIcon(icon);

  // Non-visual components.
  TrayIcon = Make<QSystemTrayIcon>("TrayIcon", icon, this);
  TrayIcon->setToolTip(LoadStr(Res::TrayHint));
  PopupMenu = Make<QMenu>("PopupMenu", this);
  // A popup is a window of its own and would take the application's (larger) font.
  PopupMenu->setFont(font());
  M_Reset = PopupMenu->addAction(tr("Переключить"));
  M_Reset->setObjectName(QStringLiteral("M_Reset"));
  N3 = PopupMenu->addSeparator();
  N3->setObjectName(QStringLiteral("N3"));
  M_Set = PopupMenu->addAction(tr("Включить"));
  M_Set->setObjectName(QStringLiteral("M_Set"));
  M_Inv = PopupMenu->addAction(tr("Инвертировать"));
  M_Inv->setObjectName(QStringLiteral("M_Inv"));
  M_Clr = PopupMenu->addAction(tr("Выключить"));
  M_Clr->setObjectName(QStringLiteral("M_Clr"));
  tmrResetStop = Make<QTimer>("tmrResetStop", this);
  tmrResetStop->setInterval(1500);
  // A coarse timer may fire up to 5 % early: the pulse must last its full 1.5 s.
  tmrResetStop->setTimerType(Qt::PreciseTimer);

  PageControl = Make<QTabWidget>("PageControl", this);
  PageControl->setGeometry(0, 0, 492, 556);
  TabSheet1 = Make<QWidget>("TabSheet1");
  tbCOM = Make<QWidget>("tbCOM");
  PageControl->addTab(TabSheet1, tr("Основная"));
  PageControl->addTab(tbCOM, tr("COM-порты"));

  // "Входы": ten input lamps in rows of four, a number above each.
  GroupBox2 = Make<TGroupBox>("GroupBox2", tr("Входы"), TabSheet1);
  GroupBox2->setGeometry(2, 387, 128, 140);
  const QFont numberFont = UiFont(13, true);
  for (int i = 0; i < MaxInputs; ++i) {
    const int row = i / 4, col = i % 4;
    led[i] = MakeLamp(QStringLiteral("led%1").arg(i + 1), GroupBox2, 9 + 30 * col, 31 + 40 * row,
                      InputLampOn);
    static constexpr int labelLeft[MaxInputs] = {13, 43, 72, 102, 13, 43, 72, 102, 12, 39};
    auto* l = new QLabel(QString::number(i + 1), GroupBox2);
    l->setObjectName(QStringLiteral("lbSens%1").arg(i + 1));
    l->setFont(numberFont);
    PlaceText(l, labelLeft[i], 13 + 40 * row, i == 9 ? 17 : 9, 16);
    l->hide();
    lbSens[i] = l;
  }
  lbNoneSens = Make<QLabel>("lbNoneSens", NoValue, GroupBox2);
  lbNoneSens->setFont(UiFont(16, true));
  lbNoneSens->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  {
    QPalette pal = lbNoneSens->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    lbNoneSens->setPalette(pal);
  }
  PlaceText(lbNoneSens, 49, 64, 29, 20);

  // "Реле": eight relay buttons with a lamp above each, the relay list and the action button.
  GroupBox3 = Make<TGroupBox>("GroupBox3", tr("Реле"), TabSheet1);
  GroupBox3->setGeometry(134, 387, 346, 140);
  const QFont relayFont = RelayButtonFont();
  for (int i = 0; i < MaxRelays; ++i) {
    const int left = 12 + 41 * i;
    auto* b = new QToolButton(GroupBox3);
    b->setObjectName(QStringLiteral("btnRelay%1").arg(i + 1));
    b->setText(QString::number(i + 1));
    b->setFont(relayFont);
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(left, 43, 35, 35);
    b->hide();
    btnRelay[i] = b;
    ledRelay[i] =
        MakeLamp(QStringLiteral("ledRelay%1").arg(i + 1), GroupBox3, left + 9, 20, RelayLampOn);
  }
  Label8 = MakeLabel("Label8", tr("Реле:"), GroupBox3, 17, 89, 28, 13);
  cbRelayReset = MakeList("cbRelayReset", GroupBox3, 16, 106, 73, 21);
  btnAction = MakeSpeedButton("btnAction", tr("Выключить все"), GroupBox3, 95, 104, 107, 25);
  btnAction->setPopupMode(QToolButton::MenuButtonPopup);
  btnAction->setMenu(PopupMenu);

  // "Температура".
  GroupBox6 = Make<TGroupBox>("GroupBox6", tr("Температура"), TabSheet1);
  GroupBox6->setGeometry(2, 335, 478, 46);
  const QFont boldFont = UiFont(11, true);
  for (int i = 0; i < MaxTemps; ++i) {
    auto* l = new QLabel(QStringLiteral("25 C"), GroupBox6);
    l->setObjectName(QStringLiteral("lbTemp%1").arg(i + 1));
    l->setFont(boldFont);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    PlaceText(l, TempLeft[i], 20, 27, 13);
    lbTemp[i] = l;
  }

  // "Дата/время".
  GroupBox5 = Make<TGroupBox>("GroupBox5", tr("Дата/время"), TabSheet1);
  GroupBox5->setGeometry(2, 283, 478, 46);
  lbDateTime = MakeValueLabel("lbDateTime", GroupBox5, 10, 20);
  btnSyncDateTime =
      MakeSpeedButton("btnSyncDateTime", tr("Синхронизировать с ПК"), GroupBox5, 319, 14, 146, 25);

  // "Сторожевой таймер (WDT)": the board's figures on the left, automatic control on the right.
  GroupBox4 = Make<TGroupBox>("GroupBox4", tr("Сторожевой таймер (WDT)"), TabSheet1);
  GroupBox4->setGeometry(0, 91, 480, 186);
  Label2 = MakeLabel("Label2", tr("Период (сек):"), GroupBox4, 10, 29, 82, 13);
  Label3 = MakeLabel("Label3", tr("Тек. значение (сек):"), GroupBox4, 10, 71, 123, 13);
  btnSetWDT = MakeSpeedButton("btnSetWDT", tr("Установить..."), GroupBox4, 18, 149, 90, 25);
  btnResetWDT = MakeSpeedButton("btnResetWDT", tr("Сбросить"), GroupBox4, 125, 149, 90, 25);
  Label4 = MakeLabel("Label4", tr("Управляющее реле:"), GroupBox4, 10, 112, 121, 13);
  for (QLabel* l : {Label2, Label3, Label4}) {
    l->setFont(boldFont);
    PlaceText(l, l->x(), l->y(), l->width(), l->height());
  }
  Bevel2 = new TBevel(TBevel::bsLeftLine, GroupBox4);
  Bevel2->setObjectName(QStringLiteral("Bevel2"));
  Bevel2->setGeometry(229, 18, 8, 154);
  Label5 = MakeLabel("Label5", tr("Период (сек):"), GroupBox4, 243, 41, 68, 13);
  Label6 = MakeLabel("Label6", tr("Управляющее реле:"), GroupBox4, 364, 41, 103, 13);
  ledTimeoutWDT = MakeDisplay("ledTimeoutWDT", GroupBox4, 139, 20);
  ledCntWDT = MakeDisplay("ledCntWDT", GroupBox4, 139, 62);
  ledRelayWDT = MakeDisplay("ledRelayWDT", GroupBox4, 139, 103);
  cbAutoWDT = Make<QCheckBox>("cbAutoWDT", tr("Автоматически управлять WDT"), GroupBox4);
  PlaceText(cbAutoWDT, 243, 18, 186, 17);
  edtTimeoutWDT = Make<QSpinBox>("edtTimeoutWDT", GroupBox4);
  edtTimeoutWDT->setRange(0, 1800);
  edtTimeoutWDT->setValue(0);
  edtTimeoutWDT->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  edtTimeoutWDT->setGeometry(243, 60, 104, 21);
  cbRelayWDT = MakeList("cbRelayWDT", GroupBox4, 364, 60, 104, 21);
  rbModeWDT = new TRadioGroup(tr("Режим работы"),
                              {tr("Сброс компьютера"), tr("Отключение нагрузки")}, GroupBox4);
  rbModeWDT->setObjectName(QStringLiteral("rbModeWDT"));
  rbModeWDT->setGeometry(243, 96, 224, 73);
  rbModeWDT->SetItemIndex(0);
  {
    // Over the frame's top line after the caption, as a second caption: its own background breaks
    // the line under its text (and a margin), whose width it follows.
    const QFontMetrics fm(GroupBox4->font());
    const int left = 6 + fm.horizontalAdvance(GroupBox4->title()) + 4 + 4;
    lbWDTUnfed = MakeLabel("lbWDTUnfed", QString(), GroupBox4, left, 0, 0, fm.height());
    lbWDTUnfed->setContentsMargins(2, 0, 2, 0);
    lbWDTUnfed->setAutoFillBackground(true);
    QPalette pal = lbWDTUnfed->palette();
    pal.setColor(QPalette::WindowText, QColor(0xB0, 0, 0));
    lbWDTUnfed->setPalette(pal);
    lbWDTUnfed->setToolTip(
        tr("Автоматическое управление включено, но этот сторожевой таймер окно не сбрасывает. "
           "Снимите флажок и поставьте его снова, чтобы сбрасывать таймер отсюда."));
    lbWDTUnfed->hide();
  }

  // "Настройки".
  GroupBox1 = Make<TGroupBox>("GroupBox1", tr("Настройки"), TabSheet1);
  GroupBox1->setGeometry(2, 1, 480, 84);
  lbDeviceName = MakeValueLabel("lbDeviceName", GroupBox1, 10, 56);
  Bevel1 = new TBevel(TBevel::bsBottomLine, GroupBox1);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setGeometry(10, 38, 459, 11);
  Label1 = MakeLabel("Label1", tr("COM-порт:"), GroupBox1, 9, 19, 53, 13);
  Bevel3 = new TBevel(TBevel::bsLeftLine, GroupBox1);
  Bevel3->setObjectName(QStringLiteral("Bevel3"));
  Bevel3->setGeometry(229, 15, 8, 22);
  cbPorts = Make<TPortList>("cbPorts", GroupBox1);
  cbPorts->setEditable(false);
  cbPorts->setGeometry(68, 15, 78, 21);
  cbHideOnStartup = Make<QCheckBox>("cbHideOnStartup", tr("Сворачивать при запуске"), GroupBox1);
  PlaceText(cbHideOnStartup, 243, 18, 152, 17);

  // Tab "COM-порты": the console of the board's serial channels.
  btnTxCOM = MakeButton("btnTxCOM", tr("Отправить"), tbCOM, 3, 185, 75, 25);
  btnRxCOM = MakeButton("btnRxCOM", tr("Считать", "the received bytes"), tbCOM, 139, 353, 75, 25);
  cbCOMList = MakeList("cbCOMList", tbCOM, 3, 22, 75, 21);
  Label7 = MakeLabel("Label7", tr("COM-порт:"), tbCOM, 3, 3, 53, 13);
  btnClearCOM = MakeButton("btnClearCOM", tr("Очистить"), tbCOM, 235, 353, 75, 25);
  cbRateList = MakeList("cbRateList", tbCOM, 99, 22, 75, 21);
  for (const uint32_t rate : ChannelRates) cbRateList->addItem(QString::number(rate));
  cbRateList->setCurrentIndex(0);
  Label9 = MakeLabel("Label9", tr("Скорость:"), tbCOM, 99, 3, 51, 13);
  btnSetRateCOM = MakeButton("btnSetRateCOM", tr("Изменить", "the rate"), tbCOM, 283, 20, 75, 25);
  btnGetRateCOM = MakeButton("btnGetRateCOM", tr("Считать", "the rate"), tbCOM, 192, 20, 75, 25);
  btnRxWithClearCOM =
      MakeButton("btnRxWithClearCOM", tr("Считать и очистить"), tbCOM, 3, 353, 118, 25);
  mTxBuf = Make<QPlainTextEdit>("mTxBuf", tbCOM);
  mTxBuf->setGeometry(3, 70, 449, 107);
  mTxBuf->setTabChangesFocus(true);
  Label10 = MakeLabel("Label10", tr("Буфер отправки:"), tbCOM, 3, 51, 85, 13);
  Label11 = MakeLabel("Label11", tr("Буфер приёма:"), tbCOM, 3, 219, 76, 13);
  mRxBuf = Make<QPlainTextEdit>("mRxBuf", tbCOM);
  mRxBuf->setGeometry(3, 238, 449, 107);
  mRxBuf->setTabChangesFocus(true);

  // Keyboard order.
  const std::vector<QWidget*> mainOrder = {cbRelayReset, cbAutoWDT,          edtTimeoutWDT,
                                           cbRelayWDT,   rbModeWDT->Item(0), rbModeWDT->Item(1),
                                           cbPorts,      cbHideOnStartup};
  const std::vector<QWidget*> comOrder = {
      btnTxCOM,      btnRxCOM,      cbCOMList,         btnClearCOM, cbRateList,
      btnSetRateCOM, btnGetRateCOM, btnRxWithClearCOM, mTxBuf,      mRxBuf};
  for (const auto* order : {&mainOrder, &comOrder})
    for (size_t i = 0; i + 1 < order->size(); ++i) setTabOrder((*order)[i], (*order)[i + 1]);

  // Event bindings: every handler runs behind the window's one error catch.
  auto bind = [this](auto* sender, auto signal, void (TfrmMain::*handler)()) {
    connect(sender, signal, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };
  bind(tmrResetStop, &QTimer::timeout, &TfrmMain::tmrResetStopTimer);
  bind(M_Reset, &QAction::triggered, &TfrmMain::M_ResetClick);
  bind(M_Set, &QAction::triggered, &TfrmMain::M_SetClick);
  bind(M_Inv, &QAction::triggered, &TfrmMain::M_InvClick);
  bind(M_Clr, &QAction::triggered, &TfrmMain::M_ClrClick);
  bind(btnAction, &QToolButton::clicked, &TfrmMain::btnActionClick);
  bind(btnSetWDT, &QToolButton::clicked, &TfrmMain::btnSetWDTClick);
  bind(btnResetWDT, &QToolButton::clicked, &TfrmMain::btnResetWDTClick);
  bind(cbAutoWDT, &QCheckBox::clicked, &TfrmMain::cbAutoWDTClick);
  bind(btnSyncDateTime, &QToolButton::clicked, &TfrmMain::btnSyncDateTimeClick);
  bind(btnTxCOM, &QPushButton::clicked, &TfrmMain::btnTxCOMClick);
  bind(btnClearCOM, &QPushButton::clicked, &TfrmMain::btnClearCOMClick);
  bind(btnGetRateCOM, &QPushButton::clicked, &TfrmMain::btnGetRateCOMClick);
  bind(btnSetRateCOM, &QPushButton::clicked, &TfrmMain::btnSetRateCOMClick);
  bind(cbPorts, &QComboBox::activated, &TfrmMain::cbPortsChange);
  bind(cbPorts, &TPortList::PopupAboutToShow, &TfrmMain::FillPorts);
  for (QToolButton* b : btnRelay)
    connect(b, &QToolButton::clicked, this,
            [this, b] { Guarded([this, b] { btnRelayClick(b); }); });
  for (QPushButton* b : {btnRxCOM, btnRxWithClearCOM})
    connect(b, &QPushButton::clicked, this,
            [this, b] { Guarded([this, b] { btnRxCOMClick(b); }); });
  // No label takes its text as markup: the board's name and the like are shown as they are.
  for (QLabel* l : findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);

  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r != QSystemTrayIcon::DoubleClick) return;
    showNormal();
    raise();
    activateWindow();
    TrayIcon->hide();
  });
}

// ---------------------------------------------------------------------------------------------
// Start-up, port choice and shutdown

void TfrmMain::FormCreate() {
  {
    const std::unique_ptr<TSettingsStore> store = OpenUserSettings(SettingsFile());
    const TSettingsStore& s = *store;
    SelectedPort = static_cast<uint8_t>(ReadNumber(s, KeyPort, 1) & 0xFF);
    cbHideOnStartup->setChecked(ReadBool(s, KeyHide, false));
    cbAutoWDT->setChecked(ReadBool(s, KeyAutoWDT, false));
    edtTimeoutWDT->setValue(ReadNumber(s, KeyTimeout, 0));
    // A relay or mode the window could not have saved reads as none and the first mode, so the
    // automatic arming never acts through a relay or in a mode the user did not choose.
    WDTRelay = ReadInRange(s, KeyRelay, 0, 1, MaxRelays);
    rbModeWDT->SetItemIndex(ReadInRange(s, KeyMode, 0, 0, 1));
  }
  cbAutoWDTClick();
  if (SelectedPort == 0 || SelectedPort > 128) SelectedPort = 1;

  cbPorts->clear();
  FillPorts();
  cbPorts->setCurrentIndex(-1);

  const TVersionInfo info;
  setWindowTitle(tr("Dovrix v. ") + QString::fromStdString(info.Version.Str));
  PageControl->setCurrentIndex(0);
}

void TfrmMain::FillPorts() {
  const QVariant selected = cbPorts->currentData();
  const TPortListing listing = PortMap().List();
  if (listing.Failure) throw std::runtime_error(*listing.Failure);  // told by the error catch
  cbPorts->clear();
  for (const TPortEntry& port : listing.Ports) {
    cbPorts->addItem(QString::fromStdString(port.Name()), port.Number);
    cbPorts->setItemData(cbPorts->count() - 1, PlainToolTip(SaidText(port.Device)),
                         Qt::ToolTipRole);
  }
  cbPorts->setCurrentIndex(selected.isValid() ? cbPorts->findData(selected) : -1);
}

void TfrmMain::FormActivate() {
  if (Activated || FClosed) return;
  Activated = true;
  // With automatic control the arming rides with the open, ahead of the first poll.
  if (!OpenBoard(SelectedPort, AutoKeepAlive(TKeepAlive::ArmNow))) return;
  if (cbHideOnStartup->isChecked()) {
    // The start-up minimise keeps the taskbar entry: it does not go to the tray.
    FMinimizingApp = true;
    showMinimized();
    FMinimizingApp = false;
  }
}

TKeepAlive TfrmMain::AutoKeepAlive(TKeepAlive::TStart start) const {
  TKeepAlive k;
  if (!cbAutoWDT->isChecked()) return k;
  k.Period = static_cast<uint16_t>(edtTimeoutWDT->value());
  k.Relay = static_cast<uint8_t>(WDTRelay & 0xFF);
  k.LoadOff = rbModeWDT->ItemIndex() != 0;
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
    ShowUnfed();
  } else {
    TBoardPort where;
    where.Number = port;
    where.Map = PortMap();
    Board = std::make_unique<TBoardLink>(std::move(where), keepAlive);
    ShowUnfed();  // nothing is known of the new board yet
    TBoardLink* const link = Board.get();
    // A board left behind is not shown: its polls and notes go nowhere.
    connect(link, &TBoardLink::Polled, this, [this, link](const TPollSnapshot& s) {
      if (Board.get() == link) Guarded([this, &s] { BoardPolled(s); });
    });
    connect(link, &TBoardLink::Noted, this, [this, link](const TSessionNote& n) {
      if (Board.get() == link) Guarded([this, &n] { BoardNoted(n); });
    });
    connect(link, &TBoardLink::DisarmEnded, this, [this, link](bool confirmed) {
      Guarded([this, link, confirmed] { BoardDisarmEnded(link, confirmed); });
    });
    if (!Board->Opened()) {
      // Told once: the session tries the port again on its own thread until it opens.
      const TOpenFailure why = ExplainOpenFailure(Board->DevicePath(), Board->OpenErrno());
      ShowError(LoadStr(Res::PortNotAvailable).replace(QLatin1String("%d"), QString::number(port)) +
                "\n" + PortFailureText(why));
      return false;
    }
  }
  cbPorts->setCurrentIndex(cbPorts->findData(static_cast<int>(port)));
  return true;
}

void TfrmMain::cbPortsChange() {
  const QVariant number = cbPorts->currentData();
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
  return !WDTActive && LeftBoards.empty() && !(Board && Board->Disarming());
}

void TfrmMain::FormClose() {
  FClosed = true;
  TSettingsStatus saved;
  std::string where;
  {
    const std::unique_ptr<TSettingsStore> s = OpenUserSettings(SettingsFile());
    s->WriteInteger(KeyPort.Section, KeyPort.Name, SelectedPort);
    s->WriteBool(KeyHide.Section, KeyHide.Name, cbHideOnStartup->isChecked());
    s->WriteBool(KeyAutoWDT.Section, KeyAutoWDT.Name, cbAutoWDT->isChecked());
    s->WriteInteger(KeyTimeout.Section, KeyTimeout.Name, edtTimeoutWDT->value());
    // A list without a selection (the board never answered, or has fewer relays) keeps the
    // relay the user saved earlier.
    const int relayIndex = cbRelayWDT->currentIndex();
    s->WriteInteger(KeyRelay.Section, KeyRelay.Name, relayIndex >= 0 ? relayIndex + 1 : WDTRelay);
    s->WriteInteger(KeyMode.Section, KeyMode.Name, rbModeWDT->ItemIndex());
    saved = s->Save();
    where = s->Location();
  }
  // Nothing is sent at exit: an armed watchdog stays armed.
  tmrResetStop->stop();
  Board.reset();
  LeftBoards.clear();
  TrayIcon->hide();
  // Told once the board is let go, so nothing polls behind the box.
  if (!saved.Ok)
    ShowError(tr("Не удалось сохранить настройки в %1!").arg(QString::fromStdString(where)));
}

// ---------------------------------------------------------------------------------------------
// Polling cycle

void TfrmMain::BoardPolled(const TPollSnapshot& s) {
  if (FClosed) return;
  if (s.Answered) {
    BoardInfo = s.Info;
    SuccessBranch(s);
  } else if (s.Malformed.empty()) {
    FailureBranch();
  }
  // A malformed answer ends the poll where it came, with the controls set so far.
  if (!s.Malformed.empty()) ReportError(SaidText(s.Malformed));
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
      if (cbPorts->currentIndex() < 0) {
        FillPorts();
        cbPorts->setCurrentIndex(cbPorts->findData(static_cast<int>(Board->PortNumber())));
      }
      break;
    default:
      break;
  }
}

void TfrmMain::SuccessBranch(const TPollSnapshot& s) {
  const TBoardInfo& b = s.Info;
  const TWDT& wdt = b.WDT;

  if (wdt.Enabled) {
    SetCaption(ledTimeoutWDT, QString::number(wdt.Timeout));
    SetCaption(ledCntWDT, QString::number(wdt.Cnt));
    SetCaption(ledRelayWDT, QString::number(wdt.Relay));
  }
  for (int n = 1; n <= MaxRelays; ++n) {
    const bool watchdogRelay = wdt.Enabled && wdt.Timeout > 0 && wdt.Relay == n;
    btnRelay[n - 1]->setEnabled(!(watchdogRelay || ResetRelay == n || ResetRelay == 255));
  }
  for (int n = 1; n <= MaxRelays; ++n) btnRelay[n - 1]->setVisible(b.RelaysCount >= n);
  for (int n = 1; n <= MaxRelays; ++n) ledRelay[n - 1]->setVisible(!btnRelay[n - 1]->isHidden());
  for (int n = 1; n <= MaxInputs; ++n) led[n - 1]->setVisible(b.InputsCount >= n);
  for (int n = 1; n <= MaxInputs; ++n) lbSens[n - 1]->setVisible(!led[n - 1]->isHidden());
  btnAction->setEnabled(true);
  const bool manualWDT = wdt.Enabled && !cbAutoWDT->isChecked();
  btnSetWDT->setEnabled(manualWDT);
  btnResetWDT->setEnabled(manualWDT);
  WDTActive = wdt.Enabled && wdt.Timeout > 0;
  SystemMenuStep();
  ShowUnfed();
  if (!wdt.Enabled) {
    SetCaption(ledTimeoutWDT, QString());
    SetCaption(ledCntWDT, QString());
    SetCaption(ledRelayWDT, QString());
  }

  if (b.NoDateTime) {
    SetAutoSizedText(lbDateTime, NoValue);
    btnSyncDateTime->setEnabled(false);
  } else {
    // The text is made only when the board's time has changed: once a second, not every poll.
    if (b.DateTime != FClockShown || lbDateTime->text() == NoValue) {
      FClockShown = b.DateTime;
      SetAutoSizedText(lbDateTime, DateTimeText(b.DateTime, QLocale::system()));
    }
    btnSyncDateTime->setEnabled(true);
  }

  const int comTab = PageControl->indexOf(tbCOM);
  if (PageControl->isTabVisible(comTab) != (b.COMCount > 0))
    PageControl->setTabVisible(comTab, b.COMCount > 0);
  if (cbCOMList->count() != b.COMCount) {
    cbCOMList->clear();
    for (int i = 1; i <= b.COMCount; ++i) cbCOMList->addItem(QStringLiteral("COM%1").arg(i));
    cbCOMList->setCurrentIndex(0);
  }

  for (int i = 0; i < MaxTemps; ++i) {
    QString text;
    if (static_cast<size_t>(i) < b.Temps.size())
      text = b.Temps[i] == -128 ? NoValue : QString::number(b.Temps[i]) + QStringLiteral(" C");
    if (lbTemp[i]->text() != text) {
      lbTemp[i]->setText(text);
      PlaceText(lbTemp[i], TempLeft[i], 20, 27, 13);
    }
  }

  if (TrayIcon->toolTip() != LoadStr(Res::TrayHint)) TrayIcon->setToolTip(LoadStr(Res::TrayHint));

  if (cbRelayWDT->count() != b.RelaysCount) {
    cbRelayWDT->clear();
    for (int i = 1; i <= MaxRelays; ++i)
      if (!btnRelay[i - 1]->isHidden())
        cbRelayWDT->addItem(LoadStr(Res::RelayNo) + QString::number(i));
    cbRelayWDT->setCurrentIndex(WDTRelay >= 1 && WDTRelay <= cbRelayWDT->count() ? WDTRelay - 1
                                                                                 : -1);
    cbRelayReset->clear();
    for (int i = 0; i < cbRelayWDT->count(); ++i) cbRelayReset->addItem(cbRelayWDT->itemText(i));
    cbRelayReset->insertItem(0, LoadStr(Res::AllRelays));
    cbRelayReset->setCurrentIndex(0);
  }

  ShowDeviceName(SaidText(b.Info));

  // The relay states of a poll that began before the last relay frame went out are older than
  // the indicators, which took the wanted states when it was sent.
  if (s.Relays && s.CommandsBefore >= FLastRelayCommand)
    for (int i = 0; i < MaxRelays; ++i) SetLamp(ledRelay[i], (*s.Relays)[i]);
  if (!s.Relays && !s.Malformed.empty()) return;

  if (b.InputsCount == 0) {
    lbNoneSens->setVisible(true);
    return;
  }
  lbNoneSens->setVisible(false);
  if (s.Inputs)
    for (int i = 0; i < MaxInputs; ++i) SetLamp(led[i], (*s.Inputs)[i]);
}

void TfrmMain::FailureBranch() {
  for (QToolButton* btn : btnRelay) btn->setEnabled(false);
  for (TLEDLamp* lamp : ledRelay) SetLamp(lamp, false);
  SetCaption(ledTimeoutWDT, QString());
  SetCaption(ledCntWDT, QString());
  SetCaption(ledRelayWDT, QString());
  btnSetWDT->setEnabled(false);
  btnResetWDT->setEnabled(false);
  cbRelayWDT->clear();
  cbRelayReset->clear();
  btnAction->setEnabled(false);
  ShowDeviceName(QString());
  SetAutoSizedText(lbDateTime, NoValue);
  btnSyncDateTime->setEnabled(false);
  for (QLabel* l : lbTemp) l->setText(QString());
  lbNoneSens->setVisible(true);
  for (QLabel* l : lbSens) l->setVisible(false);
  for (TLEDLamp* lamp : led) lamp->setVisible(false);
  const int comTab = PageControl->indexOf(tbCOM);
  if (PageControl->isTabVisible(comTab)) PageControl->setTabVisible(comTab, false);
  WDTActive = false;
  SystemMenuStep();
  ShowUnfed();
}

void TfrmMain::ShowDeviceName(const QString& name) {
  // As far as the settings group reaches, its right margin as wide as its left.
  const int room = GroupBox1->width() - 2 * lbDeviceName->x();
  const QString shown = lbDeviceName->fontMetrics().elidedText(name, Qt::ElideRight, room);
  SetAutoSizedText(lbDeviceName, shown);
  lbDeviceName->setToolTip(shown == name ? QString() : PlainToolTip(name));
}

// While the board's watchdog is armed the window offers no close button; the flag changes only
// when the state does, and without re-creating the window. closeEvent refuses in any case.
void TfrmMain::SystemMenuStep() {
  const bool closable = !WDTActive;
  Qt::WindowFlags flags = windowFlags();
  if (flags.testFlag(Qt::WindowCloseButtonHint) == closable) return;
  flags.setFlag(Qt::WindowCloseButtonHint, closable);
  overrideWindowFlags(flags);
  if (QWindow* w = windowHandle()) w->setFlags(flags);
}

void TfrmMain::ShowUnfed() {
  const bool unfed = cbAutoWDT->isChecked() && Board && Board->Unfed();
  if (unfed) {
    const QString text =
        tr("Плата отсчитывает без сброса: сработает через %1 сек").arg(Board->Last().Info.WDT.Cnt);
    SetAutoSizedText(lbWDTUnfed, text);
  }
  if (lbWDTUnfed->isHidden() == unfed) lbWDTUnfed->setVisible(unfed);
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
  TrayIcon->show();
  QTimer::singleShot(0, this, [this] {
    if (isMinimized()) hide();
  });
}
