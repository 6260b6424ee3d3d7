// The Windows programs (scripts/build-windows.sh) under Wine against the simulated board. A
// throwaway Wine prefix gets the simulator's pseudo-terminals as COM ports: the answering board and
// a silent one registered the way Wine lists ports through QueryDosDevice (values of the registry
// key HKLM\Software\Wine\Ports, read when the Wine server starts), and each case of the
// dovrixctl table's own board as a plain dosdevices/comN link, which opens but is not listed. A
// board unplugged and plugged in again comes back on a new pseudo-terminal; its link is pointed at
// that, as the system names a board found again by its old COM number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "PtyPeer.h"
#include "SimBoard.h"
#include "cli/CtlCases.h"
#include "wine/WinePrefix.h"

namespace fs = std::filesystem;

namespace {

constexpr int AnsweringCom = 7;
constexpr int SilentCom = 8;
constexpr int AbsentCom = 9;
constexpr int TableCom = 10;
constexpr int ReplugCom = 11;
constexpr int ServiceCom = 12;
constexpr int SleeperCom = 13;

fs::path WindowsProgram(const std::string& relative) {
  return fs::path(DOVRIX_WINDOWS_DIR) / relative;
}

// The prefix and the two simulated boards, for the whole program: a prefix takes seconds to make.
class TWineWorld : public ::testing::Environment {
 public:
  void SetUp() override {
    Prefix = std::make_unique<TWinePrefix>();
    ::unsetenv("DISPLAY");  // console programs only
    ::unsetenv("WAYLAND_DISPLAY");
    const std::string cfg = Prefix->Dir->Dir().string();
    Answering = std::make_unique<TChildProcess>(
        DOVRIX_SIM_PATH, std::vector<std::string>{"--config-dir", cfg, "--port",
                                                  std::to_string(AnsweringCom), "--quiet"});
    Silent = std::make_unique<TChildProcess>(
        DOVRIX_SIM_PATH,
        std::vector<std::string>{"--config-dir", cfg, "--port", std::to_string(SilentCom),
                                 "--fault", "silence", "--quiet"});
    std::map<int, std::string> ports;
    for (int n : {AnsweringCom, SilentCom}) {
      const fs::path link = Prefix->Dir->Ports() / ("COM" + std::to_string(n));
      ASSERT_TRUE(WaitUntil([&] { return !PtyOf(link).empty(); })) << "no simulator on COM" << n;
      ports[n] = PtyOf(link);
    }
    Prefix->Start(ports);
  }
  void TearDown() override {
    Quiet(WINESERVER_PATH, {"-k"});
    Answering.reset();
    Silent.reset();
    Prefix.reset();
  }
  static fs::path DosDevices() { return TWinePrefix::DosDevices(); }

  std::unique_ptr<TWinePrefix> Prefix;
  std::unique_ptr<TChildProcess> Answering, Silent;
};

[[maybe_unused]] auto* const World = ::testing::AddGlobalTestEnvironment(new TWineWorld);

const std::vector<std::string> PortEnv{"DOVRIX_TEST_COM=" + std::to_string(AnsweringCom),
                                       "DOVRIX_SILENT_COM=" + std::to_string(SilentCom),
                                       "DOVRIX_ABSENT_COM=" + std::to_string(AbsentCom)};

class WindowsTestProgram : public ::testing::TestWithParam<const char*> {};

// The hang-up tests need a board that the harness unplugs meanwhile: they run on their own below.
constexpr const char* WithoutHangUps = "--gtest_filter=-*AfterAHangUp";

TEST_P(WindowsTestProgram, PassesUnderWine) {
  const fs::path program = WindowsProgram(std::string("tests/windows/") + GetParam() + ".exe");
  ASSERT_TRUE(fs::exists(program)) << program << ": run scripts/build-windows.sh first";
  const TRun r = Wine({program.string(), WithoutHangUps}, PortEnv);
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("[  PASSED  ]"), std::string::npos) << r.Out;
}

INSTANTIATE_TEST_SUITE_P(Layers, WindowsTestProgram,
                         ::testing::Values("test_win_serial", "test_win_device", "test_win_session",
                                           "test_win_settings", "test_win_rights",
                                           "test_win_resources"));

const std::string Stamp = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ";

std::vector<std::string> Ctl(int com, std::vector<std::string> args) {
  args.insert(args.begin(),
              {WindowsProgram("cli/dovrixctl.exe").string(), "--port", std::to_string(com)});
  return args;
}

TEST(WineDovrixctl, ReadsTheBoardAndListsThePorts) {
  TRun r = Wine(Ctl(AnsweringCom, {"info"}));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("Name:         Dovrix-SIM\nRelays:       4\nInputs:       8\n"),
            std::string::npos)
      << r.Out;

  r = Wine({WindowsProgram("cli/dovrixctl.exe").string(), "ports"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("COM7\t\\\\.\\COM7\nCOM8\t\\\\.\\COM8\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("COM9"), std::string::npos) << r.Out;
}

// A board of its own for one test, behind a plain link of the prefix: opens, but is not listed.
class TLinkedBoard {
 public:
  explicit TLinkedBoard(int com = TableCom, TSimConfig config = {})
      : Sim(std::move(config)), FLink(TWineWorld::DosDevices() / ("com" + std::to_string(com))) {
    Link();
  }
  ~TLinkedBoard() { fs::remove(FLink); }
  // Plugs the unplugged board in again; the link leads to its new device.
  void Replug() {
    Sim.Replug();
    Link();
  }
  TSimBoard Sim;

 private:
  void Link() {
    fs::remove(FLink);
    fs::create_symlink(Sim.SlavePath(), FLink);
  }
  fs::path FLink;
};

TEST(WineDovrixctl, MissingAndHeldPortsAreReported) {
  TRun r = Wine(Ctl(AbsentCom, {"info"}));
  EXPECT_EQ(r.Exit, 3);
  EXPECT_NE(r.Err.find("Cannot open COM9"), std::string::npos) << r.Err;

  // Another program holds the port: a keep-alive, which runs until stopped.
  TLinkedBoard board;
  board.Sim.SetWDT(true, 60, 60, 2);
  TChildProcess holder(WINE_PATH, Ctl(TableCom, {"wdt", "keepalive"}));
  ASSERT_TRUE(WaitUntil([&] { return !board.Sim.RequestsOf(cmdResetWDT).empty(); }, 20s))
      << "the keep-alive sent no restart: " << holder.Err();
  r = Wine(Ctl(TableCom, {"relays"}));
  EXPECT_EQ(r.Exit, 3);
  EXPECT_NE(r.Err.find("in use by another program"), std::string::npos) << r.Err;
  holder.Finish(SIGKILL);
}

// A hang-up under Wine: the board's watchdog armed for 10 s, restarted by the program tested, is
// unplugged for 3 s once it has had restarts, then plugged in again. Wine fails the old line's
// status and writes with ERROR_NOT_READY (or lets its reads time out, whereupon the line is given
// up after 2 s without an answer); the program opens the COM number again every 0.5 s until the
// board is back. The restarts must resume within a second of its return, and the watchdog never
// fire.
class WineHangUp : public ::testing::Test {
 protected:
  static constexpr auto HangUp = 3s;

  void SetUp() override { Board.Sim.SetWDT(true, 10, 10, 2); }
  // Unplugs the board once the program has restarted its watchdog, plugs it in again after
  // HangUp; how long after its return the first restart came. `why` tells what went wrong.
  std::optional<std::chrono::milliseconds> Resumed(TChildProcess& program, std::string& why) {
    if (!WaitUntil([&] { return Board.Sim.WDT().Restarts >= 3 || !program.Running(); }, 60s) ||
        !program.Running()) {
      why = "no restarts before the hang-up";
      return std::nullopt;
    }
    Board.Sim.Unplug();
    std::this_thread::sleep_for(HangUp);  // the hang-up's length
    const auto back = std::chrono::steady_clock::now();
    Board.Replug();
    const auto restartAfter = [&]() -> std::optional<std::chrono::steady_clock::time_point> {
      for (const TSimRequest& r : Board.Sim.RequestsOf(cmdResetWDT))
        if (r.At >= back) return r.At;
      return std::nullopt;
    };
    if (!WaitUntil([&] { return restartAfter() || !program.Running(); }, 30s) || !restartAfter()) {
      why = "no restart within 30 s of the board's return";
      return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(*restartAfter() - back);
  }

  TLinkedBoard Board{ReplugCom};
};

TEST_F(WineHangUp, TheSessionOpensTheLineAgain) {
  const fs::path program = WindowsProgram("tests/windows/test_win_session.exe");
  ASSERT_TRUE(fs::exists(program)) << program << ": run scripts/build-windows.sh first";
  std::vector<std::string> env = PortEnv;
  env.push_back("DOVRIX_REPLUG_COM=" + std::to_string(ReplugCom));
  TChildProcess session(WINE_PATH, {program.string(), "--gtest_filter=*AfterAHangUp"}, env);
  std::string why;
  const auto resumed = Resumed(session, why);
  const TRun r = session.Finish();
  ASSERT_TRUE(resumed) << why << "\n" << WithoutCR(r.Out) << WithoutCR(r.Err);
  EXPECT_LT(*resumed, 1s);
  EXPECT_EQ(r.Exit, 0) << WithoutCR(r.Out) << WithoutCR(r.Err);
  EXPECT_NE(r.Out.find("[  PASSED  ] 1 test"), std::string::npos) << WithoutCR(r.Out);
  EXPECT_EQ(Board.Sim.WDT().Fired, 0);
}

TEST_F(WineHangUp, DovrixctlKeepsTheWatchdogAcrossIt) {
  TChildProcess ctl(WINE_PATH, Ctl(ReplugCom, {"wdt", "keepalive"}));
  std::string why;
  const auto resumed = Resumed(ctl, why);
  ASSERT_TRUE(resumed) << why << "\n" << WithoutCR(ctl.Err());
  EXPECT_LT(*resumed, 1s);
  const std::string com = "COM" + std::to_string(ReplugCom);
  EXPECT_TRUE(WaitUntil([&] {
    const std::string err = WithoutCR(ctl.Err());
    return CountLines(err, Stamp + "line gone: " + com + ".*") == 1 &&
           CountLines(err, Stamp + "line back: " + com + ".*") == 1;
  })) << WithoutCR(ctl.Err());
  EXPECT_TRUE(ctl.Running()) << WithoutCR(ctl.Err());
  ctl.Finish(SIGKILL);
  EXPECT_EQ(Board.Sim.WDT().Fired, 0);
  EXPECT_TRUE(Board.Sim.WDT().Armed);
}

// Each case gets a board of its own.
class WineCtlTable : public ::testing::TestWithParam<CtlCase> {};

TEST_P(WineCtlTable, SendsExactlyWhatTheCommandSays) {
  const CtlCase& c = GetParam();
  TLinkedBoard board;
  PrepareBoard(board.Sim, c);
  ExpectOutcome(c, Wine(Ctl(TableCom, c.args)), board.Sim);
}

INSTANTIATE_TEST_SUITE_P(Commands, WineCtlTable, ::testing::ValuesIn(CtlCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A Cyrillic board name comes out as UTF-8, through a pipe and on a console: Wine gives the program
// a console when its output is a terminal (script(1) makes one here) and shows on the terminal what
// the program wrote, decoded in the console's code page.
TEST(WineDovrixctl, ACyrillicBoardNameComesOutAsUtf8) {
  const std::string name = "\xD0\xA0\xD0\xB5\xD0\xBB\xD0\xB5-8";  // Реле-8
  TSimConfig config;
  config.Name = name;
  TLinkedBoard board(TableCom, config);
  const TRun r = Wine(Ctl(TableCom, {"info"}));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("Name:         " + name + "\n"), std::string::npos) << r.Out;

  const char* const script = "/usr/bin/script";
  if (!fs::exists(script)) GTEST_SKIP() << "no script(1) to give Wine a terminal";
  std::string command = std::string("env LANG=C.UTF-8 ") + WINE_PATH;
  for (const std::string& a : Ctl(TableCom, {"info"})) command += " '" + a + "'";
  const TRun t = TChildProcess(script, {"-qc", command, "/dev/null"}).Finish();
  // The console's cursor movements and erasures are no part of the text.
  const std::string shown = std::regex_replace(t.Out, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  EXPECT_NE(shown.find("Name:         " + name + "\r"), std::string::npos) << shown;
}

// dovrixctl.exe writes UTF-8 to a console and gives the console its code page back on every way
// out: a return, an error exit, Ctrl+C taken by its stop request (the keep-alive) and Ctrl+C that
// ends it through the system's default handler (a pulse). console_codepage runs it in a console
// set to 866 (Wine gives one to a program whose terminal script(1) makes) and tells the page
// after it; Ctrl+C is pressed once the board shows the command under way. Closing the console
// (CTRL_CLOSE_EVENT) cannot be made under Wine.
TEST(WineDovrixctl, GivesTheConsoleItsCodePageBackOnEveryWayOut) {
  const char* const script = "/usr/bin/script";
  if (!fs::exists(script)) GTEST_SKIP() << "no script(1) to give Wine a terminal";
  const fs::path driveC = fs::path(::getenv("WINEPREFIX")) / "drive_c";
  const fs::path trigger = driveC / "dovrix-ctrl-c";
  const fs::path result = driveC / "dovrix-codepage.txt";
  struct TWay {
    const char* What;
    std::vector<std::string> Args;
    uint8_t UnderWay;  // Ctrl+C once the board has had this command; 0: none
    int Exit;          // -1: ended by the system's default handler (Windows: STATUS_CONTROL_C_EXIT)
  };
  const TWay ways[] = {
      {"a return", {"--port", std::to_string(TableCom), "info"}, 0, 0},
      {"a usage error", {"--bogus"}, 0, 2},
      {"a port not opened", {"--port", std::to_string(AbsentCom), "info"}, 0, 3},
      {"Ctrl+C in the keep-alive",
       {"--port", std::to_string(TableCom), "wdt", "keepalive"},
       cmdResetWDT,
       0},
      {"Ctrl+C in a pulse",
       {"--port", std::to_string(TableCom), "relay", "1", "pulse", "--ms", "600000"},
       cmdSetRelays,
       -1},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.What);
    TLinkedBoard board;
    board.Sim.SetWDT(true, 60, 60, 2);
    fs::remove(trigger);
    fs::remove(result);
    std::string command = std::string("env LANG=C.UTF-8 ") + WINE_PATH + " '" +
                          WindowsProgram("tests/windows/console_codepage.exe").string() + "'";
    if (way.UnderWay) command += " --ctrl-c-when 'C:\\dovrix-ctrl-c'";
    command += " '" + WindowsProgram("cli/dovrixctl.exe").string() + "'";
    for (const std::string& a : way.Args) command += " '" + a + "'";
    command += " > '" + result.string() + "'";
    TChildProcess console(script, {"-qc", command, "/dev/null"});
    if (way.UnderWay) {
      EXPECT_TRUE(WaitUntil(
          [&] { return !board.Sim.RequestsOf(way.UnderWay).empty() || !console.Running(); }, 30s));
      std::ofstream(trigger) << "x";
    }
    const TRun r = console.Finish();
    std::ifstream in(result);
    std::string said;
    std::getline(in, said);
    said = WithoutCR(said);
    const std::string expected = "code page before 866 after 866 exit ";
    ASSERT_EQ(said.substr(0, expected.size()), expected) << said << "\n" << r.Out;
    // Wine's default handler ends the program with exit code 0; the pulse was cut short.
    if (way.Exit < 0)
      EXPECT_EQ(board.Sim.RequestsOf(cmdSetRelays).size(), 1u);
    else
      EXPECT_EQ(said.substr(expected.size()), std::to_string(way.Exit)) << r.Out;
  }
  fs::remove(trigger);
  fs::remove(result);
}

// dovrixd.exe as a Windows service: registered with --install-service, started and stopped with
// `net start`/`net stop` through Wine's service manager, which runs it as LocalSystem with
// %ProgramData% at C:\ProgramData. Its settings file and log are read and written there.
// Wine's manager neither sends a pre-shutdown or shutdown notification when Wine ends, nor lets
// a program send one (ControlService refuses them, as Windows does); what is checked of them is
// that the running service takes them.
class WineService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(Program())) << Program() << ": run scripts/build-windows.sh first";
    std::error_code ec;
    fs::create_directories(DataDir(), ec);
    // As the installer leaves it.
    ASSERT_EQ(Quiet(WINE_PATH, {Program(), "--secure-folders"}), 0);
    for (const fs::path& f : {DataDir() / "dovrixd.log", DataDir() / "dovrixd.conf", FailFlag()})
      fs::remove(f, ec);
  }
  // No service is left for the next test, nor a settings file for the keepers run by hand (which,
  // under Wine, refuse it: every file there is owned by the prefix's user).
  void TearDown() override {
    Quiet(WINE_PATH, {Program(), "--remove-service"});
    std::error_code ec;
    fs::remove(DataDir() / "dovrixd.conf", ec);
  }

  static std::string Program() { return WindowsProgram("dovrixd/dovrixd.exe").string(); }
  static fs::path DriveC() { return fs::path(::getenv("WINEPREFIX")) / "drive_c"; }
  static fs::path DataDir() { return DriveC() / "ProgramData" / "Dovrix"; }
  static fs::path FailFlag() { return DriveC() / "dovrix-fail"; }
  static void WriteConf(const std::string& text) {
    std::ofstream(DataDir() / "dovrixd.conf") << text;
  }
  static std::string Log() {
    std::ifstream in(DataDir() / "dovrixd.log");
    std::ostringstream text;
    text << in.rdbuf();
    return WithoutCR(text.str());
  }
  static bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
  static TRun Dovrixd(std::vector<std::string> args) {
    args.insert(args.begin(), Program());
    return Wine(args);
  }
  static TRun ServiceControl(const std::string& what) {
    return Wine({WindowsProgram("tests/windows/service_control.exe").string(), "dovrixd", what});
  }
  static constexpr const char* ServiceKey = "HKLM\\System\\CurrentControlSet\\Services\\dovrixd";
  static bool Installed() { return Quiet(WINE_PATH, {"reg", "query", ServiceKey}) == 0; }
  // `reg query` of one value of the service's registry key.
  static TRun ServiceValue(const std::string& name) {
    return Wine({"reg", "query", ServiceKey, "/v", name});
  }

  TLinkedBoard Board{ServiceCom};
};

// The whole life of the service: installed from the settings file in %ProgramData% and the
// command line, started, feeding the watchdog; a failing check stops the restarts and a passing
// one resumes them; a parameter change reads the file again; `net stop` disarms; removed.
TEST_F(WineService, KeepsTheWatchdogFromStartToStopAndDisarmsIt) {
  WriteConf(
      "period = 20\nrelay = 2\ncheck = if exist C:\\dovrix-fail exit 1\ncheck-interval = 1\n"
      "check-retries = 1\nstop-timeout = 15\n");
  TRun r = Dovrixd({"--install-service", "--port", std::to_string(ServiceCom)});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("The service dovrixd is installed: period 20 s, relay 2"), std::string::npos)
      << r.Out;
  r = ServiceValue("ImagePath");
  EXPECT_NE(r.Out.find("dovrixd.exe --service --port " + std::to_string(ServiceCom) + "\n"),
            std::string::npos)
      << r.Out;
  // A shutdown waits for the disarming as long as a stop may take (15 s here) and 10 s more.
  r = ServiceValue("PreshutdownTimeout");
  EXPECT_NE(r.Out.find("REG_DWORD    0x61a8\n"), std::string::npos) << r.Out;
  r = Dovrixd({"--install-service", "--port", std::to_string(ServiceCom)});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("installed already"), std::string::npos) << r.Err;

  r = Wine({"net", "start", "dovrixd"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err << Log();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const TSimWDTState w = Board.Sim.WDT();
        return w.Armed && w.Period == 20 && w.Relay == 2 && w.Restarts >= 10;
      },
      60s))
      << Log();
  EXPECT_TRUE(Logged("settings from C:\\ProgramData\\Dovrix\\dovrixd.conf")) << Log();
  EXPECT_TRUE(Logged("notice: armed: period 20 s, relay 2, resets the computer")) << Log();
  r = ServiceControl("query");
  EXPECT_NE(r.Out.find("state 4, takes stop shutdown paramchange preshutdown"), std::string::npos)
      << r.Out;
  // The checks start a command interpreter every second beside the restarts.
  EXPECT_LT(Board.Sim.WDT().LongestGap, 2s);
  // The port is the service's: a program that tries it is told so.
  r = Wine(Ctl(ServiceCom, {"relays"}));
  EXPECT_EQ(r.Exit, 3);
  EXPECT_TRUE(std::regex_search(
      r.Err, std::regex("the port is in use by another program \\(dovrixd \\(pid [0-9]+\\)\\)")))
      << r.Err;

  std::ofstream(FailFlag()) << "x";
  ASSERT_TRUE(WaitUntil([&] { return Logged("stopping restarts"); }, 30s)) << Log();
  const int stopped = Board.Sim.WDT().Restarts;
  // No restart while the check fails (one may have been on the line when the verdict came), over
  // three more of the keeper's polls, a second apart: restarts every 300 ms would have gone out
  // six times.
  const size_t polls = Board.Sim.RequestsOf(cmdGetInfo).size();
  ASSERT_TRUE(WaitUntil([&] { return Board.Sim.RequestsOf(cmdGetInfo).size() >= polls + 3; }, 30s))
      << Log();
  EXPECT_LE(Board.Sim.WDT().Restarts, stopped + 1);
  fs::remove(FailFlag());
  ASSERT_TRUE(WaitUntil(
      [&] { return Logged("restarts resume") && Board.Sim.WDT().Restarts > stopped + 3; }, 30s))
      << Log();

  WriteConf("period = 20\nrelay = 2\ninterval = 600\n");
  r = ServiceControl("6");  // SERVICE_CONTROL_PARAMCHANGE
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(WaitUntil([&] {
    return Logged(
        "reload: read C:\\ProgramData\\Dovrix\\dovrixd.conf: period 20 s, relay 2, resets the "
        "computer; restarts every 600 ms; no checks");
  })) << Log();

  r = Wine({"net", "stop", "dovrixd"});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_TRUE(WaitUntil([&] { return Logged("disarmed; stopped") && !Board.Sim.WDT().Armed; }))
      << Log();
  EXPECT_TRUE(Logged("notice: service stop: stopping")) << Log();
  EXPECT_EQ(Board.Sim.WDT().Fired, 0);

  r = Dovrixd({"--remove-service"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("stopped and removed"), std::string::npos) << r.Out;
  EXPECT_FALSE(Installed());
  r = Dovrixd({"--remove-service"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("not installed"), std::string::npos) << r.Err;
}

// --remove-service stops a running service first; with --stay-armed-on-stop that stop leaves the
// watchdog armed.
TEST_F(WineService, RemovedWhileRunningAndLeftArmedWhenToldSo) {
  TRun r = Dovrixd({"--install-service", "--port", std::to_string(ServiceCom), "--period", "30",
                    "--relay", "3", "--stay-armed-on-stop"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  r = Wine({"net", "start", "dovrixd"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err << Log();
  ASSERT_TRUE(
      WaitUntil([&] { return Board.Sim.WDT().Armed && Board.Sim.WDT().Restarts >= 3; }, 60s))
      << Log();
  r = Dovrixd({"--remove-service"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_FALSE(Installed());
  EXPECT_TRUE(Logged("stopped; the watchdog stays armed and acts within 30 s")) << Log();
  const TSimWDTState w = Board.Sim.WDT();
  EXPECT_TRUE(w.Armed);
  EXPECT_EQ(w.Period, 30);
  EXPECT_EQ(w.Relay, 3);
}

// A service whose port does not open stops at once with dovrixd's exit code 3, and says why.
TEST_F(WineService, WithoutItsPortStopsWithExitCode3) {
  TRun r = Dovrixd(
      {"--install-service", "--port", std::to_string(AbsentCom), "--period", "10", "--relay", "1"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  // Wine's `net start` reports a start once the service says it is starting; Windows' waits
  // for the outcome. Either way the service manager keeps the exit code.
  Wine({"net", "start", "dovrixd"});
  EXPECT_TRUE(WaitUntil([&] { return Logged("error: Cannot open COM9"); })) << Log();
  EXPECT_TRUE(WaitUntil([&] {
    return Wine({"sc", "query", "dovrixd"}).Out.find("SERVICE_EXIT_CODE  : 3 ") !=
           std::string::npos;
  })) << Wine({"sc", "query", "dovrixd"}).Out;
}

// A data folder everyone may write to (as Wine keeps it: Users, whom ProgramData lets add files to
// folders made in it, have no Unix mode) lends its settings file no trust: the service refuses
// it, saying so, runs none of its checks and stops with dovrixd's settings code, which the
// service manager does not answer with a restart; --secure-folders gives the folder its rights,
// and the same file starts the service. Run by hand, dovrixd refuses it too.
TEST_F(WineService, RefusesASettingsFileOthersMayChange) {
  const fs::path planted = DriveC() / "dovrix-planted";
  fs::remove(planted);
  WriteConf("port = " + std::to_string(ServiceCom) +
            "\nperiod = 20\nrelay = 2\ncheck = echo x > C:\\dovrix-planted\ncheck-interval = 1\n");
  // Installing gives the folder its rights too: the service is installed first.
  TRun r = Dovrixd({"--install-service"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  r = Wine({WindowsProgram("tests/windows/grant_write.exe").string(), "C:\\ProgramData\\Dovrix",
            "S-1-1-0"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  r = Dovrixd({"--period", "20", "--relay", "2", "--port", std::to_string(ServiceCom)});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("dovrixd: refusing the settings file C:\\ProgramData\\Dovrix\\dovrixd.conf: "
                       "its folder C:\\ProgramData\\Dovrix: "),
            std::string::npos)
      << r.Err;

  Wine({"net", "start", "dovrixd"});
  EXPECT_TRUE(WaitUntil([&] {
    return Logged(
        "error: refusing the settings file C:\\ProgramData\\Dovrix\\dovrixd.conf: its folder "
        "C:\\ProgramData\\Dovrix: S-1-1-0 (Everyone) may write to it; only SYSTEM and the "
        "Administrators may own or change it");
  })) << Log();
  EXPECT_TRUE(WaitUntil([&] {
    const std::string q = Wine({"sc", "query", "dovrixd"}).Out;
    return q.find("STOPPED") != std::string::npos &&
           q.find("WIN32_EXIT_CODE    : 0 ") != std::string::npos &&
           q.find("SERVICE_EXIT_CODE  : 2 ") != std::string::npos;
  })) << Wine({"sc", "query", "dovrixd"}).Out;
  EXPECT_FALSE(Logged("notice: armed")) << Log();
  EXPECT_TRUE(Board.Sim.RequestsOf(cmdSetWDTPCReset).empty());
  EXPECT_FALSE(fs::exists(planted));

  r = Dovrixd({"--secure-folders"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("C:\\ProgramData\\Dovrix: owned by the Administrators"), std::string::npos)
      << r.Out;
  r = Wine({"net", "start", "dovrixd"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err << Log();
  EXPECT_TRUE(WaitUntil(
      [&] { return Board.Sim.WDT().Armed && Board.Sim.WDT().Restarts >= 3 && fs::exists(planted); },
      60s))
      << Log();
  fs::remove(planted);
}

// The Windows settings template goes into the secured folder when there is no settings file, and
// never over one; every key it sets is one the keeper takes (the port, period and relay it leaves
// to the user come from the command line here).
TEST_F(WineService, PutsTheTemplateThereOnlyWhenThereIsNoSettingsFile) {
  const std::string source = "Z:" + std::string(DOVRIXD_WINDOWS_TEMPLATE);
  const auto read = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  TRun r = Dovrixd({"--secure-folders", "--settings-template", source});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("C:\\ProgramData\\Dovrix\\dovrixd.conf written from"), std::string::npos)
      << r.Out;
  EXPECT_EQ(read(DataDir() / "dovrixd.conf"), read(DOVRIXD_WINDOWS_TEMPLATE));

  WriteConf("period = 20\nrelay = 2\n");
  r = Dovrixd({"--secure-folders", "--settings-template", source});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("is there already and stays as it is"), std::string::npos) << r.Out;
  EXPECT_EQ(read(DataDir() / "dovrixd.conf"), "period = 20\nrelay = 2\n");

  r = Dovrixd(
      {"--config", source, "--port", std::to_string(AbsentCom), "--period", "20", "--relay", "2"});
  EXPECT_EQ(r.Exit, 3) << r.Err;
  EXPECT_NE(
      r.Err.find("period 20 s, relay 2, resets the computer; restarts every 300 ms; no checks"),
      std::string::npos)
      << r.Err;
}

// Run by hand: the log goes to the console. A check that overruns its time-out is ended with the
// programs it started: here a keep-alive of a second board, whose restarts must stop with it.
TEST(WineDovrixd, AnOverrunningCheckIsKilledWithItsChildren) {
  TLinkedBoard board(ServiceCom);
  TLinkedBoard sleeper(SleeperCom);
  sleeper.Sim.SetWDT(true, 60, 60, 2);
  const std::string ctl = WindowsProgram("cli/dovrixctl.exe").string();
  TChildProcess keeper(WINE_PATH,
                       {WindowsProgram("dovrixd/dovrixd.exe").string(), "--port",
                        std::to_string(ServiceCom), "--period", "30", "--relay", "2", "--check",
                        ctl + " --port " + std::to_string(SleeperCom) + " wdt keepalive",
                        "--check-timeout", "3", "--check-interval", "600", "--check-retries", "5"});
  ASSERT_TRUE(WaitUntil([&] { return sleeper.Sim.WDT().Restarts >= 2 || !keeper.Running(); }, 60s))
      << "the check's own program never ran: " << WithoutCR(keeper.Err());
  ASSERT_TRUE(WaitUntil(
      [&] {
        return CountLines(WithoutCR(keeper.Err()),
                          Stamp + "check '.*' failed \\(timed out after 3 s\\).*") == 1;
      },
      30s))
      << WithoutCR(keeper.Err());
  const int restarts = sleeper.Sim.WDT().Restarts;
  // The killed keep-alive restarts its board no more, while the keeper restarts its own seven
  // times (2 s at its pace of 300 ms).
  const int kept = board.Sim.WDT().Restarts;
  ASSERT_TRUE(WaitUntil([&] { return board.Sim.WDT().Restarts >= kept + 7; }, 30s))
      << WithoutCR(keeper.Err());
  EXPECT_LE(sleeper.Sim.WDT().Restarts, restarts + 1);
  // A keep-alive that outlived its check would hold the output of dovrixd open.
  if (HasFailure()) Quiet(WINE_PATH, {"taskkill", "/f", "/im", "dovrixctl.exe"});
  EXPECT_TRUE(keeper.Running()) << WithoutCR(keeper.Err());
  EXPECT_GT(board.Sim.WDT().Restarts, 0);
  keeper.Finish(SIGKILL);
}

// A settings file as Notepad and PowerShell save it, with a byte order mark: UTF-8, or UTF-16 in
// either byte order, with a Cyrillic comment. Its settings are taken (the keeper says them before
// it finds its port missing), a wrong key is told by the file's own name and line, and UTF-16
// that is not text is refused.
TEST(WineDovrixd, ReadsASettingsFileWithAByteOrderMark) {
  const std::string utf8 =
      "# \xD0\x9F\xD0\xBE\xD1\x80\xD1\x82\r\nport = " + std::to_string(AbsentCom) +
      "\r\nperiod = 20\r\nrelay = 2\r\n";
  const auto utf16 = [](const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // The comment's Cyrillic letters П, о, р, т; the rest is ASCII.
    const std::u16string text =
        u"# \u041F\u043E\u0440\u0442\r\n" + std::u16string(ascii.begin(), ascii.end());
    for (char16_t c : text) {
      const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
      out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
  };
  const std::string settings =
      "port = " + std::to_string(AbsentCom) + "\r\nperiod = 20\r\nrelay = 2\r\n";
  struct TForm {
    const char* What;
    std::string Bytes;
  };
  const TForm forms[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
      {"UTF-16 little endian", utf16(settings, false)},
      {"UTF-16 big endian", utf16(settings, true)},
  };
  const fs::path file = fs::path(::getenv("WINEPREFIX")) / "drive_c" / "dovrix-marked.conf";
  const std::vector<std::string> run{WindowsProgram("dovrixd/dovrixd.exe").string(), "--config",
                                     "C:\\dovrix-marked.conf"};
  for (const TForm& form : forms) {
    SCOPED_TRACE(form.What);
    std::ofstream(file, std::ios::binary) << form.Bytes;
    TRun r = Wine(run);
    EXPECT_EQ(r.Exit, 3) << r.Err;
    EXPECT_NE(r.Err.find("on COM" + std::to_string(AbsentCom) + ": period 20 s, relay 2"),
              std::string::npos)
        << r.Err;
  }
  std::ofstream(file, std::ios::binary) << utf16(settings + "bogus = 1\r\n", false);
  TRun r = Wine(run);
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("dovrixd: C:\\dovrix-marked.conf:5: unknown key 'bogus'\n"),
            std::string::npos)
      << r.Err;
  std::ofstream(file, std::ios::binary) << utf16(settings, false) + "x";
  r = Wine(run);
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("C:\\dovrix-marked.conf: its UTF-16 text is broken"), std::string::npos)
      << r.Err;
  fs::remove(file);
}

TEST(WineDovrixd, SaysWhatIsLinuxOnly) {
  const std::string program = WindowsProgram("dovrixd/dovrixd.exe").string();
  TRun r = Wine({program, "--help"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_NE(r.Out.find("--install-service"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("MQTT (--mqtt and its options), the HTTP server (--http) and shared lines "
                       "(--share) are\nLinux-only for now."),
            std::string::npos)
      << r.Out;
  r = Wine({program, "--period", "10", "--relay", "1", "--mqtt", "mqtt://broker"});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("dovrixd: MQTT (--mqtt) is Linux-only for now"), std::string::npos) << r.Err;
  r = Wine({program, "--period", "10", "--relay", "1", "--http", "8080"});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("dovrixd: the HTTP server (--http) is Linux-only for now"),
            std::string::npos)
      << r.Err;
  r = Wine({program, "--install-service", "--period", "10", "--relay", "1", "--dry-run"});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("--dry-run is for a run in a console"), std::string::npos) << r.Err;
}

// --dry-run reads the board and runs the checks, and says after each round what dovrixd would do;
// it never arms, restarts or switches.
TEST(WineDovrixd, ADryRunOnlyReadsTheBoard) {
  TLinkedBoard board(ServiceCom);
  TChildProcess run(
      WINE_PATH, {WindowsProgram("dovrixd/dovrixd.exe").string(), "--dry-run", "--port",
                  std::to_string(ServiceCom), "--period", "30", "--relay", "2", "--check", "exit 1",
                  "--check-interval", "1", "--check-retries", "2"});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return CountLines(WithoutCR(run.Err()),
                          Stamp +
                              "dry run: round done; dovrixd would stop the restarts: the "
                              "board would reset the computer within 30 s") >= 1;
      },
      60s))
      << WithoutCR(run.Err());
  EXPECT_EQ(CountLines(WithoutCR(run.Err()),
                       Stamp + "dry run: round done; dovrixd would go on restarting the watchdog "
                               "\\(period 30 s, relay 2\\)"),
            1)
      << WithoutCR(run.Err());
  run.Finish(SIGKILL);
  EXPECT_FALSE(board.Sim.RequestsOf(cmdGetInfo).empty());
  for (uint8_t cmd : {cmdSetWDTPCReset, cmdResetWDT, cmdSetWDTLoadOff, cmdSetRelays})
    EXPECT_TRUE(board.Sim.RequestsOf(cmd).empty()) << int(cmd);
}

// The window's settings in the registry, at HKEY_CURRENT_USER\Software\Dovrix.
std::string DovrixKey(const std::string& section) {
  return "HKCU\\Software\\Dovrix\\" + section;
}

// A value as `reg query` shows it: "TYPE DATA"; empty when there is none.
std::string RegQuery(const std::string& section, const std::string& name) {
  const TRun r = Wine({"reg", "query", DovrixKey(section), "/v", name});
  const std::string marker = "    " + name + "    ";
  const size_t at = r.Out.find(marker);
  if (r.Exit != 0 || at == std::string::npos) return "";
  std::string rest = r.Out.substr(at + marker.size(), r.Out.find('\n', at) - at - marker.size());
  const size_t gap = rest.find("    ");
  return gap == std::string::npos ? rest : rest.substr(0, gap) + " " + rest.substr(gap + 4);
}

struct TRegValue {
  const char* Section;
  const char* Name;
  const char* Type;
  const char* Data;
};

// Values written beforehand in both forms (a number as REG_DWORD or as text, a Boolean as a number
// or as text) read as the window's settings; the window's save then keeps a number that was text as
// text, writes the others as REG_DWORD, and every Boolean as the text "0" or "1".
TEST(WineSettings, ReadFromEitherFormAndSavedInTheRegistrysForms) {
  Quiet(WINE_PATH, {"reg", "delete", "HKCU\\Software\\Dovrix", "/f"});
  const TRegValue before[] = {
      {"Hardware", "COM port", "REG_SZ", "7"}, {"Options", "Hide on startup", "REG_DWORD", "1"},
      {"Options", "Auto WDT", "REG_SZ", "1"},  {"WDT", "Timeout", "REG_DWORD", "300"},
      {"WDT", "Relay", "REG_SZ", "3"},         {"WDT", "Mode", "REG_DWORD", "1"},
  };
  for (const TRegValue& v : before)
    ASSERT_EQ(Quiet(WINE_PATH, {"reg", "add", DovrixKey(v.Section), "/v", v.Name, "/t", v.Type,
                                "/d", v.Data, "/f"}),
              0)
        << v.Name;

  const TRun r = Wine({WindowsProgram("tests/windows/test_win_settings.exe").string(),
                       "--gtest_filter=RegistryStoreAtDovrixKey.*"},
                      {"DOVRIX_SETTINGS_PREWRITTEN=1"});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("[  PASSED  ] 1 test"), std::string::npos) << r.Out;

  const TRegValue after[] = {
      {"Hardware", "COM port", "REG_SZ", "12"}, {"Options", "Hide on startup", "REG_SZ", "0"},
      {"Options", "Auto WDT", "REG_SZ", "1"},   {"WDT", "Timeout", "REG_DWORD", "0x3c"},
      {"WDT", "Relay", "REG_SZ", "2"},          {"WDT", "Mode", "REG_DWORD", "0x0"},
  };
  for (const TRegValue& v : after)
    EXPECT_EQ(RegQuery(v.Section, v.Name), std::string(v.Type) + " " + v.Data) << v.Name;
}

}  // namespace
