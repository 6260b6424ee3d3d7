// Dovrix: the control panel for the Dovrix relay board. Answers --help and --version without a
// display (on Windows in the console it was started from, or in a box), refuses to start when no
// display can be opened, then starts the application under the title "Dovrix" in the window's
// language, shows the one main window (settings and ports from the user's config folder) and runs
// until that window closes.
#include <QApplication>
#include <QSysInfo>
#include <QTranslator>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "ConsoleText.h"
#include "Language.h"
#include "MainForm.h"
#include "PortNames.h"
#include "VersionInfo.h"

namespace {

const char Usage[] =
    "Usage: dovrix [--lang ru|en] [Qt options]\n"
    "The control panel for the Dovrix relay board: relays, inputs, temperatures, the board's\n"
    "clock, its watchdog and its serial channels.\n"
    "\n"
    "  --lang ru|en    the window's language (default: Russian under a Russian locale,\n"
    "                  English otherwise)\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Settings and the port folder: $XDG_CONFIG_HOME/Dovrix (~/.config/Dovrix); on Windows\n"
    "the settings are in the registry (HKEY_CURRENT_USER\\Software\\Dovrix) and the ports\n"
    "are the system's own.\n"
    "Without a display: QT_QPA_PLATFORM=offscreen, or dovrixctl for the board alone.\n";

struct TOptions {
  bool Help = false;
  bool Version = false;
  std::optional<TLanguage> Language;
  std::string Error;  // a wrong option of this program's own
};

// This program's own options; everything else is left to Qt (-platform, -style, …).
TOptions ParseOptions(int argc, char* argv[]) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
      o.Help = true;
    } else if (!std::strcmp(arg, "--version") || !std::strcmp(arg, "-V")) {
      o.Version = true;
    } else if (!std::strcmp(arg, "--lang") || !std::strncmp(arg, "--lang=", 7)) {
      const char* value = arg[6] == '=' ? arg + 7 : (i + 1 < argc ? argv[++i] : nullptr);
      o.Language = value ? LanguageNamed(QString::fromLocal8Bit(value)) : std::nullopt;
      if (!o.Language)
        o.Error =
            std::string("--lang takes ru or en") + (value ? std::string(", not ") + value : "");
    }
  }
  return o;
}

// Where the windowing system is X11 or Wayland, Qt aborts when it cannot reach a display. Told
// beforehand from the environment: the platform asked for (-platform or QT_QPA_PLATFORM; none
// means X11 or Wayland) and the display variables those two need.
bool DisplayMissing(int argc, char* argv[]) {
  const QString kernel = QSysInfo::kernelType();
  if (kernel == QLatin1String("winnt") || kernel == QLatin1String("darwin")) return false;
  QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform"))
      platform = QString::fromLocal8Bit(argv[i + 1]);
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (platform.isEmpty()) return !x11 && !wayland;
  // A list of platforms to try in turn, each with its own arguments after a colon.
  for (const QString& entry : platform.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString name = entry.section(QLatin1Char(':'), 0, 0);
    if (name == QLatin1String("xcb")) {
      if (x11) return false;
    } else if (name.startsWith(QLatin1String("wayland"))) {
      if (wayland) return false;
    } else {
      return false;  // offscreen, vnc, eglfs, …: no display variable to check
    }
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const TOptions options = ParseOptions(argc, argv);
  if (!options.Error.empty()) {
    WriteConsoleText("dovrix: " + options.Error + "\n" + Usage, TTextKind::Error);
    return 2;
  }
  if (options.Help) {
    WriteConsoleText(Usage, TTextKind::Info);
    return 0;
  }
  if (options.Version) {
    WriteConsoleText("dovrix " + GetVersionValue("FileVersion") + "\n", TTextKind::Info);
    return 0;
  }
  if (DisplayMissing(argc, argv)) {
    std::fputs(
        "dovrix: cannot open a display (DISPLAY/WAYLAND_DISPLAY not set); use the offscreen "
        "platform with QT_QPA_PLATFORM=offscreen, or dovrixctl\n",
        stderr);
    return 1;
  }

  QApplication app(argc, argv);
  // The title of every message box and of the taskbar entry. The display name follows the
  // application name; setting it as well would make Qt append " — Dovrix" to window titles.
  QApplication::setApplicationName(QStringLiteral("Dovrix"));

  // The texts are Russian in the source: only English needs a translator.
  std::unique_ptr<QTranslator> english;
  if (WindowLanguage(options.Language, QLocale::system()) == TLanguage::English) {
    english = EnglishTranslator();
    if (english)
      QCoreApplication::installTranslator(english.get());
    else
      std::fputs("dovrix: the English translation is missing; the window stays Russian\n", stderr);
  }

  TAppEnv env;
  env.ConfigDir = TPortMap::DefaultConfigDir();
  TfrmMain window(env);
  window.show();
  return app.exec();
}
