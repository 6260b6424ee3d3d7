// dovrixd's settings and exit codes: the command line over the config file, usage errors found
// before any port is opened, a port that is not there, a board that never confirms, and SIGHUP
// reading the file again.
#include "DaemonFixture.h"

namespace dovrixd_test {
namespace {

struct UsageCase {
  const char* what;
  std::vector<std::string> args;
  const char* config;  // the config file's text (nullptr: an empty file)
  const char* says;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.what;
}

class Usage : public DaemonTest, public ::testing::WithParamInterface<UsageCase> {};

// The board is named by a device that does not exist: had dovrixd tried to open it, it would end
// with 3, not 2.
TEST_P(Usage, ExitsTwoBeforeOpeningAnyPort) {
  const UsageCase& c = GetParam();
  Write("dovrixd.conf", c.config ? c.config : "");
  std::vector<std::string> args{"--config", File("dovrixd.conf").string()};
  if (std::find(c.args.begin(), c.args.end(), "--port") == c.args.end())
    args.insert(args.end(), {"--device", "/nonexistent/ttyACM0"});
  args.insert(args.end(), c.args.begin(), c.args.end());
  const TRun r = TDaemonProcess(args).Finish();
  EXPECT_EQ(r.Exit, 2) << r.Err;
  EXPECT_EQ(r.Err.rfind("dovrixd: ", 0), 0u) << r.Err;
  EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("Try 'dovrixd --help'."), std::string::npos) << r.Err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Settings, Usage,
    ::testing::Values(
        UsageCase{"no period", {"--relay", "2"}, nullptr, "--period is required"},
        UsageCase{"period 0", {"--period", "0", "--relay", "2"}, nullptr, "--period takes 1 to 1800 seconds"},
        UsageCase{"period 1801", {"--period", "1801", "--relay", "2"}, nullptr, "--period takes 1 to 1800 seconds"},
        UsageCase{"period not a number", {"--period=6O", "--relay", "2"}, nullptr, "--period takes 1 to 1800 seconds"},
        UsageCase{"no relay", {"--period", "60"}, nullptr, "--relay is required"},
        UsageCase{"relay 9", {"--period", "60", "--relay", "9"}, nullptr, "--relay takes a relay from 1 to 8"},
        UsageCase{"unknown mode", {"--period", "60", "--relay", "2", "--mode", "cut"}, nullptr, "--mode is reset or load"},
        UsageCase{"interval over a third of the period", {"--period", "3", "--relay", "2", "--interval", "1001"}, nullptr, "--interval of 1001 ms is more than a third of the period (3 s)"},
        UsageCase{"check time-out 0", {"--period", "60", "--relay", "2", "--check-timeout", "0"}, nullptr, "--check-timeout takes 1 to 3600 seconds"},
        UsageCase{"empty check", {"--period", "60", "--relay", "2", "--check", " "}, nullptr, "--check needs a command"},
        UsageCase{"unknown option", {"--period", "60", "--relay", "2", "--frobnicate", "1"}, nullptr, "unknown option --frobnicate"},
        UsageCase{"option without its value", {"--relay", "2", "--period"}, nullptr, "--period needs a value"},
        UsageCase{"port and device", {"--port", "1", "--device", "/dev/null", "--period", "60", "--relay", "2"}, nullptr, "name the board twice"},
        UsageCase{"unknown key in the file", {}, "period = 60\nrelay = 2\nspeed = 9\n", "dovrixd.conf:3: unknown key 'speed'"},
        UsageCase{"bad value in the file", {}, "# watchdog\nperiod = 60\nrelay = 12\n", "dovrixd.conf:3: relay takes a relay from 1 to 8"},
        UsageCase{"the file's interval against its period", {}, "period = 3\nrelay = 1\ninterval = 2000\n", "dovrixd.conf:3: interval of 2000 ms is more than a third of the period (3 s)"},
        UsageCase{"a line that is no setting", {}, "period 60\n", "dovrixd.conf:1: expected `key = value`"},
        UsageCase{"the command line's period against the file's interval", {"--period", "1"}, "period = 60\nrelay = 1\ninterval = 1000\n", "interval of 1000 ms is more than a third of the period (1 s)"},
        UsageCase{"a broker address that is no MQTT address", {"--period", "60", "--relay", "2", "--mqtt", "http://broker"}, nullptr, "--mqtt takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        UsageCase{"a password in the broker address", {"--period", "60", "--relay", "2", "--mqtt", "mqtt://me:secret@broker"}, nullptr, "not into the address"},
        UsageCase{"a password on the command line", {"--period", "60", "--relay", "2", "--mqtt", "mqtt://broker", "--mqtt-password", "secret"}, nullptr, "--mqtt-password is read from the config file only"},
        UsageCase{"an id Home Assistant would pass over", {"--period", "60", "--relay", "2", "--mqtt", "mqtt://broker", "--id", "Rack.1"}, nullptr, "--id takes 1 to 64 of the letters a-z and A-Z, digits, _ and -"},
        UsageCase{"an id of other letters", {"--period", "60", "--relay", "2", "--mqtt", "mqtt://broker", "--id", "\xd1\x81\xd1\x82"}, nullptr, "--id takes 1 to 64 of the letters"},
        UsageCase{"a base that is no UTF-8", {"--period", "60", "--relay", "2", "--mqtt", "mqtt://broker", "--mqtt-base", "a\xff"}, nullptr, "--mqtt-base takes a topic without +, #"},
        UsageCase{"a client certificate for a plain broker", {"--period", "60", "--relay", "2", "--mqtt", "mqtt://broker", "--mqtt-cert", "/etc/hostname"}, nullptr, "--mqtt-cert is for an mqtts:// broker"},
        UsageCase{"discovery neither on nor off", {"--period", "60", "--relay", "2", "--mqtt", "mqtt://broker", "--discovery", "maybe"}, nullptr, "--discovery is on or off"},
        UsageCase{"a broker setting without a broker", {}, "period = 60\nrelay = 2\nmqtt-user = me\n", "dovrixd.conf:3: mqtt-user needs --mqtt"},
        UsageCase{"a topic with a wildcard", {"--period", "60", "--relay", "2", "--mqtt", "mqtt://broker", "--mqtt-base", "home/#"}, nullptr, "--mqtt-base takes a topic without +, #"},
        UsageCase{"sharing the board's own port", {"--port", "1", "--period", "60", "--relay", "2", "--share", "1"}, nullptr, "--share: COM1 is the board's own port"},
        UsageCase{"a port shared twice", {"--period", "60", "--relay", "2", "--share", "3", "--share", "3"}, nullptr, "COM3 is shared twice"},
        UsageCase{"stop time-out 0", {"--period", "60", "--relay", "2", "--stop-timeout", "0"}, nullptr, "--stop-timeout takes 1 to 3600 seconds"},
        UsageCase{"the file's stop time-out", {}, "period = 60\nrelay = 2\nstop-timeout = 3601\n", "dovrixd.conf:3: stop-timeout takes 1 to 3600 seconds"},
        UsageCase{"an input class Home Assistant does not know", {}, "period = 60\nrelay = 2\ninput-2-class = doors\n", "dovrixd.conf:3: input-2-class takes a Home Assistant binary_sensor device class (battery, "},
        UsageCase{"a relay beyond the eighth", {}, "period = 60\nrelay = 2\nrelay-9-name = Pump\n", "dovrixd.conf:3: unknown key 'relay-9-name'"},
        UsageCase{"a class for a relay", {"--period", "60", "--relay", "2", "--relay-3-class", "door"}, nullptr, "unknown option --relay-3-class"},
        UsageCase{"an empty name", {}, "period = 60\nrelay = 2\ninput-10-name =\n", "dovrixd.conf:3: input-10-name takes 1 to 64 characters of UTF-8"},
        UsageCase{"a name of 65 characters", {"--period", "60", "--relay", "2", "--relay-1-name", std::string(65, 'x')}, nullptr, "--relay-1-name takes 1 to 64 characters of UTF-8"},
        UsageCase{"no such config file", {"--config", "/nonexistent/dovrixd.conf", "--period", "60", "--relay", "2"}, nullptr, "cannot read config file /nonexistent/dovrixd.conf"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
// clang-format on

TEST_F(DaemonTest, HelpAndVersion) {
  for (const char* option : {"--version", "-V"}) {
    const TRun r = TDaemonProcess({option}).Finish();
    EXPECT_EQ(r.Exit, 0);
    EXPECT_TRUE(std::regex_match(r.Out, std::regex("dovrixd [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << option << ": " << r.Out;
  }
  TRun r = TDaemonProcess({"--help"}).Finish();
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out.rfind("Usage: dovrixd --period S --relay R", 0), 0u) << r.Out;
}

// A way the board cannot be kept, and the exit code that tells it.
struct ExitCase {
  const char* what;
  std::function<void(DaemonTest&, TSimBoard&)> setUp;
  std::vector<std::string> args;
  int exit;
  std::vector<const char*> says;
};
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.what;
}

class Exits : public DaemonTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(Exits, WithTheCodeOfWhatWentWrong) {
  const ExitCase& c = GetParam();
  if (c.setUp) c.setUp(*this, *Sim);
  std::vector<std::string> args{"--period", "2", "--relay", "2"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const TRun r = Run(args);
  EXPECT_EQ(r.Exit, c.exit) << r.Err;
  for (const char* line : c.says) EXPECT_NE(r.Err.find(line), std::string::npos) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Board, Exits,
    ::testing::Values(ExitCase{"no such port",
                               nullptr,
                               {"--port", "9"},
                               3,
                               {"Cannot open COM9: no device stands behind it"}},
                      ExitCase{"a silent board",
                               [](DaemonTest&, TSimBoard& b) { b.SetFault(TSimFault::Silence); },
                               {"--stop-timeout", "1"},
                               1,
                               {"the board did not confirm the arming within 2 s",
                                "the board did not confirm the disarming within 1 s: its "
                                "watchdog may still be armed and act within 2 s"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(DaemonTest, TheCommandLineWinsOverTheConfigFile) {
  const std::string fileMark = File("file-check-ran").string();
  const std::string lineMark = File("line-check-ran").string();
  Write("dovrixd.conf",
        "# dovrixd\n[dovrixd]\nperiod = 3\nrelay = 3\nmode = load\n"
        "interval = 250\ncheck-interval = 1\ncheck = touch " +
            fileMark + "\n");
  auto d = Start(
      {"--config", File("dovrixd.conf").string(), "--relay", "2", "--check", "touch " + lineMark});
  ASSERT_TRUE(d->Says(".*armed: period 3 s, relay 2, cuts the load; restarting every 250 ms"))
      << d->Err();
  ASSERT_EQ(Sent(cmdSetWDTLoadOff).size(), 1u);
  EXPECT_EQ(Sent(cmdSetWDTLoadOff)[0], (std::vector<uint8_t>{0, 3, 2}));
  EXPECT_TRUE(Sent(cmdSetWDTPCReset).empty());
  // The command line's check replaces the file's.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(lineMark); }));
  EXPECT_FALSE(std::filesystem::exists(fileMark));
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

TEST_F(DaemonTest, SighupReadsTheConfigFileAgain) {
  const std::string conf = File("dovrixd.conf").string();
  Write("dovrixd.conf", "period = 3\nrelay = 2\ncheck = true\ncheck-interval = 1\n");
  auto d = Start({"--config", conf});
  ASSERT_TRUE(d->Says(".*armed: period 3 s, relay 2, resets the computer.*")) << d->Err();

  Write("dovrixd.conf",
        "period = 4\nrelay = 3\nmode = load\ncheck = exit 3\n"
        "check-retries = 1\ncheck-interval = 1\n");
  d->Signal(SIGHUP);
  ASSERT_TRUE(d->Says(".*arming anew: period 4 s, relay 3, cuts the load")) << d->Err();
  ASSERT_TRUE(WaitUntil([&] { return Sent(cmdSetWDTLoadOff).size() == 1; })) << d->Err();
  EXPECT_EQ(Sent(cmdSetWDTLoadOff)[0], (std::vector<uint8_t>{0, 4, 3}));
  ASSERT_TRUE(
      d->Says(".*check 'exit 3' failed 1 time in a row \\(exit code 3\\): stopping "
              "restarts; the board acts within 4 s"))
      << d->Err();

  Write("dovrixd.conf", "period = 0\nrelay = 3\n");
  d->Signal(SIGHUP);
  ASSERT_TRUE(
      d->Says(".*SIGHUP: .*dovrixd.conf:1: period takes 1 to 1800 seconds; the settings "
              "in use stay"))
      << d->Err();
  ASSERT_TRUE(d->Running());

  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // Disarmed the way it was last armed.
  ASSERT_EQ(Sent(cmdSetWDTLoadOff).size(), 2u);
  EXPECT_EQ(Sent(cmdSetWDTLoadOff)[1], (std::vector<uint8_t>{0, 0, 3}));
  EXPECT_FALSE(Sim->WDT().Armed);
}

// --dry-run reads the board and runs the checks, and only says what it would do: nothing is armed,
// restarted or switched.
TEST_F(DaemonTest, ADryRunOnlyReadsTheBoardAndSaysWhatItWouldDo) {
  const std::string ok = File("ok").string();
  auto d = Start({"--dry-run", "--period", "30", "--relay", "4", "--check", "test -e " + ok,
                  "--check-interval", "1", "--check-retries", "2", "--mqtt", "mqtt://127.0.0.1:1"});
  ASSERT_TRUE(
      d->Says(".*dry run: round done; dovrixd would stop the restarts: the board would "
              "reset the computer within 30 s"))
      << d->Err();
  const std::string goesOn = ".*dry run: round done; dovrixd would go on restarting the watchdog.*";
  const int before = CountLines(d->Err(), goesOn);
  Write("ok", "");
  ASSERT_TRUE(WaitUntil([&] { return CountLines(d->Err(), goesOn) > before; })) << d->Err();
  EXPECT_TRUE(d->Says(".*board '.*' on COM1: 4 relays, watchdog")) << d->Err();
  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*MQTT.*connected.*"), 0) << r.Err;
  for (uint8_t cmd :
       {cmdSetWDTPCReset, cmdSetWDTLoadOff, cmdResetWDT, cmdSetRelays, cmdSetDateTime})
    EXPECT_TRUE(Sim->RequestsOf(cmd).empty()) << "command " << int(cmd) << " went out";
  EXPECT_FALSE(Sim->RequestsOf(cmdGetInfo).empty());
}

}  // namespace
}  // namespace dovrixd_test
