// The main window's start, settings and end against the simulated board: the layout as built, the
// settings file (defaults, the port number's clamp, the relay kept when the list has no choice),
// the first activation (port not available, minimise and arming only after a good open), the
// user's change of port, closing (nothing sent, polling over) and a rendered image of both tabs.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>

#include "CommandSet.h"
#include "LEDDisplay.h"
#include "LEDLamp.h"
#include "MainLayout.h"
#include "RadioGroup.h"
#include "UiFixture.h"

namespace {

using StartupTest = UiTest;

// Reads every saved value as text.
std::map<QString, QString> SavedValues(const fs::path& configDir) {
  QSettings s(QString::fromStdString((configDir / "Dovrix.ini").string()), QSettings::IniFormat);
  std::map<QString, QString> values;
  for (const QString& key : s.allKeys()) values[key] = s.value(key).toString();
  return values;
}

// ---------------------------------------------------------------------------------------------
// Layout

// The texts the controls start with; where they are is the layout table's (MainLayout.h).
const struct {
  const char* Name;
  const char* Text;
} Texts[] = {
    {"GroupBox1", "Настройки"},
    {"GroupBox4", "Сторожевой таймер (WDT)"},
    {"GroupBox5", "Дата/время"},
    {"GroupBox6", "Температура"},
    {"GroupBox2", "Входы"},
    {"GroupBox3", "Реле"},
    {"Label1", "COM-порт:"},
    {"cbHideOnStartup", "Сворачивать при запуске"},
    {"Label2", "Период (сек):"},
    {"Label3", "Тек. значение (сек):"},
    {"Label4", "Управляющее реле:"},
    {"btnSetWDT", "Установить..."},
    {"btnResetWDT", "Сбросить"},
    {"cbAutoWDT", "Автоматически управлять WDT"},
    {"Label5", "Период (сек):"},
    {"Label6", "Управляющее реле:"},
    {"rbModeWDT", "Режим работы"},
    {"lbDateTime", "- - -"},
    {"btnSyncDateTime", "Синхронизировать с ПК"},
    {"lbDeviceName", "- - -"},
    {"lbTemp1", "25 C"},
    {"lbTemp2", "25 C"},
    {"lbTemp3", "25 C"},
    {"lbTemp4", "25 C"},
    {"lbSens1", "1"},
    {"lbSens3", "3"},
    {"lbSens8", "8"},
    {"lbSens9", "9"},
    {"lbSens10", "10"},
    {"lbNoneSens", "- - -"},
    {"btnRelay1", "1"},
    {"btnRelay5", "5"},
    {"btnRelay8", "8"},
    {"Label8", "Реле:"},
    {"btnAction", "Выключить все"},
    {"Label7", "COM-порт:"},
    {"Label9", "Скорость:"},
    {"btnGetRateCOM", "Считать"},
    {"btnSetRateCOM", "Изменить"},
    {"Label10", "Буфер отправки:"},
    {"btnTxCOM", "Отправить"},
    {"Label11", "Буфер приёма:"},
    {"btnRxWithClearCOM", "Считать и очистить"},
    {"btnRxCOM", "Считать"},
    {"btnClearCOM", "Очистить"},
};

// The design's rectangles (W < 0: sized to its text from X, Y).
const TPlacement Designed[] = {
    {"GroupBox1", "TabSheet1", 2, 1, 480, 84},
    {"GroupBox4", "TabSheet1", 0, 91, 480, 186},
    {"GroupBox5", "TabSheet1", 2, 283, 478, 46},
    {"GroupBox6", "TabSheet1", 2, 335, 478, 46},
    {"GroupBox2", "TabSheet1", 2, 387, 128, 140},
    {"GroupBox3", "TabSheet1", 134, 387, 346, 140},
    {"Label1", "GroupBox1", 9, 19, 53, 13},
    {"cbPorts", "GroupBox1", 68, 15, 78, 21},
    {"Bevel3", "GroupBox1", 229, 15, 8, 22},
    {"cbHideOnStartup", "GroupBox1", 243, 18, 152, 17},
    {"Bevel1", "GroupBox1", 10, 38, 459, 11},
    {"Label2", "GroupBox4", 10, 29, 82, 13},
    {"ledTimeoutWDT", "GroupBox4", 139, 20, 77, 30},
    {"Label3", "GroupBox4", 10, 71, 123, 13},
    {"ledCntWDT", "GroupBox4", 139, 62, 77, 30},
    {"Label4", "GroupBox4", 10, 112, 121, 13},
    {"ledRelayWDT", "GroupBox4", 139, 103, 77, 30},
    {"btnSetWDT", "GroupBox4", 18, 149, 90, 25},
    {"btnResetWDT", "GroupBox4", 125, 149, 90, 25},
    {"Bevel2", "GroupBox4", 229, 18, 8, 154},
    {"cbAutoWDT", "GroupBox4", 243, 18, 186, 17},
    {"Label5", "GroupBox4", 243, 41, 68, 13},
    {"edtTimeoutWDT", "GroupBox4", 243, 60, 104, 21},
    {"Label6", "GroupBox4", 364, 41, 103, 13},
    {"cbRelayWDT", "GroupBox4", 364, 60, 104, 21},
    {"rbModeWDT", "GroupBox4", 243, 96, 224, 73},
    {"lbDateTime", "GroupBox5", 10, 20, -1, -1},
    {"btnSyncDateTime", "GroupBox5", 319, 14, 146, 25},
    {"lbDeviceName", "GroupBox1", 10, 56, -1, -1},
    {"lbTemp1", "GroupBox6", 13, 20, 27, 13},
    {"lbTemp2", "GroupBox6", 137, 20, 27, 13},
    {"lbTemp3", "GroupBox6", 261, 20, 27, 13},
    {"lbTemp4", "GroupBox6", 386, 20, 27, 13},
    {"led1", "GroupBox2", 9, 31, 17, 17},
    {"led4", "GroupBox2", 99, 31, 17, 17},
    {"led7", "GroupBox2", 69, 71, 17, 17},
    {"led10", "GroupBox2", 39, 111, 17, 17},
    {"lbSens1", "GroupBox2", 13, 13, 9, 16},
    {"lbSens3", "GroupBox2", 72, 13, 9, 16},
    {"lbSens8", "GroupBox2", 102, 53, 9, 16},
    {"lbSens9", "GroupBox2", 12, 93, 9, 16},
    {"lbSens10", "GroupBox2", 39, 93, 17, 16},
    {"lbNoneSens", "GroupBox2", 49, 64, 29, 20},
    {"ledRelay1", "GroupBox3", 21, 20, 17, 17},
    {"ledRelay8", "GroupBox3", 308, 20, 17, 17},
    {"btnRelay1", "GroupBox3", 12, 43, 35, 35},
    {"btnRelay5", "GroupBox3", 176, 43, 35, 35},
    {"btnRelay8", "GroupBox3", 299, 43, 35, 35},
    {"Label8", "GroupBox3", 17, 89, 28, 13},
    {"cbRelayReset", "GroupBox3", 16, 106, 73, 21},
    {"btnAction", "GroupBox3", 95, 104, 107, 25},
    {"Label7", "tbCOM", 3, 3, 53, 13},
    {"cbCOMList", "tbCOM", 3, 22, 75, 21},
    {"Label9", "tbCOM", 99, 3, 51, 13},
    {"cbRateList", "tbCOM", 99, 22, 75, 21},
    {"btnGetRateCOM", "tbCOM", 192, 20, 75, 25},
    {"btnSetRateCOM", "tbCOM", 283, 20, 75, 25},
    {"Label10", "tbCOM", 3, 51, 85, 13},
    {"mTxBuf", "tbCOM", 3, 70, 449, 107},
    {"btnTxCOM", "tbCOM", 3, 185, 75, 25},
    {"Label11", "tbCOM", 3, 219, 76, 13},
    {"mRxBuf", "tbCOM", 3, 238, 449, 107},
    {"btnRxWithClearCOM", "tbCOM", 3, 353, 118, 25},
    {"btnRxCOM", "tbCOM", 139, 353, 75, 25},
    {"btnClearCOM", "tbCOM", 235, 353, 75, 25},
};

TEST_F(StartupTest, EveryControlHasItsNamePlaceTextAndInitialState) {
  TAppEnv env;
  env.ConfigDir = ConfigDir;
  TfrmMain w(env);

  EXPECT_EQ(w.minimumSize(), QSize(492, 556));
  EXPECT_EQ(w.maximumSize(), QSize(492, 556));
  EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));  // no sizing border
  EXPECT_EQ(w.windowTitle(), "Dovrix v. 4.0");
  EXPECT_EQ(Ui(w).PageControl->geometry(), QRect(0, 0, 492, 556));
  EXPECT_EQ(Ui(w).PageControl->count(), 2);
  EXPECT_EQ(Ui(w).PageControl->tabText(0), "Основная");
  EXPECT_EQ(Ui(w).PageControl->tabText(1), "COM-порты");
  EXPECT_EQ(Ui(w).PageControl->currentWidget(), Ui(w).TabSheet1);
  EXPECT_EQ(w.font().pixelSize(), 11);

  const auto placed = [&](const TPlacement& p) {
    SCOPED_TRACE(p.Name);
    auto* c = w.findChild<QWidget*>(p.Name);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->parentWidget(), nullptr);
    EXPECT_EQ(c->parentWidget()->objectName(), p.Parent);
    if (p.W < 0) {  // sized to its text
      EXPECT_EQ(c->pos(), QPoint(p.X, p.Y));
      return;
    }
    const QRect design(p.X, p.Y, p.W, p.H);
    if (qobject_cast<QLabel*>(c) || qobject_cast<QCheckBox*>(c))
      EXPECT_TRUE(c->geometry().contains(design))
          << c->geometry().x() << "," << c->geometry().width();
    else
      EXPECT_EQ(c->geometry(), design);
  };
  // Every entry of the layout table is placed as it says, and the design's own figures, written
  // out here apart from that table, hold too: a wrong figure in the table fails.
  for (const TPlacement& p : MainLayout()) placed(p);
  for (const TPlacement& p : Designed) placed(p);
  for (const auto& t : Texts) {
    SCOPED_TRACE(t.Name);
    auto* c = w.findChild<QWidget*>(t.Name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(TextOf(c), QString::fromUtf8(t.Text));
  }

  // Initial states.
  for (int i = 0; i < MaxRelays; ++i) {
    EXPECT_TRUE(Ui(w).btnRelay[i]->isHidden());
    EXPECT_TRUE(Ui(w).ledRelay[i]->isHidden());
    EXPECT_FALSE(Ui(w).ledRelay[i]->Status());
    EXPECT_EQ(Ui(w).ledRelay[i]->ColorOn(), 3487231u);
    EXPECT_EQ(Ui(w).ledRelay[i]->ColorOff(), 0xC0C0C0u);
    EXPECT_EQ(Ui(w).btnRelay[i]->font().pixelSize(), 19);
    EXPECT_TRUE(Ui(w).btnRelay[i]->font().bold());
  }
  for (int i = 0; i < MaxInputs; ++i) {
    EXPECT_TRUE(Ui(w).led[i]->isHidden());
    EXPECT_TRUE(Ui(w).lbSens[i]->isHidden());
    EXPECT_EQ(Ui(w).led[i]->ColorOn(), 0x00FF00u);
    EXPECT_EQ(Ui(w).led[i]->ColorOff(), 0xC0C0C0u);
    EXPECT_EQ(Ui(w).lbSens[i]->font().pixelSize(), 13);
  }
  EXPECT_FALSE(Ui(w).lbNoneSens->isHidden());
  EXPECT_EQ(Ui(w).lbNoneSens->font().pixelSize(), 16);
  for (TLEDDisplay* d : {Ui(w).ledTimeoutWDT, Ui(w).ledCntWDT, Ui(w).ledRelayWDT}) {
    EXPECT_EQ(d->Caption(), "");
    EXPECT_EQ(d->Alignment(), taLeftJustify);
    EXPECT_EQ(d->BackColor(), 0u);
    EXPECT_EQ(d->SegOffColor(), 13056u);
    EXPECT_EQ(d->SegOnColor(), 0x00FF00u);
  }
  EXPECT_EQ(Ui(w).cbRelayWDT->count(), 0);
  EXPECT_EQ(Ui(w).cbRelayReset->count(), 0);
  EXPECT_EQ(Ui(w).cbCOMList->count(), 0);
  EXPECT_EQ(Items(Ui(w).cbRateList),
            QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
  EXPECT_EQ(Ui(w).cbRateList->currentIndex(), 0);
  EXPECT_EQ(Ui(w).edtTimeoutWDT->maximum(), 1800);
  EXPECT_EQ(Ui(w).rbModeWDT->Item(0)->text(), "Сброс компьютера");
  EXPECT_EQ(Ui(w).rbModeWDT->Item(1)->text(), "Отключение нагрузки");
  EXPECT_EQ(Ui(w).rbModeWDT->ItemIndex(), 0);

  EXPECT_FALSE(w.KeepingAlive());
  EXPECT_FALSE(Ui(w).tmrResetStop->isActive());
  EXPECT_EQ(Ui(w).tmrResetStop->interval(), 1500);
  EXPECT_EQ(Ui(w).TrayIcon->toolTip(), "Dovrix");
  EXPECT_FALSE(Ui(w).TrayIcon->isVisible());

  // The split button and its menu.
  EXPECT_EQ(Ui(w).btnAction->popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(Ui(w).btnAction->menu(), Ui(w).PopupMenu);
  QStringList menu;
  for (QAction* a : Ui(w).PopupMenu->actions()) menu << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(menu, QStringList({"Переключить", "-", "Включить", "Инвертировать", "Выключить"}));
  for (QToolButton* b : w.findChildren<QToolButton*>()) {
    if (b->parentWidget() == Ui(w).PageControl || b->parentWidget()->inherits("QTabBar")) continue;
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();
  }

  // Before the first activation there is no board and nothing polls.
  ASSERT_TRUE(PumpPosted());  // whatever the window posted itself has run
  EXPECT_EQ(Probe(w).Board, nullptr);
  EXPECT_EQ(Ui(w).lbDeviceName->text(), "- - -");
  EXPECT_TRUE(Ui(w).btnRelay[0]->isHidden());
}

// The Tab key's order, following the focus chain the way QWidget::focusNextChild does.
TEST_F(StartupTest, KeyboardOrderFollowsTheDesign) {
  TAppEnv env;
  env.ConfigDir = ConfigDir;
  TfrmMain w(env);
  auto next = [](QWidget* from) {
    QWidget* n = from->nextInFocusChain();
    while (n != from && (!(n->focusPolicy() & Qt::TabFocus) || n->focusProxy()))
      n = n->nextInFocusChain();
    return n;
  };
  auto expectOrder = [&](const std::vector<QWidget*>& order) {
    for (size_t i = 0; i + 1 < order.size(); ++i)
      EXPECT_EQ(next(order[i]), order[i + 1]) << order[i]->objectName().toStdString() << " → "
                                              << next(order[i])->objectName().toStdString();
  };
  // The mode group is one stop, on its checked item (the first while none is checked).
  for (const int mode : {0, 1, -1}) {
    SCOPED_TRACE(mode);
    Ui(w).rbModeWDT->SetItemIndex(mode);
    expectOrder({Ui(w).cbRelayReset, Ui(w).cbAutoWDT, Ui(w).edtTimeoutWDT, Ui(w).cbRelayWDT,
                 Ui(w).rbModeWDT->Item(std::max(mode, 0)), Ui(w).cbPorts, Ui(w).cbHideOnStartup});
  }
  expectOrder({Ui(w).btnTxCOM, Ui(w).btnRxCOM, Ui(w).cbCOMList, Ui(w).btnClearCOM, Ui(w).cbRateList,
               Ui(w).btnSetRateCOM, Ui(w).btnGetRateCOM, Ui(w).btnRxWithClearCOM, Ui(w).mTxBuf,
               Ui(w).mRxBuf});
}

// Every group box draws its caption on the top line of its frame, as the original's do: the
// line runs through the caption, not under it.
TEST_F(StartupTest, GroupCaptionsSitOnTheirFrameLines) {
  TAppEnv env;
  env.ConfigDir = ConfigDir;
  TfrmMain w(env);
  for (QGroupBox* box :
       {Ui(w).GroupBox1, Ui(w).GroupBox2, Ui(w).GroupBox3, Ui(w).GroupBox4, Ui(w).GroupBox5,
        Ui(w).GroupBox6, static_cast<QGroupBox*>(Ui(w).rbModeWDT)}) {
    SCOPED_TRACE(box->objectName().toStdString());
    const QImage image = box->grab().toImage();
    const QRgb back = box->palette().color(QPalette::Window).rgb();
    // The frame's top line: the first row off the background near the right edge.
    int line = -1;
    for (int y = 0; y < image.height() && line < 0; ++y)
      if (image.pixel(image.width() - 8, y) != back) line = y;
    // The caption: the rows of its dark pixels, within its own columns and line height.
    const QFontMetrics fm(box->font());
    int top = -1, bottom = -1;
    for (int y = 0; y <= fm.height(); ++y)
      for (int x = 0; x < 12 + fm.horizontalAdvance(box->title()); ++x)
        if (qGray(image.pixel(x, y)) < 100) {
          if (top < 0) top = y;
          bottom = y;
        }
    ASSERT_GE(line, 0);
    ASSERT_GE(top, 0);
    EXPECT_LT(top, line);
    EXPECT_GT(bottom, line);
  }
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(StartupTest, FirstRunUsesDefaultsAndWritesAllSixValuesAtExit) {
  StartSim();
  ASSERT_FALSE(fs::exists(ConfigDir / "Dovrix.ini"));
  TfrmMain& w = OpenWindow();
  EXPECT_EQ(Probe(w).SelectedPort, 1);
  EXPECT_FALSE(Ui(w).cbHideOnStartup->isChecked());
  EXPECT_FALSE(Ui(w).cbAutoWDT->isChecked());
  EXPECT_EQ(Ui(w).edtTimeoutWDT->value(), 0);
  EXPECT_EQ(Probe(w).WDTRelay, 0);
  EXPECT_EQ(Ui(w).rbModeWDT->ItemIndex(), 0);
  EXPECT_EQ(Ui(w).cbPorts->currentText(), "COM1");
  EXPECT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));
  EXPECT_FALSE(w.isMinimized());

  CloseWindow();
  const std::map<QString, QString> expected = {
      {"Hardware/COM port", "1"}, {"Options/Hide on startup", "0"},
      {"Options/Auto WDT", "0"},  {"WDT/Timeout", "0"},
      {"WDT/Relay", "0"},         {"WDT/Mode", "0"}};
  EXPECT_EQ(SavedValues(ConfigDir), expected);
}

TEST_F(StartupTest, SavedPortNumberKeepsItsLowByteAndFallsBackToOne) {
  const struct {
    QVariant Stored;
    int Port;
  } cases[] = {{0, 1},   {129, 1}, {200, 1}, {257, 1},  {300, 44}, {128, 128},
               {"7", 7}, {"x", 1}, {"", 1},  {"7x", 1}, {-1, 1}};
  TAppEnv env;
  env.ConfigDir = ConfigDir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored.toString().toStdString());
    fs::remove(ConfigDir / "Dovrix.ini");
    PresetSetting("Hardware/COM port", c.Stored);
    TfrmMain w(env);
    EXPECT_EQ(Probe(w).SelectedPort, c.Port);
  }
}

TEST_F(StartupTest, SavedOptionsAreLoadedAndWrittenBackAsNumbers) {
  PresetSetting("Options/Hide on startup", "1");
  PresetSetting("Options/Auto WDT", "5");  // any number but 0 is true
  PresetSetting("WDT/Timeout", "300");
  PresetSetting("WDT/Relay", "3");
  PresetSetting("WDT/Mode", "1");
  PresetSetting("Hardware/COM port", "12");
  {
    TAppEnv env;
    env.ConfigDir = ConfigDir;
    TfrmMain w(env);
    EXPECT_TRUE(Ui(w).cbHideOnStartup->isChecked());
    EXPECT_TRUE(Ui(w).cbAutoWDT->isChecked());
    EXPECT_EQ(Ui(w).edtTimeoutWDT->value(), 300);
    EXPECT_EQ(Probe(w).WDTRelay, 3);
    EXPECT_EQ(Ui(w).rbModeWDT->ItemIndex(), 1);
    // Automatic control disables the manual watchdog controls from the start.
    EXPECT_FALSE(Ui(w).edtTimeoutWDT->isEnabled());
    EXPECT_FALSE(Ui(w).cbRelayWDT->isEnabled());
    EXPECT_FALSE(w.KeepingAlive());
    // Never activated: no board answered and the relay list stayed empty.
    EXPECT_TRUE(w.close());
  }
  const std::map<QString, QString> expected = {
      {"Hardware/COM port", "12"}, {"Options/Hide on startup", "1"},
      {"Options/Auto WDT", "1"},   {"WDT/Timeout", "300"},
      {"WDT/Relay", "3"},          {"WDT/Mode", "1"}};
  EXPECT_EQ(SavedValues(ConfigDir), expected);
}

// A relay or mode the window would never have saved reads as the default: no relay, first mode.
TEST_F(StartupTest, SavedRelayAndModeOutsideTheirRangesReadAsTheDefaults) {
  const struct {
    QVariant Relay;
    int WDTRelay;
    QVariant Mode;
    int ModeIndex;
  } cases[] = {{1, 1, 0, 0},  {8, 8, 1, 1},   {"3", 3, "1", 1}, {0, 0, 2, 0},
               {9, 0, -1, 0}, {258, 0, 5, 0}, {-1, 0, 257, 0},  {"x", 0, "x", 0}};
  TAppEnv env;
  env.ConfigDir = ConfigDir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Relay.toString().toStdString() + " / " + c.Mode.toString().toStdString());
    fs::remove(ConfigDir / "Dovrix.ini");
    PresetSetting("WDT/Relay", c.Relay);
    PresetSetting("WDT/Mode", c.Mode);
    TfrmMain w(env);
    EXPECT_EQ(Probe(w).WDTRelay, c.WDTRelay);
    EXPECT_EQ(Ui(w).rbModeWDT->ItemIndex(), c.ModeIndex);
  }
}

// A relay the user picks in the list is what is saved; without a choice the loaded one stays.
TEST_F(StartupTest, SavedRelayFollowsTheListChoice) {
  PresetSetting("WDT/Relay", "6");  // beyond a 4-relay board: the list shows no choice
  StartSim();
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).cbRelayWDT->count() == 4; }));
  EXPECT_EQ(Ui(w).cbRelayWDT->currentIndex(), -1);
  CloseWindow();
  EXPECT_EQ(SavedSetting("WDT/Relay").toString(), "6");

  OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).cbRelayWDT->count() == 4; }));
  Ui(*Window).cbRelayWDT->setCurrentIndex(1);
  CloseWindow();
  EXPECT_EQ(SavedSetting("WDT/Relay").toString(), "2");
}

// A settings file that cannot be written is told once, when the window closes; it closes all
// the same.
TEST_F(StartupTest, SettingsThatCannotBeSavedAreReportedOnce) {
  // A folder where the file belongs: no write can replace it, whoever runs the test.
  fs::create_directories(ConfigDir / "Dovrix.ini");
  StartSim();
  TBoxWatcher boxes(50);
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));
  EXPECT_TRUE(boxes.Boxes.empty());
  EXPECT_TRUE(w.close());
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Title, "Dovrix");
  EXPECT_EQ(boxes.Boxes[0].Text, "Не удалось сохранить настройки в " +
                                     QString::fromStdString((ConfigDir / "Dovrix.ini").string()) +
                                     "!");
  EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Probe(w).Board, nullptr);
  CloseWindow();
  ASSERT_TRUE(PumpPosted());  // whatever the window left posted has run
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// First activation

TEST_F(StartupTest, PortNotAvailableIsReportedOnceAndSkipsArmingAndMinimise) {
  PresetSetting("Hardware/COM port", 5);
  PresetSetting("Options/Hide on startup", 1);
  PresetSetting("Options/Auto WDT", 1);
  PresetSetting("WDT/Timeout", 60);
  PresetSetting("WDT/Relay", 2);
  StartSim();  // on COM1; nothing stands behind COM5
  TBoxWatcher boxes(100);
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return !boxes.Boxes.empty() && boxes.OpenNow == 0; }));
  // The failed open is handled, posted work included: a second box or an arming would be out.
  ASSERT_TRUE(PumpPosted());

  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Title, "Dovrix");
  EXPECT_EQ(boxes.Boxes[0].Text,
            "Порт COM5 недоступен!\nУстройство не найдено: плата не подключена. Как только она "
            "появится, окно её покажет.");
  EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Critical);
  EXPECT_FALSE(w.isMinimized());
  EXPECT_FALSE(w.KeepingAlive());
  EXPECT_EQ(Ui(w).cbPorts->currentIndex(), -1);
  // The failed board object stays: every poll fails and the window shows no board.
  ASSERT_NE(Probe(w).Board, nullptr);
  EXPECT_EQ(Ui(w).lbDeviceName->text(), "");
  EXPECT_FALSE(Ui(w).btnAction->isEnabled());
  EXPECT_TRUE(Sim->Requests().empty());

  // A later activation opens nothing more (the session keeps trying COM5 by itself); the user's
  // choice of a working port recovers.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&w, &activate);
  const int com1 = Ui(w).cbPorts->findText("COM1");
  ASSERT_GE(com1, 0);
  Ui(w).cbPorts->setCurrentIndex(com1);
  emit Ui(w).cbPorts->activated(com1);
  EXPECT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));
  EXPECT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(Probe(w).SelectedPort, 1);
  // Choosing a port never arms the watchdog.
  EXPECT_TRUE(Sim->RequestsOf(cmdSetWDTPCReset).empty());
}

TEST_F(StartupTest, GoodOpenArmsAutomaticallyThenMinimisesWithoutATray) {
  PresetSetting("Options/Hide on startup", 1);
  PresetSetting("Options/Auto WDT", 1);
  PresetSetting("WDT/Timeout", 60);
  PresetSetting("WDT/Relay", 2);
  StartSim();
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return w.isMinimized(); }));
  // The arming goes out once the session has drained the line it just opened; the restarts follow.
  EXPECT_TRUE(PumpUntil([&] { return w.KeepingAlive(); }));
  EXPECT_TRUE(PumpUntil([&] { return !Sim->RequestsOf(cmdResetWDT).empty(); }));
  const auto arms = Sim->RequestsOf(cmdSetWDTPCReset);
  ASSERT_EQ(arms.size(), 1u);
  EXPECT_EQ(arms[0].Data, std::vector<uint8_t>({0, 60, 2}));
  // Without a system tray the minimised window stays a taskbar window: never hidden.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    w.showNormal();
    w.showMinimized();
    ASSERT_TRUE(PumpPosted());  // a hiding is posted from the change of state
    EXPECT_FALSE(w.isHidden());
    EXPECT_FALSE(Ui(w).TrayIcon->isVisible());
  }
}

// ---------------------------------------------------------------------------------------------
// Port list and the user's choice of port

TEST_F(StartupTest, PortChoiceReplacesTheBoardAndStopsTheRestarts) {
  StartSim();
  TSimBoard second;
  RegisterPort(12, second.SlavePath());
  TBoxWatcher boxes(100);
  TfrmMain& w = OpenWindow();

  // Each entry names the device it stands for.
  const int com1 = Ui(w).cbPorts->findText("COM1"), com12 = Ui(w).cbPorts->findText("COM12");
  ASSERT_GE(com1, 0);
  ASSERT_GT(com12, com1);
  EXPECT_EQ(Ui(w).cbPorts->itemData(com1, Qt::ToolTipRole).toString().toStdString(),
            Sim->SlavePath());
  EXPECT_EQ(Ui(w).cbPorts->itemData(com12, Qt::ToolTipRole).toString().toStdString(),
            second.SlavePath());
  EXPECT_EQ(Ui(w).cbPorts->currentIndex(), com1);

  // Picking the port already open: the old object must let go of the (exclusive) port first.
  ASSERT_TRUE(PumpUntil([&] { return !Sim->RequestsOf(cmdGetInfo).empty(); }));
  emit Ui(w).cbPorts->activated(com1);
  EXPECT_FALSE(w.KeepingAlive());
  Sim->ClearRequests();
  EXPECT_TRUE(PumpUntil([&] { return !Sim->RequestsOf(cmdGetInfo).empty(); }));
  EXPECT_TRUE(boxes.Boxes.empty());

  Ui(w).cbPorts->setCurrentIndex(com12);
  emit Ui(w).cbPorts->activated(com12);
  EXPECT_EQ(Probe(w).SelectedPort, 12);
  EXPECT_EQ(Ui(w).cbPorts->currentIndex(), com12);
  EXPECT_TRUE(PumpUntil([&] { return !second.RequestsOf(cmdGetInfo).empty(); }));
  Sim->ClearRequests();
  WaitPolls(2, &second);
  EXPECT_TRUE(Sim->Requests().empty());  // the first board is no longer polled
  EXPECT_TRUE(boxes.Boxes.empty());

  CloseWindow();
  EXPECT_EQ(SavedSetting("Hardware/COM port").toString(), "12");
}

TEST_F(StartupTest, PortHeldByAnotherProgramIsReportedAndKeptSelected) {
  StartSim();
  TSimBoard second;
  RegisterPort(7, second.SlavePath());
  TBoxWatcher boxes(100);
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));

  TDovrix holder(7, Probe(w).PortMap());  // another program has COM7 open
  ASSERT_EQ(holder.Error(), errNoError);
  const int com7 = Ui(w).cbPorts->findText("COM7");
  ASSERT_GE(com7, 0);
  Ui(w).cbPorts->setCurrentIndex(com7);
  emit Ui(w).cbPorts->activated(com7);
  EXPECT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text().isEmpty(); }));
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  // The holder is this test, which also owns the pseudo-terminal: no program is named.
  EXPECT_EQ(boxes.Boxes[0].Text, "Порт COM7 недоступен!\nПорт занят другой программой.");
  EXPECT_EQ(Ui(w).cbPorts->currentText(), "COM7");
  EXPECT_EQ(Probe(w).SelectedPort, 7);
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST_F(StartupTest, ClosingSendsNothingAndEndsThePolling) {
  StartSim();
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));
  Sim->ClearRequests();
  EXPECT_TRUE(w.close());
  EXPECT_EQ(Probe(w).Board, nullptr);
  const size_t atClose = Sim->Requests().size();
  ASSERT_TRUE(PumpPosted());  // whatever the window left posted has run
  // The session has let go of the port: another program opens it (exclusively) at once.
  TDovrix next(Sim->SlavePath());
  EXPECT_EQ(next.Error(), errNoError);
  EXPECT_EQ(Sim->Requests().size(), atClose);
  for (const TSimRequest& r : Sim->Requests())
    EXPECT_TRUE(r.Cmd == cmdGetInfo || r.Cmd == cmdGetRelays || r.Cmd == cmdGetInputs)
        << int(r.Cmd);
  EXPECT_TRUE(fs::exists(ConfigDir / "Dovrix.ini"));
}

// ---------------------------------------------------------------------------------------------
// What a user sees: both tabs rendered to images (kept in the build folder, out of the sources),
// with no text cut off and no two controls on top of each other.

TEST_F(StartupTest, RenderedTabsShowEveryTextWhole) {
  TSimConfig cfg;
  cfg.Relays = 8;
  cfg.Inputs = 10;
  cfg.Temps = {25, -25, -128, 100};
  StartSim(cfg);
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));
  WaitPolls(2);

  const QString dir = qEnvironmentVariable("DOVRIX_SCREENSHOT_DIR", QDir::currentPath());
  for (int tab = 0; tab < 2; ++tab) {
    Ui(w).PageControl->setCurrentIndex(tab);
    const QImage image = w.grab().toImage();
    EXPECT_EQ(image.size(), QSize(492, 556));
    const QString file = QStringLiteral("%1/dovrix-tab%2.png").arg(dir).arg(tab + 1);
    EXPECT_TRUE(image.save(file)) << file.toStdString();
    std::cout << "window image: " << file.toStdString() << "\n";
  }

  ExpectTextsWhole(w, WindowContainers(w));
}

}  // namespace
