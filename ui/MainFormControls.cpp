// TfrmMain's controls: each made with its look (fonts, colours, lists, texts) and placed from the
// layout table (MainLayout.h), then bound to the window's handlers behind its one error catch.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <utility>
#include <vector>

#include "AppIcon.h"
#include "Common.h"
#include "GroupBox.h"
#include "LEDDisplay.h"
#include "LEDLamp.h"
#include "MainForm.h"
#include "MainLayout.h"
#include "PortList.h"
#include "RadioGroup.h"

namespace {

// Red is the low byte and blue the high one: 3487231 is 0x3535FF, that is red 0xFF (255), green
// 0x35 (53), blue 0x35 (53). Read in the usual RRGGBB order, the lamp would come out blue.
constexpr TColor RelayLampOn = 3487231;   // red 255, green 53, blue 53
constexpr TColor InputLampOn = 0x00FF00;  // lime
constexpr TColor LampOff = 0xC0C0C0;      // silver
constexpr TColor DisplayBack = 0;
// 13056 is 0x3300: green 51, with no red or blue. Unlit dots therefore stay faintly visible
// against the black background.
constexpr TColor DisplayDotOff = 13056;  // dark green
constexpr TColor DisplayDotOn = 0x00FF00;

// A lowered bevel line along one edge of its rectangle, as the window's separators are drawn.
class TBevel : public QFrame {
 public:
  enum TShape { bsLeftLine, bsBottomLine };
  // The shape is fixed for the widget's life and tells paintEvent which edge to draw.
  TBevel(TShape shape, QWidget* parent) : QFrame(parent), FShape(shape) {}

 protected:
  // Draws a dark line and a light one side by side, which reads as a groove. The left shape uses
  // columns 0 and 1. The bottom shape uses the last two rows: with a height of 20 those are 18
  // (dark) and 19 (light). The rest of the rectangle is left unpainted, so the widget may be
  // larger than its line.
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

// Creates a widget, timer or other QObject and names it in one step. The name is functional: Place
// finds a control's position by it, and btnRelayClick reads the relay number from it. Nothing here
// keeps ownership, so the object needs a parent among the arguments or must be given one
// afterwards, as the tab pages are.
template <class T, class... Args>
T* Make(const QString& name, Args&&... args) {
  T* w = new T(std::forward<Args>(args)...);
  w->setObjectName(name);
  return w;
}

QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent) {
  return Make<QLabel>(QLatin1String(name), text, parent);
}

// A button that takes no keyboard focus, so a click leaves the focus on the control that had it.
// With auto-raise off its frame is drawn all the time, not just under the mouse.
QToolButton* MakeSpeedButton(const char* name, const QString& text, QWidget* parent) {
  auto* b = Make<QToolButton>(QLatin1String(name), parent);
  b->setText(text);
  b->setFocusPolicy(Qt::NoFocus);
  b->setAutoRaise(false);
  return b;
}

QPushButton* MakeButton(const char* name, const QString& text, QWidget* parent) {
  return Make<QPushButton>(QLatin1String(name), text, parent);
}

QComboBox* MakeList(const char* name, QWidget* parent) {
  auto* c = Make<QComboBox>(QLatin1String(name), parent);
  c->setEditable(false);
  return c;
}

TLEDDisplay* MakeDisplay(const char* name, QWidget* parent) {
  auto* d = Make<TLEDDisplay>(QLatin1String(name), parent);
  d->SetAlignment(taLeftJustify);
  d->SetBackColor(DisplayBack);
  d->SetSegOffColor(DisplayDotOff);
  d->SetSegOnColor(DisplayDotOn);
  d->SetCaption(QString());
  return d;
}

// The lamp starts unlit and explicitly hidden. A child hidden this way stays hidden when its
// parent is shown, so it appears only once something shows it.
TLEDLamp* MakeLamp(const QString& name, QWidget* parent, TColor on) {
  auto* l = Make<TLEDLamp>(name, parent);
  l->SetColorOn(on);
  l->SetColorOff(LampOff);
  l->SetStatus(false);
  l->hide();
  return l;
}

}  // namespace

// Looks the widget up by its object name and leaves it alone when the table has no entry. That
// matters because CreateControls passes in every descendant, including the inner widgets Qt makes
// for spin boxes and tabs. A negative width means the text decides the size, so the font and text
// must be set before this call.
void TfrmMain::Place(QWidget* w) {
  const TPlacement* p = PlacementOf(w->objectName().toStdString());
  if (!p) return;
  if (p->W < 0) {  // sized to its text
    w->move(p->X, p->Y);
    w->adjustSize();
  } else if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w)) {
    PlaceText(w, p->X, p->Y, p->W, p->H);
  } else {
    w->setGeometry(p->X, p->Y, p->W, p->H);
  }
}

// Builds the window in a fixed order: its own look, the menu and timer, the tabs with their
// groups, then placement, keyboard order and bindings. Binding comes last so that starting values
// set along the way run no handler and change no setting. It follows that the fields mirroring the
// controls are not filled from those starting values.
void TfrmMain::CreateControls() {
  TMainControls& c = FUi;
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Dovrix"));
  // A single fixed border with system menu, minimise and close, no maximise box: on Windows the
  // dialog frame (no sizing border), elsewhere a fixed size the window manager is told of.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(492, 556);
  // Set before any child exists; the children inherit this font unless they are given their own,
  // and text-sized controls are measured with it.
  setFont(UiFont(11));
  const QIcon icon = DovrixIcon();
  setWindowIcon(icon);

  // Non-visual components.
  c.TrayIcon = Make<QSystemTrayIcon>(QStringLiteral("TrayIcon"), icon, this);
  c.TrayIcon->setToolTip(LoadStr(Res::TrayHint));
  c.PopupMenu = Make<QMenu>(QStringLiteral("PopupMenu"), this);
  // A popup is a window of its own and would take the application's (larger) font.
  c.PopupMenu->setFont(font());
  // Adds a named entry at the end of the menu, so the order of the calls below, with the separator
  // among them, is the order the user sees.
  auto action = [&c](const char* name, const QString& text) {
    QAction* a = c.PopupMenu->addAction(text);
    a->setObjectName(QLatin1String(name));
    return a;
  };
  c.M_Reset = action("M_Reset", tr("Переключить"));
  c.N3 = c.PopupMenu->addSeparator();
  c.N3->setObjectName(QStringLiteral("N3"));
  c.M_Set = action("M_Set", tr("Включить"));
  c.M_Inv = action("M_Inv", tr("Инвертировать"));
  c.M_Clr = action("M_Clr", tr("Выключить"));
  c.tmrResetStop = Make<QTimer>(QStringLiteral("tmrResetStop"), this);
  // The timer repeats by default. It is tmrResetStopTimer that stops it after the first shot;
  // without that stop the relays would be inverted again every 1.5 s.
  c.tmrResetStop->setInterval(1500);
  // A coarse timer may fire up to 5 % early: the pulse must last its full 1.5 s.
  c.tmrResetStop->setTimerType(Qt::PreciseTimer);

  c.PageControl = Make<QTabWidget>(QStringLiteral("PageControl"), this);
  // The pages are made without a parent; addTab below hands them to the tab widget, which then
  // owns them.
  c.TabSheet1 = Make<QWidget>(QStringLiteral("TabSheet1"));
  c.tbCOM = Make<QWidget>(QStringLiteral("tbCOM"));
  c.PageControl->addTab(c.TabSheet1, tr("Основная"));
  c.PageControl->addTab(c.tbCOM, tr("COM-порты"));

  // "Входы": ten input lamps, a number above each.
  c.GroupBox2 = Make<TGroupBox>(QStringLiteral("GroupBox2"), tr("Входы"), c.TabSheet1);
  const QFont numberFont = UiFont(13, true);
  for (int i = 0; i < MaxInputs; ++i) {
    // Names count from 1 and array indexes from 0: led[0] is named "led1" and sits with the label
    // showing 1.
    c.led[i] = MakeLamp(QStringLiteral("led%1").arg(i + 1), c.GroupBox2, InputLampOn);
    c.lbSens[i] =
        Make<QLabel>(QStringLiteral("lbSens%1").arg(i + 1), QString::number(i + 1), c.GroupBox2);
    c.lbSens[i]->setFont(numberFont);
    c.lbSens[i]->hide();
  }
  c.lbNoneSens = Make<QLabel>(QStringLiteral("lbNoneSens"), QStringLiteral("- - -"), c.GroupBox2);
  c.lbNoneSens->setFont(UiFont(16, true));
  c.lbNoneSens->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  {
    QPalette pal = c.lbNoneSens->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    c.lbNoneSens->setPalette(pal);
  }

  // "Реле": eight relay buttons with a lamp above each, the relay list and the action button.
  c.GroupBox3 = Make<TGroupBox>(QStringLiteral("GroupBox3"), tr("Реле"), c.TabSheet1);
  const QFont relayFont = FontOf({"Arial", "Liberation Sans", "DejaVu Sans"}, 19, true);
  for (int i = 0; i < MaxRelays; ++i) {
    // btnRelayClick takes the relay number from the last character of this name: "btnRelay3" gives
    // 3. The name must therefore end in the relay's number, and that number must stay a single
    // digit; a "btnRelay10" would act as 0.
    auto* b = Make<QToolButton>(QStringLiteral("btnRelay%1").arg(i + 1), c.GroupBox3);
    b->setText(QString::number(i + 1));
    b->setFont(relayFont);
    b->setFocusPolicy(Qt::NoFocus);
    b->hide();
    c.btnRelay[i] = b;
    c.ledRelay[i] = MakeLamp(QStringLiteral("ledRelay%1").arg(i + 1), c.GroupBox3, RelayLampOn);
  }
  c.Label8 = MakeLabel("Label8", tr("Реле:"), c.GroupBox3);
  c.cbRelayReset = MakeList("cbRelayReset", c.GroupBox3);
  c.btnAction = MakeSpeedButton("btnAction", tr("Выключить все"), c.GroupBox3);
  // Splits the button in two. The main part emits clicked and switches all relays off; the arrow
  // opens the menu, whose entries act on the choice in cbRelayReset. The button does not own the
  // menu, the window does.
  c.btnAction->setPopupMode(QToolButton::MenuButtonPopup);
  c.btnAction->setMenu(c.PopupMenu);

  // "Температура".
  c.GroupBox6 = Make<TGroupBox>(QStringLiteral("GroupBox6"), tr("Температура"), c.TabSheet1);
  const QFont boldFont = UiFont(11, true);
  for (int i = 0; i < MaxTemps; ++i) {
    auto* l =
        Make<QLabel>(QStringLiteral("lbTemp%1").arg(i + 1), QStringLiteral("25 C"), c.GroupBox6);
    l->setFont(boldFont);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    c.lbTemp[i] = l;
  }

  // "Дата/время".
  c.GroupBox5 = Make<TGroupBox>(QStringLiteral("GroupBox5"), tr("Дата/время"), c.TabSheet1);
  c.lbDateTime = MakeLabel("lbDateTime", QStringLiteral("- - -"), c.GroupBox5);
  c.lbDateTime->setFont(boldFont);
  c.btnSyncDateTime = MakeSpeedButton("btnSyncDateTime", tr("Синхронизировать с ПК"), c.GroupBox5);

  // "Сторожевой таймер (WDT)": the board's figures on the left, automatic control on the right.
  c.GroupBox4 =
      Make<TGroupBox>(QStringLiteral("GroupBox4"), tr("Сторожевой таймер (WDT)"), c.TabSheet1);
  c.Label2 = MakeLabel("Label2", tr("Период (сек):"), c.GroupBox4);
  c.Label3 = MakeLabel("Label3", tr("Тек. значение (сек):"), c.GroupBox4);
  c.btnSetWDT = MakeSpeedButton("btnSetWDT", tr("Установить..."), c.GroupBox4);
  c.btnResetWDT = MakeSpeedButton("btnResetWDT", tr("Сбросить"), c.GroupBox4);
  c.Label4 = MakeLabel("Label4", tr("Управляющее реле:"), c.GroupBox4);
  for (QLabel* l : {c.Label2, c.Label3, c.Label4}) l->setFont(boldFont);
  c.Bevel2 = new TBevel(TBevel::bsLeftLine, c.GroupBox4);
  c.Bevel2->setObjectName(QStringLiteral("Bevel2"));
  c.Label5 = MakeLabel("Label5", tr("Период (сек):"), c.GroupBox4);
  c.Label6 = MakeLabel("Label6", tr("Управляющее реле:"), c.GroupBox4);
  c.ledTimeoutWDT = MakeDisplay("ledTimeoutWDT", c.GroupBox4);
  c.ledCntWDT = MakeDisplay("ledCntWDT", c.GroupBox4);
  c.ledRelayWDT = MakeDisplay("ledRelayWDT", c.GroupBox4);
  c.cbAutoWDT =
      Make<QCheckBox>(QStringLiteral("cbAutoWDT"), tr("Автоматически управлять WDT"), c.GroupBox4);
  c.edtTimeoutWDT = Make<QSpinBox>(QStringLiteral("edtTimeoutWDT"), c.GroupBox4);
  // The spin box clamps what it is given to this range. When KeepFed passes a board period of
  // 3600, the control and FPeriod hold 1800, while the session is still given 3600.
  c.edtTimeoutWDT->setRange(0, 1800);
  c.edtTimeoutWDT->setValue(0);
  c.edtTimeoutWDT->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  c.cbRelayWDT = MakeList("cbRelayWDT", c.GroupBox4);
  // The order of the two items carries meaning: index 0 restarts the computer, and KeepFed treats
  // any other index as switching the load off. Swapping the texts would swap the modes.
  c.rbModeWDT = new TRadioGroup(tr("Режим работы"),
                                {tr("Сброс компьютера"), tr("Отключение нагрузки")}, c.GroupBox4);
  c.rbModeWDT->setObjectName(QStringLiteral("rbModeWDT"));
  c.rbModeWDT->SetItemIndex(0);
  {
    // Over the frame's top line after the caption, as a second caption: its own background breaks
    // the line under its text (and a margin), whose width it follows.
    const QFontMetrics fm(c.GroupBox4->font());
    // Measured from the group's own font and title, so it follows a translated caption: a title
    // 150 pixels wide gives 6 + 150 + 4 + 4 = 164.
    const int left = 6 + fm.horizontalAdvance(c.GroupBox4->title()) + 4 + 4;
    c.lbWDTUnfed = MakeLabel("lbWDTUnfed", QString(), c.GroupBox4);
    PlaceText(c.lbWDTUnfed, left, 0, 0, fm.height());
    c.lbWDTUnfed->setContentsMargins(2, 0, 2, 0);
    c.lbWDTUnfed->setAutoFillBackground(true);
    QPalette pal = c.lbWDTUnfed->palette();
    pal.setColor(QPalette::WindowText, QColor(0xB0, 0, 0));
    c.lbWDTUnfed->setPalette(pal);
    c.lbWDTUnfed->setToolTip(
        tr("Автоматическое управление включено, но этот сторожевой таймер окно не сбрасывает. "
           "Снимите флажок и поставьте его снова, чтобы сбрасывать таймер отсюда."));
    c.lbWDTUnfed->hide();
  }

  // "Настройки".
  c.GroupBox1 = Make<TGroupBox>(QStringLiteral("GroupBox1"), tr("Настройки"), c.TabSheet1);
  c.lbDeviceName = MakeLabel("lbDeviceName", QStringLiteral("- - -"), c.GroupBox1);
  c.lbDeviceName->setFont(boldFont);
  c.Bevel1 = new TBevel(TBevel::bsBottomLine, c.GroupBox1);
  c.Bevel1->setObjectName(QStringLiteral("Bevel1"));
  c.Label1 = MakeLabel("Label1", tr("COM-порт:"), c.GroupBox1);
  c.Bevel3 = new TBevel(TBevel::bsLeftLine, c.GroupBox1);
  c.Bevel3->setObjectName(QStringLiteral("Bevel3"));
  c.cbPorts = Make<TPortList>(QStringLiteral("cbPorts"), c.GroupBox1);
  c.cbPorts->setEditable(false);
  c.cbHideOnStartup = Make<QCheckBox>(QStringLiteral("cbHideOnStartup"),
                                      tr("Сворачивать при запуске"), c.GroupBox1);

  // Tab "COM-порты": the console of the board's serial channels.
  c.btnTxCOM = MakeButton("btnTxCOM", tr("Отправить"), c.tbCOM);
  // The second argument of tr tells translators apart two buttons with the same text: this one
  // reads received bytes, btnGetRateCOM reads the rate.
  c.btnRxCOM = MakeButton("btnRxCOM", tr("Считать", "the received bytes"), c.tbCOM);
  c.cbCOMList = MakeList("cbCOMList", c.tbCOM);
  c.Label7 = MakeLabel("Label7", tr("COM-порт:"), c.tbCOM);
  c.btnClearCOM = MakeButton("btnClearCOM", tr("Очистить"), c.tbCOM);
  c.cbRateList = MakeList("cbRateList", c.tbCOM);
  // An entry's position is the rate code itself: btnSetRateCOMClick sends the current index and
  // ShowRateCode selects by the code received. The list must keep the order of ChannelRates, so
  // sorting it or inserting an entry would set wrong rates.
  for (const uint32_t rate : ChannelRates) c.cbRateList->addItem(QString::number(rate));
  c.cbRateList->setCurrentIndex(0);
  c.Label9 = MakeLabel("Label9", tr("Скорость:"), c.tbCOM);
  c.btnSetRateCOM = MakeButton("btnSetRateCOM", tr("Изменить", "the rate"), c.tbCOM);
  c.btnGetRateCOM = MakeButton("btnGetRateCOM", tr("Считать", "the rate"), c.tbCOM);
  c.btnRxWithClearCOM = MakeButton("btnRxWithClearCOM", tr("Считать и очистить"), c.tbCOM);
  c.mTxBuf = Make<QPlainTextEdit>(QStringLiteral("mTxBuf"), c.tbCOM);
  // Tab moves on to the next control; by default the editor would insert a tab character and hold
  // the keyboard focus.
  c.mTxBuf->setTabChangesFocus(true);
  c.Label10 = MakeLabel("Label10", tr("Буфер отправки:"), c.tbCOM);
  c.Label11 = MakeLabel("Label11", tr("Буфер приёма:"), c.tbCOM);
  c.mRxBuf = Make<QPlainTextEdit>(QStringLiteral("mRxBuf"), c.tbCOM);
  c.mRxBuf->setTabChangesFocus(true);

  // Every control of the table at its place, once its font is set.
  for (QWidget* w : findChildren<QWidget*>()) Place(w);

  // Keyboard order.
  const std::vector<QWidget*> mainOrder = {
      c.cbRelayReset,       c.cbAutoWDT,          c.edtTimeoutWDT, c.cbRelayWDT,
      c.rbModeWDT->Item(0), c.rbModeWDT->Item(1), c.cbPorts,       c.cbHideOnStartup};
  const std::vector<QWidget*> comOrder = {
      c.btnTxCOM,      c.btnRxCOM,      c.cbCOMList,         c.btnClearCOM, c.cbRateList,
      c.btnSetRateCOM, c.btnGetRateCOM, c.btnRxWithClearCOM, c.mTxBuf,      c.mRxBuf};
  // Links each control to the one after it, so ten controls take nine calls. The two pages form
  // separate chains.
  for (const auto* order : {&mainOrder, &comOrder})
    for (size_t i = 0; i + 1 < order->size(); ++i) setTabOrder((*order)[i], (*order)[i + 1]);
  // No label takes its text as markup: the board's name and the like are shown as they are.
  for (QLabel* l : findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);
  BindControls();
}

// Connects the controls in two ways. Actions go through Guarded to a handler; the plain
// connections further down only copy a control's value into a field or setting, so that handlers
// read those copies.
void TfrmMain::BindControls() {
  const TMainControls& c = FUi;
  // Event bindings: every handler runs behind the window's one error catch.
  auto bind = [this](auto* sender, auto signal, void (TfrmMain::*handler)()) {
    connect(sender, signal, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };
  bind(c.tmrResetStop, &QTimer::timeout, &TfrmMain::tmrResetStopTimer);
  bind(c.M_Reset, &QAction::triggered, &TfrmMain::M_ResetClick);
  bind(c.M_Set, &QAction::triggered, &TfrmMain::M_SetClick);
  bind(c.M_Inv, &QAction::triggered, &TfrmMain::M_InvClick);
  bind(c.M_Clr, &QAction::triggered, &TfrmMain::M_ClrClick);
  bind(c.btnAction, &QToolButton::clicked, &TfrmMain::btnActionClick);
  bind(c.btnSetWDT, &QToolButton::clicked, &TfrmMain::btnSetWDTClick);
  bind(c.btnResetWDT, &QToolButton::clicked, &TfrmMain::btnResetWDTClick);
  // clicked comes from the user alone, so checking the box from code asks no questions. Qt emits
  // toggled before clicked, so the toggled connection below has already stored the new
  // FSettings.AutoWDT when cbAutoWDTClick reads it.
  bind(c.cbAutoWDT, &QCheckBox::clicked, &TfrmMain::cbAutoWDTClick);
  bind(c.btnSyncDateTime, &QToolButton::clicked, &TfrmMain::btnSyncDateTimeClick);
  bind(c.btnTxCOM, &QPushButton::clicked, &TfrmMain::btnTxCOMClick);
  bind(c.btnClearCOM, &QPushButton::clicked, &TfrmMain::btnClearCOMClick);
  bind(c.btnGetRateCOM, &QPushButton::clicked, &TfrmMain::btnGetRateCOMClick);
  bind(c.btnSetRateCOM, &QPushButton::clicked, &TfrmMain::btnSetRateCOMClick);
  // activated is emitted for a user's choice only, so refilling the list or selecting a port from
  // code does not run cbPortsChange.
  bind(c.cbPorts, &QComboBox::activated, &TfrmMain::cbPortsChange);
  // The ports are listed anew each time the list is about to open.
  bind(c.cbPorts, &TPortList::PopupAboutToShow, &TfrmMain::FillPorts);
  for (QToolButton* b : c.btnRelay)
    connect(b, &QToolButton::clicked, this,
            [this, b] { Guarded([this, b] { btnRelayClick(b); }); });
  // Both buttons share one handler, which needs to know the sender: btnRxCOM only reads, and the
  // other one reads and clears.
  for (QPushButton* b : {c.btnRxCOM, c.btnRxWithClearCOM})
    connect(b, &QPushButton::clicked, this,
            [this, b] { Guarded([this, b] { btnRxCOMClick(b); }); });

  // The settings the controls hold, kept as they change (by the user or by the window).
  connect(c.cbAutoWDT, &QCheckBox::toggled, this, [this](bool on) {
    FSettings.AutoWDT = on;
    SettingsChanged();
  });
  connect(c.edtTimeoutWDT, &QSpinBox::valueChanged, this, [this](int v) { FPeriod = v; });
  // A change of mode emits toggled from the button losing the mark as well as from the one gaining
  // it. The handler ignores which one called and asks the group for its index.
  for (int i = 0; i < c.rbModeWDT->Count(); ++i)
    connect(c.rbModeWDT->Item(i), &QRadioButton::toggled, this,
            [this] { FMode = FUi.rbModeWDT->ItemIndex(); });
  connect(c.cbHideOnStartup, &QCheckBox::toggled, this, [this](bool on) { FHide = on; });
  // Counts relays from 0: index 0 is relay 1, and -1 means none is selected.
  connect(c.cbRelayWDT, &QComboBox::currentIndexChanged, this,
          [this](int i) { FRelayWDTIndex = i; });
  // Unlike the watchdog's list, index 0 here stands for all relays and index 3 for relay 3.
  // SetRelays uses this value when it is given an empty set.
  connect(c.cbRelayReset, &QComboBox::currentIndexChanged, this,
          [this](int i) { FRelayResetIndex = i; });

  connect(c.TrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason r) {
            // Other activations, including the single click that precedes a double one, are
            // ignored.
            if (r != QSystemTrayIcon::DoubleClick) return;
            showNormal();
            raise();
            activateWindow();
            FUi.TrayIcon->hide();
          });
}
