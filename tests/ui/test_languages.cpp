// The window's two languages: the English translation compiled into the program against the
// Russian source texts (which stay when no translator is loaded), every text whole in both, one
// font family; the choice of language; and the program dovrix run as a process: help, version
// and a missing display answered without Qt's abort.
#include <QComboBox>
#include <QFontInfo>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTranslator>

#include "Common.h"
#include "Language.h"
#include "RadioGroup.h"
#include "UiFixture.h"
#include "WDTForm.h"

namespace {

// The English translator, installed for the life of this object.
class TEnglish {
 public:
  // Looks the translation up once and installs it only if there is one; on null nothing is
  // installed and texts stay Russian. Qt doesn't take ownership of an installed translator, so
  // this object has to outlive its use. Construct it before the window, so that the window's texts
  // are looked up with it in place.
  TEnglish() : FTranslator(EnglishTranslator()) {
    if (FTranslator) QCoreApplication::installTranslator(FTranslator.get());
  }
  // Takes the translator out before the member that owns it is destroyed. After this, lookups give
  // the Russian source texts again, which the second pass of the layout test depends on.
  ~TEnglish() {
    if (FTranslator) QCoreApplication::removeTranslator(FTranslator.get());
  }
  // Tests assert this first: without it a missing translation would show up as a long run of text
  // mismatches.
  bool Loaded() const { return FTranslator != nullptr; }

 private:
  std::unique_ptr<QTranslator> FTranslator;
};

// One expected control text: Name is the Qt object name the control is found by, the other two are
// UTF-8 literals compared with what the control shows.
struct TText {
  const char* Name;
  const char* Russian;
  const char* English;
};

// Source texts are not unique here: "Считать" is "Read rate" on btnGetRateCOM but "Read" on
// btnRxCOM, so a translation keyed on the Russian text alone can't satisfy both rows. A control
// renamed in the window must be renamed here too, or its lookup fails.
const TText WindowTexts[] = {
    {"GroupBox1", "Настройки", "Settings"},
    {"Label1", "COM-порт:", "COM port:"},
    {"cbHideOnStartup", "Сворачивать при запуске", "Start minimised"},
    {"GroupBox4", "Сторожевой таймер (WDT)", "Watchdog (WDT)"},
    {"Label2", "Период (сек):", "Period (s):"},
    {"Label3", "Тек. значение (сек):", "Current count (s):"},
    {"Label4", "Управляющее реле:", "Control relay:"},
    {"btnSetWDT", "Установить...", "Arm..."},
    {"btnResetWDT", "Сбросить", "Restart"},
    {"cbAutoWDT", "Автоматически управлять WDT", "Control the WDT automatically"},
    {"Label6", "Управляющее реле:", "Control relay:"},
    {"rbModeWDT", "Режим работы", "On timeout"},
    {"GroupBox5", "Дата/время", "Date/time"},
    {"btnSyncDateTime", "Синхронизировать с ПК", "Sync with the PC"},
    {"GroupBox6", "Температура", "Temperature"},
    {"GroupBox2", "Входы", "Inputs"},
    {"GroupBox3", "Реле", "Relays"},
    {"Label8", "Реле:", "Relay:"},
    {"btnAction", "Выключить все", "Switch all off"},
    {"Label9", "Скорость:", "Baud rate:"},
    {"btnGetRateCOM", "Считать", "Read rate"},
    {"btnSetRateCOM", "Изменить", "Set rate"},
    {"Label10", "Буфер отправки:", "Send buffer:"},
    {"btnTxCOM", "Отправить", "Send"},
    {"Label11", "Буфер приёма:", "Receive buffer:"},
    {"btnRxWithClearCOM", "Считать и очистить", "Read and clear"},
    {"btnRxCOM", "Считать", "Read"},
    {"btnClearCOM", "Очистить", "Clear"},
};

// Every text a user can see in the window: controls, list entries, tabs, menu, caption.
QStringList AllTexts(const TfrmMain& w) {
  // The caption, tray hint, tab titles and menu entries are gathered separately from the walk over
  // the child widgets. Combo boxes add their whole list, so an untranslated entry that is not
  // selected is found too.
  QStringList texts = {w.windowTitle(), Ui(w).TrayIcon->toolTip()};
  for (const QWidget* c : w.findChildren<QWidget*>()) {
    texts << TextOf(c);
    if (auto* list = qobject_cast<const QComboBox*>(c)) texts << Items(list);
  }
  for (int i = 0; i < Ui(w).PageControl->count(); ++i) texts << Ui(w).PageControl->tabText(i);
  for (const QAction* a : Ui(w).PopupMenu->actions()) texts << a->text();
  return texts;
}

// True as soon as one character lies in U+0400 to U+04FF, the Unicode Cyrillic block. Digits,
// Latin letters and an empty string give false.
bool HasCyrillic(const QString& s) {
  return std::any_of(s.begin(), s.end(),
                     [](QChar c) { return c.unicode() >= 0x400 && c.unicode() <= 0x4FF; });
}

using Languages = UiTest;

// Runs the same checks twice, with the translator and then without, opening and closing a window
// in each pass so that its texts are built under that pass's language.
TEST_F(Languages, EnglishTranslationCoversTheWindowAndFitsItsLayout) {
  TSimConfig cfg;
  cfg.Relays = 8;
  cfg.Inputs = 10;
  StartSim(cfg);
  for (const bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "Russian, no translator");
    // Declared inside the loop and ahead of the window, so the translator stays installed until
    // the pass has closed its window and is gone before the Russian pass begins.
    std::optional<TEnglish> translation;
    if (english) {
      translation.emplace();
      ASSERT_TRUE(translation->Loaded());
    }
    auto text = [english](const char* russian, const char* inEnglish) {
      return QString::fromUtf8(english ? inEnglish : russian);
    };
    TfrmMain& w = OpenWindow();
    // The name alone is not enough: the relay list has to be filled as well. Nine entries are
    // "<all>" plus the eight relays configured above, which makes index 8 "Relay #8" below.
    ASSERT_TRUE(PumpUntil([&] {
      return Ui(w).lbDeviceName->text() == "Dovrix-SIM" && Ui(w).cbRelayReset->count() == 9;
    }));

    for (const TText& t : WindowTexts) {
      SCOPED_TRACE(t.Name);
      const QWidget* c = w.findChild<QWidget*>(t.Name);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(TextOf(c), text(t.Russian, t.English));
    }
    EXPECT_EQ(w.windowTitle(), "Dovrix v. 4.0");
    EXPECT_EQ(Ui(w).TrayIcon->toolTip(), "Dovrix");
    EXPECT_EQ(Ui(w).PageControl->tabText(0), text("Основная", "Main"));
    EXPECT_EQ(Ui(w).PageControl->tabText(1), text("COM-порты", "COM ports"));
    EXPECT_EQ(Ui(w).rbModeWDT->Item(0)->text(), text("Сброс компьютера", "Reset the computer"));
    EXPECT_EQ(Ui(w).rbModeWDT->Item(1)->text(), text("Отключение нагрузки", "Cut the load"));
    EXPECT_EQ(Ui(w).cbRelayReset->itemText(0), text("<все>", "<all>"));
    EXPECT_EQ(Ui(w).cbRelayReset->itemText(8), text("Реле №8", "Relay #8"));
    EXPECT_EQ(Ui(w).cbRelayWDT->itemText(0), text("Реле №1", "Relay #1"));
    QStringList menu;
    // A separator has no text to compare, so it is written as "-"; this pins its place in the menu
    // as well as the entries.
    for (QAction* a : Ui(w).PopupMenu->actions()) menu << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(menu,
              english
                  ? QStringList({"Pulse (1.5 s)", "-", "Switch on", "Invert", "Switch off"})
                  : QStringList({"Переключить", "-", "Включить", "Инвертировать", "Выключить"}));
    // The template is compared before any number is put in, so the translation has to keep the %d.
    EXPECT_EQ(LoadStr(Res::PortNotAvailable),
              text("Порт COM%d недоступен!", "Port COM%d is not available!"));
    EXPECT_EQ(LoadStr(Res::CommandError),
              text("Ошибка исполнения команды!", "The board did not carry out the command!"));
    // Catches texts that no table row names. It makes sense only in the English pass, since the
    // Russian one is Cyrillic by design.
    if (english) {
      for (const QString& s : AllTexts(w)) EXPECT_FALSE(HasCyrillic(s)) << s.toStdString();
    }

    // Checked in each pass because the same control holds texts of different length in the two
    // languages.
    ExpectTextsWhole(w, WindowContainers(w));
    // One family for every text but the relay buttons' own; the menu in the window's size too.
    const QFontInfo windowFont(w.font());
    for (const QWidget* c : w.findChildren<QWidget*>()) {
      if (c->objectName().startsWith("btnRelay")) continue;
      EXPECT_EQ(QFontInfo(c->font()).family(), windowFont.family())
          << c->objectName().toStdString();
    }
    EXPECT_EQ(QFontInfo(Ui(w).PopupMenu->font()).family(), windowFont.family());
    EXPECT_EQ(QFontInfo(Ui(w).PopupMenu->font()).pixelSize(), windowFont.pixelSize());

    {
      // The block ends the dialog before its parent window is closed. A Qt parent deletes its
      // children, so a child on the stack must be destroyed first.
      TfrmWDT d(&w);
      d.show();  // laid out as the user sees it
      EXPECT_EQ(d.windowTitle(), text("Сторожевой таймер (WDT)", "Watchdog (WDT)"));
      EXPECT_EQ(d.Label1->text(), text("Период (сек):", "Period (s):"));
      EXPECT_EQ(d.Label2->text(), text("Управляющее реле:", "Control relay:"));
      EXPECT_EQ(d.rbMode->title(), text("Режим работы", "On timeout"));
      EXPECT_EQ(d.rbMode->Item(0)->text(), text("Сброс компьютера", "Reset the computer"));
      EXPECT_EQ(d.rbMode->Item(1)->text(), text("Отключение нагрузки", "Cut the load"));
      EXPECT_EQ(d.cbRelayWDT->itemText(0), text("Реле №1", "Relay #1"));
      EXPECT_EQ(d.btnOK->text(), "OK");
      EXPECT_EQ(d.btnClose->text(), text("Отмена", "Cancel"));
      // The same size is expected in both languages: a longer translation has to fit the dialog,
      // not stretch it.
      EXPECT_EQ(d.size(), QSize(208, 162));
      ExpectTextsWhole(d, {&d, d.rbMode});
    }
    CloseWindow();
  }
}

// The question asked on leaving a watchdog the window keeps armed, and the word that a disarming
// was not confirmed.
TEST_F(Languages, LeavingAnArmedWatchdogIsAskedInEnglish) {
  TEnglish english;
  ASSERT_TRUE(english.Loaded());
  // These settings must be in place before the window opens. They make it arm the board on COM1
  // for 60 s, the figures the question quotes below.
  PresetSetting("Options/Auto WDT", 1);
  PresetSetting("WDT/Timeout", 60);
  PresetSetting("WDT/Relay", 2);
  StartSim();
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return w.KeepingAlive(); }));
  // The watcher must exist before the click: the click returns only once the question is answered,
  // and the watcher is what presses "Leave armed".
  TBoxWatcher boxes(0, "Leave armed");
  Ui(w).cbAutoWDT->click();
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(
      boxes.Boxes[0].Text,
      "The watchdog of the board on COM1 is armed with a period of 60 s and will no longer be "
      "restarted. Disarm it?");
  EXPECT_EQ(boxes.Boxes[0].Buttons, QStringList({"Disarm", "Leave armed"}));
  EXPECT_FALSE(w.KeepingAlive());
  // Looked up directly, as no disarming is attempted here. A context or source text differing from
  // the program's by one character would give the Russian text back; %1 stays because no port is
  // filled in.
  EXPECT_EQ(QCoreApplication::translate("TfrmMain",
                                        "Плата на COM%1 не подтвердила, что её сторожевой таймер "
                                        "отключён: он может сработать."),
            "The board on COM%1 did not confirm that its watchdog is disarmed: it may still act.");
}

// The question on ticking automatic control over a board that counts down unfed, and the word that
// it does, in English and whole with the widest count there is.
TEST_F(Languages, AnUnfedWatchdogIsAskedAboutAndToldInEnglish) {
  TEnglish english;
  ASSERT_TRUE(english.Loaded());
  StartSim();
  // Armed before the window opens, with no automatic control preset, so nothing restarts the
  // count. 1800 gives the four-digit figure that the layout check at the end needs.
  Sim->SetWDT(true, 1800, 1800, 2);
  TfrmMain& w = OpenWindow();
  // The question on ticking the box depends on the window having already found the watchdog unfed,
  // so the click waits for that.
  ASSERT_TRUE(PumpUntil([&] { return Probe(w).Board->Unfed(); }));
  TBoxWatcher boxes(0, "Leave it");
  Ui(w).cbAutoWDT->click();
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  // The seconds left keep falling, so they are matched as any digits, while the anchors hold the
  // rest of the text exact.
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral("^The watchdog of the board on COM1 is armed with a period of "
                                 "1800 s \\(\\d+ s left\\) and nothing restarts it\\. Keep it "
                                 "fed from now on\\?$"))
                  .match(boxes.Boxes[0].Text)
                  .hasMatch())
      << boxes.Boxes[0].Text.toStdString();
  EXPECT_EQ(boxes.Boxes[0].Buttons, QStringList({"Keep fed", "Leave it"}));
  // The expected count is read afresh at each try, so a count that moves on between polls only
  // delays the match.
  ASSERT_TRUE(PumpUntil([&] {
    return Ui(w).lbWDTUnfed->isVisible() &&
           Ui(w).lbWDTUnfed->text() ==
               QStringLiteral("The board counts down unfed: it acts in %1 s")
                   .arg(Probe(w).Board->Last().Info.WDT.Cnt);
  }));
  EXPECT_FALSE(HasCyrillic(Ui(w).lbWDTUnfed->toolTip()))
      << Ui(w).lbWDTUnfed->toolTip().toStdString();
  // Done last, when the unfed notice is visible and takes its share of the layout.
  ExpectTextsWhole(w, WindowContainers(w));
}
TEST(LanguageChoice, AnOptionWinsElseRussianOnlyUnderARussianLocale) {
  using L = TLanguage;
  // The locale's language decides, not its territory: ru_UA gives Russian, uk_UA English. The last
  // two rows show a chosen language overriding the locale in both directions.
  const struct {
    std::optional<L> Chosen;
    const char* Locale;
    L Language;
  } cases[] = {
      {std::nullopt, "ru_RU", L::Russian}, {std::nullopt, "ru_UA", L::Russian},
      {std::nullopt, "en_US", L::English}, {std::nullopt, "de_DE", L::English},
      {std::nullopt, "uk_UA", L::English}, {std::nullopt, "C", L::English},
      {L::English, "ru_RU", L::English},   {L::Russian, "en_GB", L::Russian},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Locale);
    EXPECT_EQ(WindowLanguage(c.Chosen, QLocale(QString::fromLatin1(c.Locale))), c.Language);
  }
  // Names match in either case but only whole: "en_US" and "russian" name no language, and neither
  // does an empty string.
  EXPECT_EQ(LanguageNamed("ru"), L::Russian);
  EXPECT_EQ(LanguageNamed("EN"), L::English);
  for (const char* wrong : {"", "de", "russian", "en_US"})
    EXPECT_EQ(LanguageNamed(wrong), std::nullopt) << wrong;
}

// ---------------------------------------------------------------------------------------------
// The program as a process

struct TDovrixRun {
  // -1 stands for a run that did not end normally. No case expects it, so a crash cannot pass for
  // an exit code.
  int Exit = -1;
  QString Out, Err;
};

// The environment of a session without a display: no DISPLAY, no WAYLAND_DISPLAY, no platform.
QProcessEnvironment NoDisplay(const QString& configHome) {
  // Starts from the real environment so that the program still finds its libraries. The
  // configuration directory is replaced to keep the user's own settings out of the run.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  env.insert("XDG_CONFIG_HOME", configHome);
  return env;
}

TDovrixRun RunDovrix(const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(DOVRIX_PATH), args);
  TDovrixRun r;
  // Also false when the program could not be started. The failure is recorded without leaving the
  // function, which has to return a value, and Exit stays -1.
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << "dovrix " << args.join(' ').toStdString() << " did not end";
    return r;
  }
  // After a crash exitCode() means nothing, so it is read only for a normal exit.
  r.Exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = QString::fromUtf8(p.readAllStandardOutput());
  r.Err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

TEST(DovrixProgram, AnswersWithoutADisplayAndNeverAborts) {
  QTemporaryDir home;
  const QString noDisplay =
      "dovrix: cannot open a display (DISPLAY/WAYLAND_DISPLAY not set); use the offscreen "
      "platform with QT_QPA_PLATFORM=offscreen, or dovrixctl\n";
  // Exit codes: 0 for help and version, 1 for no display, 2 for a wrong --lang. "-platform xcb"
  // belongs with the second group, as that platform needs a display too.
  const struct {
    QStringList Args;
    int Exit;
    QString OutStart;  // stdout begins with it ("" : stdout is empty)
    QString Err;       // stderr begins with it
  } cases[] = {
      {{"--help"}, 0, "Usage: dovrix [--lang ru|en]", ""},
      {{"-h"}, 0, "Usage: dovrix [--lang ru|en]", ""},
      {{"--version"}, 0, "dovrix 4.0.0.0\n", ""},
      {{"-V"}, 0, "dovrix 4.0.0.0\n", ""},
      {{"--lang", "en", "--version"}, 0, "dovrix 4.0.0.0\n", ""},
      {{}, 1, "", noDisplay},
      {{"--lang", "ru"}, 1, "", noDisplay},
      {{"--lang=en"}, 1, "", noDisplay},
      {{"-platform", "xcb"}, 1, "", noDisplay},
      {{"--lang", "de"}, 2, "", "dovrix: --lang takes ru or en, not de\nUsage: dovrix"},
      {{"--lang"}, 2, "", "dovrix: --lang takes ru or en\nUsage: dovrix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TDovrixRun r = RunDovrix(c.Args, NoDisplay(home.path()));
    EXPECT_EQ(r.Exit, c.Exit) << r.Err.toStdString();
    // Every string starts with the empty string, so an empty expectation needs a test for
    // equality; startsWith would accept any output.
    if (c.OutStart.isEmpty())
      EXPECT_EQ(r.Out, "");
    else
      EXPECT_TRUE(r.Out.startsWith(c.OutStart)) << r.Out.toStdString();
    if (c.Err.isEmpty())
      EXPECT_EQ(r.Err, "");
    else
      EXPECT_TRUE(r.Err.startsWith(c.Err)) << r.Err.toStdString();
    if (c.Err == noDisplay) {
      EXPECT_EQ(r.Err, noDisplay);  // one line, nothing of Qt's after it
    }
  }
  const TDovrixRun help = RunDovrix({"--help"}, NoDisplay(home.path()));
  for (const char* option : {"--lang ru|en", "-h, --help", "-V, --version"})
    EXPECT_TRUE(help.Out.contains(option)) << option;
}

// The offscreen platform needs no display: the window starts (and runs until it is ended).
TEST(DovrixProgram, OffscreenPlatformStartsTheWindow) {
  QTemporaryDir home;
  // The platform can be chosen in two ways: through the variable, or on the command line with the
  // variable absent.
  const struct {
    QStringList Args;
    bool Variable;
  } cases[] = {{{}, true}, {{"-platform", "offscreen", "--lang", "en"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    QProcessEnvironment env = NoDisplay(home.path());
    if (c.Variable) env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(DOVRIX_PATH), c.Args);
    ASSERT_TRUE(p.waitForStarted());
    // Here a timeout is the success: the program must still be running after 1.5 s. If it ended
    // early, its error output is shown.
    EXPECT_FALSE(p.waitForFinished(1500)) << p.readAllStandardError().toStdString();
    // Ends the window before the next case starts and before the temporary configuration directory
    // is removed.
    p.kill();
    p.waitForFinished();
  }
}

}  // namespace
