// The installer of the Windows build (installer/dovrix-setup-<version>.exe) under Wine, silent
// throughout, in a prefix with the simulated board as COM7: installed with the start at log-on
// (the installing user's), the installed dovrixctl.exe reads the board, the Start-menu entry and
// the "Programs and Features" entry are there; installed again with the keeper service instead,
// which arms the board from the settings file in %ProgramData%; once more with both (for every
// user), the running service replaced; again without options, keeping what is installed; refused
// a downgrade, a folder outside Program Files and any change while the window runs (the
// uninstaller too), each with its exit code; installed into another folder within Program Files,
// which takes the earlier installation and its service away; uninstalled: the service is removed
// (the board disarmed), the programs, the entries and the uninstall key are gone, the user's
// settings stay. A first installation puts the keeper's Windows settings template in place and
// speaks the system's language if it is Russian, else English.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "SimBoard.h"
#include "wine/VirtualDisplay.h"
#include "wine/WinePrefix.h"

namespace fs = std::filesystem;

namespace {

constexpr int BoardCom = 7;
constexpr int Period = 30;
constexpr int Relay = 2;

const fs::path Installer = fs::path(DOVRIX_WINDOWS_DIR) / "installer" / DOVRIX_SETUP_NAME;

const std::string UninstallKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Dovrix";
const std::string RunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string AllUsersRunKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string InstallerKey = "HKLM\\Software\\Dovrix";
const std::string ServiceKey = "HKLM\\System\\CurrentControlSet\\Services\\dovrixd";
const std::string SettingsKey = "HKCU\\Software\\Dovrix\\Options";
const std::string InstallDir = "C:\\Program Files\\Dovrix";
const std::string OtherDir = "C:\\Program Files\\Dovrix Tools";
const std::string OutsideDir = "C:\\Tools\\Dovrix";

fs::path DriveC() {
  return fs::path(::getenv("WINEPREFIX")) / "drive_c";
}
fs::path Installed() {
  return DriveC() / "Program Files" / "Dovrix";
}
fs::path OtherInstalled() {
  return DriveC() / "Program Files" / "Dovrix Tools";
}
fs::path DataDir() {
  return DriveC() / "ProgramData" / "Dovrix";
}
fs::path StartMenuEntry() {
  return DriveC() / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
         "Dovrix.lnk";
}

// `reg query` of a key, or of one value in it; its output, empty when the key or value is missing.
std::string RegQuery(const std::string& key, const std::string& value = "") {
  std::vector<std::string> args{"reg", "query", key};
  if (!value.empty()) args.insert(args.end(), {"/v", value});
  const TRun r = Wine(args);
  return r.Exit == 0 ? r.Out : "";
}

// The installer run with a folder of its own: /D= takes the rest of the command line as it stands,
// spaces and all, unquoted, which a batch file gives it (Wine quotes an argument with spaces).
TRun InstallInto(const std::string& folder, const std::string& options) {
  const fs::path batch = DriveC() / "dovrix-install.bat";
  std::string program = "Z:" + Installer.string();
  std::replace(program.begin(), program.end(), '/', '\\');
  std::ofstream(batch) << program << " " << options << " /D=" << folder
                       << "\r\nexit /b %errorlevel%\r\n";
  return Wine({"cmd", "/c", "C:\\dovrix-install.bat"});
}

// The uninstaller of the installation in folder, run in place and waited for (`_?=folder`, last
// and unquoted, as a batch file gives it): its exit code is the uninstallation's. It leaves
// itself and the folder behind.
TRun UninstallInPlace(const std::string& folder) {
  const fs::path batch = DriveC() / "dovrix-uninstall.bat";
  std::ofstream(batch) << "\"" << folder << "\\uninstall.exe\" /S _?=" << folder
                       << "\r\nexit /b %errorlevel%\r\n";
  return Wine({"cmd", "/c", "C:\\dovrix-uninstall.bat"});
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a program's files are: their contents, to tell that nothing was changed.
std::string Contents(const fs::path& folder) {
  std::string all;
  for (const char* f : {"dovrix.exe", "dovrixctl.exe", "dovrixd.exe", "uninstall.exe"})
    all += ReadFile(folder / f);
  return all;
}

// The window run from the installation, for as long as this lives. The prefix's desktop was
// started on the fixture's X server, where the window appears.
class TRunningWindow {
 public:
  explicit TRunningWindow(const std::string& folder)
      : Window(WINE_PATH, std::vector<std::string>{folder + "\\dovrix.exe"}) {
    // Up once its main window is there.
    Up = WaitUntil(
             [&] {
               return !TChildProcess(XDOTOOL_PATH, {"search", "--name", "^Dovrix v\\. "})
                           .Finish()
                           .Out.empty() ||
                      !Window.Running();
             },
             60s) &&
         Window.Running();
  }
  ~TRunningWindow() {
    Quiet(WINE_PATH, {"taskkill", "/f", "/im", "dovrix.exe"});
    Window.Finish();
  }
  bool Up = false;

 private:
  TChildProcess Window;
};

class WineInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Installer))
      GTEST_SKIP() << "no installer " << Installer
                   << ": scripts/build-windows.sh makes it when Qt for Windows is in its cache "
                      "(scripts/qt-windows.sh) and makensis (Debian's nsis) is installed"
                   << (MAKENSIS_FOUND ? "" : "; makensis is not installed here");
    // A virtual X server for the window run from the installation: the prefix's desktop is made
    // on it when the prefix starts.
    X = StartVirtualDisplay();
    ASSERT_TRUE(X);
    Prefix.Start({{BoardCom, Board.SlavePath()}});
    // No desktop entries of the host for the Start-menu entry made in the prefix.
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
  }

  std::unique_ptr<TChildProcess> X;
  TSimBoard Board;
  TWinePrefix Prefix;
};

TEST_F(WineInstaller, InstallsSilentlyWithItsPartsAndUninstallsKeepingTheSettings) {
  const auto start = std::chrono::steady_clock::now();
  // The user's settings from before: the window's in the registry, the keeper's in its file.
  ASSERT_EQ(Quiet(WINE_PATH, {"reg", "add", SettingsKey, "/v", "Hide on startup", "/t", "REG_SZ",
                              "/d", "1", "/f"}),
            0);
  // A settings folder made before the installation, every user may write to: the installer gives
  // it its rights (under Wine, which keeps no access lists, what is left of them is the mode).
  fs::create_directories(DataDir());
  fs::permissions(DataDir(), fs::perms::others_write, fs::perm_options::add);
  const std::string conf = "port = " + std::to_string(BoardCom) +
                           "\nperiod = " + std::to_string(Period) +
                           "\nrelay = " + std::to_string(Relay) + "\n";
  std::ofstream(DataDir() / "dovrixd.conf") << conf;

  {
    SCOPED_TRACE("installed with the start at log-on, without the service");
    TRun r = Wine({Installer.string(), "/S", "/LOGON=1"});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    for (const char* program :
         {"dovrix.exe", "dovrixctl.exe", "dovrixd.exe", "uninstall.exe", "dovrixd-windows.conf"})
      EXPECT_TRUE(fs::exists(Installed() / program)) << program;
    EXPECT_EQ(ReadFile(DataDir() / "dovrixd.conf"), conf) << "the template replaced the settings";

    // On a starved machine the simulated board, a thread of this test, may answer too late for
    // one request; the program is then asked again, within a bound.
    EXPECT_TRUE(WaitUntil(
        [&] {
          r = Wine({InstallDir + "\\dovrixctl.exe", "--port", std::to_string(BoardCom), "info"});
          return r.Exit == 0;
        },
        60s))
        << r.Err;
    EXPECT_NE(r.Out.find("Name:         Dovrix-SIM\n"), std::string::npos) << r.Out;

    EXPECT_TRUE(fs::exists(StartMenuEntry()));
    const std::string entry = RegQuery(UninstallKey);
    EXPECT_NE(entry.find("DisplayName    REG_SZ    Dovrix\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("DisplayVersion    REG_SZ    " DOVRIX_VERSION "\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("UninstallString    REG_SZ    \"" + InstallDir + "\\uninstall.exe\"\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(RegQuery(RunKey, "Dovrix").find("\"" + InstallDir + "\\dovrix.exe\""),
              std::string::npos);
    EXPECT_EQ(RegQuery(ServiceKey), "");
    EXPECT_FALSE(Board.WDT().Armed);
    EXPECT_EQ(fs::status(DataDir()).permissions() & fs::perms::others_write, fs::perms::none);
  }
  {
    SCOPED_TRACE("installed again with the keeper service, without the start at log-on");
    const TRun r = Wine({Installer.string(), "/S", "/SERVICE=1", "/LOGON=0"});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err << ReadFile(DataDir() / "dovrixd.log");
    EXPECT_NE(RegQuery(ServiceKey, "ImagePath").find(InstallDir + "\\dovrixd.exe"),
              std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return Board.WDT().Armed && Board.WDT().Restarts >= 3; }, 30s))
        << ReadFile(DataDir() / "dovrixd.log");
    EXPECT_EQ(Board.WDT().Period, Period);
    EXPECT_EQ(Board.WDT().Relay, Relay);
    EXPECT_EQ(RegQuery(RunKey, "Dovrix"), "");
  }
  {
    SCOPED_TRACE("installed once more with both, for every user: the running service is replaced");
    const TRun r = Wine({Installer.string(), "/S", "/SERVICE=1", "/LOGON=all"});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err << ReadFile(DataDir() / "dovrixd.log");
    const int restarts = Board.WDT().Restarts;
    EXPECT_TRUE(WaitUntil([&] { return Board.WDT().Restarts >= restarts + 3; }, 30s))
        << ReadFile(DataDir() / "dovrixd.log");
    EXPECT_TRUE(Board.WDT().Armed);
    EXPECT_NE(RegQuery(AllUsersRunKey, "Dovrix"), "");
    EXPECT_EQ(RegQuery(RunKey, "Dovrix"), "");
  }
  {
    SCOPED_TRACE("installed again without options: the parts installed stay");
    const TRun r = Wine({Installer.string(), "/S"});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err << ReadFile(DataDir() / "dovrixd.log");
    EXPECT_NE(RegQuery(ServiceKey, "ImagePath").find(InstallDir + "\\dovrixd.exe"),
              std::string::npos);
    const int restarts = Board.WDT().Restarts;
    EXPECT_TRUE(WaitUntil([&] { return Board.WDT().Restarts >= restarts + 3; }, 30s))
        << ReadFile(DataDir() / "dovrixd.log");
    EXPECT_NE(RegQuery(AllUsersRunKey, "Dovrix"), "");
  }
  {
    SCOPED_TRACE("refused a downgrade unless allowed");
    const std::string before = Contents(Installed());
    ASSERT_EQ(Quiet(WINE_PATH,
                    {"reg", "add", UninstallKey, "/v", "DisplayVersion", "/d", "99.0.0.0", "/f"}),
              0);
    TRun r = Wine({Installer.string(), "/S"});
    EXPECT_EQ(r.Exit, 5) << r.Out << r.Err;
    EXPECT_EQ(Contents(Installed()), before);
    EXPECT_NE(RegQuery(UninstallKey, "DisplayVersion").find("99.0.0.0"), std::string::npos);
    r = Wine({Installer.string(), "/S", "/ALLOWDOWNGRADE=1"});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_NE(RegQuery(UninstallKey, "DisplayVersion").find(DOVRIX_VERSION "\n"),
              std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return Board.WDT().Armed; }, 30s));
  }
  {
    SCOPED_TRACE("refused while the window runs, the uninstaller too");
    // Shown, so that the X server has it (a window hidden in the tray has no X window).
    ASSERT_EQ(Quiet(WINE_PATH, {"reg", "add", SettingsKey, "/v", "Hide on startup", "/t", "REG_SZ",
                                "/d", "0", "/f"}),
              0);
    const TRunningWindow window(InstallDir);
    ASSERT_TRUE(window.Up) << "the window did not start";
    const std::string before = Contents(Installed());
    const int restarts = Board.WDT().Restarts;
    TRun r = Wine({Installer.string(), "/S"});
    EXPECT_EQ(r.Exit, 3) << r.Out << r.Err;
    r = UninstallInPlace(InstallDir);
    EXPECT_EQ(r.Exit, 3) << r.Out << r.Err;
    EXPECT_EQ(Contents(Installed()), before);
    EXPECT_NE(RegQuery(UninstallKey), "");
    // The service was never stopped.
    EXPECT_TRUE(WaitUntil([&] { return Board.WDT().Restarts >= restarts + 3; }, 30s));
    EXPECT_TRUE(Board.WDT().Armed);
    Quiet(WINE_PATH,
          {"reg", "add", SettingsKey, "/v", "Hide on startup", "/t", "REG_SZ", "/d", "1", "/f"});
  }
  {
    SCOPED_TRACE("refused a folder outside Program Files, leaving the installation as it is");
    const TRun r = Wine({Installer.string(), "/S", "/SERVICE=1", "/D=" + OutsideDir});
    EXPECT_EQ(r.Exit, 4) << r.Out << r.Err;
    EXPECT_FALSE(fs::exists(DriveC() / "Tools"));
    EXPECT_NE(RegQuery(UninstallKey, "InstallLocation").find(InstallDir + "\n"), std::string::npos);
    EXPECT_TRUE(Board.WDT().Armed);
  }
  {
    SCOPED_TRACE("installed into another folder: the earlier installation and its service go");
    const TRun r = InstallInto(OtherDir, "/S /SERVICE=1");
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err << ReadFile(DataDir() / "dovrixd.log");
    EXPECT_FALSE(fs::exists(Installed())) << "the earlier folder stays";
    EXPECT_TRUE(fs::exists(OtherInstalled() / "dovrixd.exe"));
    EXPECT_NE(RegQuery(ServiceKey, "ImagePath").find(OtherDir + "\\dovrixd.exe"), std::string::npos)
        << RegQuery(ServiceKey, "ImagePath");
    EXPECT_NE(RegQuery(UninstallKey, "InstallLocation").find(OtherDir + "\n"), std::string::npos);
    EXPECT_NE(RegQuery(AllUsersRunKey, "Dovrix").find(OtherDir + "\\dovrix.exe"), std::string::npos)
        << "the start at log-on is not the new folder's";
    const int restarts = Board.WDT().Restarts;
    EXPECT_TRUE(
        WaitUntil([&] { return Board.WDT().Armed && Board.WDT().Restarts >= restarts + 3; }, 30s))
        << ReadFile(DataDir() / "dovrixd.log");
  }
  {
    SCOPED_TRACE("uninstalled");
    // The uninstaller runs from a copy of itself in a temporary folder and returns at once: what
    // it does is waited for. It stops the service first, which disarms the board; under Wine on a
    // busy machine that alone has taken over a minute.
    const TRun r = Wine({OtherDir + "\\uninstall.exe", "/S"});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_TRUE(WaitUntil([] { return !fs::exists(OtherInstalled()); }, 180s))
        << (fs::exists(OtherInstalled()) ? "the folder stays" : "");
    EXPECT_TRUE(WaitUntil([] { return RegQuery(UninstallKey).empty(); }, 60s));
    EXPECT_EQ(RegQuery(ServiceKey), "");
    EXPECT_FALSE(Board.WDT().Armed) << "the service's stop disarms the watchdog";
    EXPECT_FALSE(fs::exists(StartMenuEntry()));
    EXPECT_EQ(RegQuery(RunKey, "Dovrix"), "");
    EXPECT_EQ(RegQuery(AllUsersRunKey, "Dovrix"), "");
    EXPECT_EQ(RegQuery(InstallerKey), "");
    // The settings stay.
    EXPECT_NE(RegQuery(SettingsKey, "Hide on startup").find("REG_SZ    1\n"), std::string::npos);
    EXPECT_EQ(ReadFile(DataDir() / "dovrixd.conf"), conf);
  }
  std::printf(
      "installer %s: %.1f MB; nine runs of the installer, the refused uninstall and the uninstall "
      "under Wine: %.1f s\n",
      DOVRIX_SETUP_NAME, static_cast<double>(fs::file_size(Installer)) / 1e6,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// A first installation without a settings file: the template becomes it. The installer speaks
// Russian on a Russian system and English on any other (the language it took is kept for the
// uninstaller).
TEST_F(WineInstaller, PutsTheTemplateInPlaceAndSpeaksTheSystemsLanguage) {
  struct TSystem {
    const char* Lang;
    const char* Language;  // the installer's, as a language id
  };
  for (const TSystem& system : {TSystem{"de_DE.UTF-8", "0x409"}, TSystem{"ru_RU.UTF-8", "0x419"},
                                TSystem{"en_GB.UTF-8", "0x409"}}) {
    SCOPED_TRACE(system.Lang);
    const TRun r = Wine({Installer.string(), "/S"},
                        {std::string("LANG=") + system.Lang, std::string("LC_ALL=") + system.Lang});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    const std::string language = RegQuery(InstallerKey, "Installer Language");
    EXPECT_NE(language.find(std::to_string(std::stoi(system.Language, nullptr, 16)) + "\n"),
              std::string::npos)
        << language;
    EXPECT_EQ(ReadFile(DataDir() / "dovrixd.conf"), ReadFile(Installed() / "dovrixd-windows.conf"));
    const TRun u = UninstallInPlace(InstallDir);
    EXPECT_EQ(u.Exit, 0) << u.Out << u.Err;
    EXPECT_EQ(RegQuery(UninstallKey), "");
    EXPECT_FALSE(fs::exists(Installed() / "dovrix.exe"));
    fs::remove(DataDir() / "dovrixd.conf");
  }
}

}  // namespace
