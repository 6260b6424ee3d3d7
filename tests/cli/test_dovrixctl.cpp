// dovrixctl run as a process against the simulated board: the bytes the board receives, and the
// text and exit code the user sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "CommandSet.h"
#include "CtlCases.h"
#include "Device.h"
#include "HostileNames.h"
#include "JsonReader.h"
#include "PortClaim.h"
#include "PtyPeer.h"
#include "SimPort.h"

namespace {

using namespace std::chrono_literals;

// dovrixctl as a running process: its output is gathered as it comes, so a test can wait for a
// line while the process goes on.
class TCtlProcess : public TChildProcess {
 public:
  // Passes the arguments on exactly as given. Tests that build their own list must name the config
  // folder themselves; CtlTest::Args adds it for the others.
  explicit TCtlProcess(const std::vector<std::string>& args)
      : TChildProcess(DOVRIXCTL_PATH, args) {}
};

// Gives each test a config folder of its own and a simulated board reachable there as COM1.
// dovrixctl runs as a separate process and meets the board through that folder; the test then
// compares the process's output and exit code with what Sim recorded. Commands that end by
// themselves go through Run, while the keep-alive tests hold a TCtlProcess and end it with a
// signal.
class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSim({}); }
  // Can be called again within a test to put a differently configured board at COM1, as the tests
  // for hostile names and for a board without clock or watchdog do.
  void StartSim(TSimConfig cfg) { StartSimAt(Sim, cfg, Cfg.Ports()); }
  // Puts the global options in front, so {"relays"} becomes --config-dir DIR --port 1 relays. As
  // the port is fixed here, tests aimed at another COM number build their list without this
  // method.
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config-dir", Cfg.Dir().string(), "--port", "1"});
    return args;
  }
  // Returns once the process has ended and sends it no signal, so it suits commands that finish by
  // themselves. A keep-alive that goes on restarting needs a TCtlProcess and Finish with a signal.
  TRun Run(std::vector<std::string> args) { return TCtlProcess(Args(std::move(args))).Finish(); }
  // The board on new pseudo-terminals after an unplugging, COM1 pointed at them.
  void Replug() {
    // The order matters: the replugged board sits on new terminals, so the COM1 entry can be
    // pointed at them only afterwards. Linked first, it would still lead to the old ones.
    Sim->Replug();
    LinkSim(*Sim, Cfg.Ports());
  }
  // The data bytes of each request with this command, in the order received; empty when the board
  // got none. Arming with period 20 s through relay 3 shows up as {0, 20, 3}.
  std::vector<std::vector<uint8_t>> Sent(uint8_t cmd) {
    std::vector<std::vector<uint8_t>> data;
    for (const auto& r : Sim->RequestsOf(cmd)) data.push_back(r.Data);
    return data;
  }

  // Declared before Sim and so destroyed after it: the config folder is still there while the
  // board is taken down.
  TTempConfig Cfg;
  std::unique_ptr<TSimBoard> Sim;
};

class CtlTable : public CtlTest, public ::testing::WithParamInterface<CtlCase> {};

TEST_P(CtlTable, SendsExactlyWhatTheCommandSays) {
  const CtlCase& c = GetParam();
  // The board's state has to be in place before the process starts, since the command acts on what
  // it finds there. ExpectOutcome then gets both the finished run and the board.
  PrepareBoard(*Sim, c);
  ExpectOutcome(c, Run(c.args), *Sim);
}

// The rows are numbered because a test name may hold only letters, digits and underscores. A row
// inserted in the middle renumbers the ones after it, which matters to anyone filtering by name.
INSTANTIATE_TEST_SUITE_P(Commands, CtlTable, ::testing::ValuesIn(CtlCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The help lists each command at the start of a line of its own, in lines that fit a terminal.
TEST(CtlHelp, ListsEachCommandOnALineOfItsOwn) {
  // Run without a config folder, a port or a board: the help has to work with none of them.
  const TRun r = TCtlProcess({"--help"}).Finish();
  ASSERT_EQ(r.Exit, 0) << r.Err;
  // The leading line end ties each text to the start of a line, and the spaces after it fix the
  // indent: two for commands, none for options. A command mentioned in the middle of a sentence
  // does not count.
  for (const char* start :
       {"\n--names FILE: ", "\n--json: ", "\n  ports ", "\n  info ", "\n  relays | inputs ",
        "\n  relay N on|off|toggle ", "\n  relay all off ", "\n  wdt arm ", "\n  wdt keepalive ",
        "\n  clock | clock sync ", "\n  watch [--interval S] [--count N] [--csv]\n", "\n  com CH ",
        "\n  capture [--seconds S]"})
    EXPECT_NE(r.Out.find(start), std::string::npos) << start;
  std::istringstream in(r.Out);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 100u) << line;
}

TEST_F(CtlTest, ReadsTheBoard) {
  // Relays 1 and 3 on, 2 and 4 off, as the lines expected below show. The mixed pattern catches an
  // output that is inverted or shifted by one.
  Sim->SetRelays(R13);
  TRun r = Run({"relays"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, "relay 1 on\nrelay 2 off\nrelay 3 on\nrelay 4 off\n");

  r = Run({"info", "--json"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"name\": \"Dovrix-SIM\", \"relays\": 4, \"inputs\": 8"), std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("\"temperatures\": [25, 24, null]"), std::string::npos) << r.Out;

  // Three processes in a row share the state kept by the board: the bytes written come back
  // through read-clear, and the plain read after it gives just a line end, which shows that the
  // clearing took place.
  ASSERT_EQ(Run({"com", "1", "write", "4142"}).Exit, 0);
  r = Run({"com", "1", "read-clear"});
  EXPECT_EQ(r.Out, "4142\n");
  EXPECT_EQ(Run({"com", "1", "read"}).Out, "\n");

  r = Run({"ports"});  // this machine's own serial devices may follow
  // rfind from position 0 is a prefix test: COM1 must be the first line, while whatever follows it
  // is left open.
  EXPECT_EQ(r.Out.rfind("COM1\t" + Sim->SlavePath() + "\n", 0), 0u) << r.Out;
}

// The raw control bytes of a text: C0 but the line end, DEL, and the C1 controls in UTF-8.
std::string RawControls(const std::string& text) {
  std::string found;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F, so the lead byte alone decides
    // nothing: 0xC2 0xA0 is a printable space and passes. The length is tested first, so a text
    // ending in 0xC2 is not read past its end.
    const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    // Collects decimal values for the failure message, so "Fan \xc2\x9b" gives "194 ". Tab and
    // carriage return count as controls here; an empty result means that none was found.
    if ((c < 0x20 && c != '\n') || c == 0x7f || c1) found += std::to_string(c) + " ";
  }
  return found;
}

// --names takes what dovrixd's settings file calls the relays and inputs into the text (JSON keeps
// its shape); the file's other lines are dovrixd's and passed over.
TEST_F(CtlTest, NamesFromTheKeepersSettingsAreInTheText) {
  const std::string file = (Cfg.Dir() / "dovrixd.conf").string();
  // The commented-out name for relay 1 must not win over the real one, and the lines for period,
  // relay and input class must not be taken for errors. The name of relay 3 ends in a C1 control
  // to test the escaping.
  std::ofstream(file) << "period = 60\nrelay = 4\n# relay-1-name = Old\nrelay-1-name = Насос №1\n"
                         "relay-3-name = Fan \xc2\x9b\ninput-2-name = Door\ninput-2-class = door\n";
  Sim->SetRelays(R13);
  TRun r = Run({"--names", file, "relays"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "relay 1 on (Насос №1)\nrelay 2 off\nrelay 3 on (Fan \\u009b)\nrelay 4 off\n");
  EXPECT_EQ(RawControls(r.Out), "");
  r = Run({"--names", file, "inputs"});
  EXPECT_NE(r.Out.find("input 2 inactive (Door)\n"), std::string::npos) << r.Out;
  r = Run({"--names", file, "relay", "3", "off"});
  EXPECT_EQ(r.Out, "relay 3 off (Fan \\u009b)\n") << r.Err;
  // Byte for byte the same with and without --names, so a program that reads the JSON is
  // unaffected by the settings file.
  EXPECT_EQ(Run({"--names", file, "--json", "relays"}).Out, Run({"--json", "relays"}).Out);

  std::ofstream(file) << "relay-1-name = Pump\nrelay-2-name = \n";
  r = Run({"--names", file, "relays"});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("dovrixd.conf:2: relay-2-name takes 1 to 64 characters"), std::string::npos)
      << r.Err;
  r = Run({"--names", (Cfg.Dir() / "none.conf").string(), "relays"});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("cannot read"), std::string::npos) << r.Err;
}

// What the board calls itself reaches the terminal escaped, whole; as JSON it is the name itself.
TEST_F(CtlTest, ABoardsNameNeverActsOnTheTerminal) {
  std::vector<THostileName> names = HostileNames();
  // The name and its shown form are the same here: this row tests that length alone leads to no
  // cutting or escaping.
  names.push_back({"a long name", LongName(), LongName()});
  for (const THostileName& n : names) {
    TSimConfig cfg;
    cfg.Name = n.Name;
    // Each name needs a board of its own, because the name is part of the configuration the board
    // is started with.
    StartSim(cfg);
    TRun r = Run({"info"});
    EXPECT_EQ(r.Exit, 0) << n.What << ": " << r.Err;
    EXPECT_EQ(RawControls(r.Out), "") << n.What;
    // The match runs from the label to the start of the next line, so a name that is cut short,
    // has something added or brings its own line break does not pass.
    EXPECT_NE(r.Out.find("Name:         " + n.Shown + "\nRelays:"), std::string::npos)
        << n.What << ": " << r.Out;

    r = Run({"--json", "info"});
    EXPECT_EQ(r.Exit, 0) << n.What << ": " << r.Err;
    EXPECT_EQ(RawControls(r.Out), "") << n.What;
    // No value means the output was not valid JSON. The fatal check ends the test before the
    // pointer below is used.
    const auto members = TJsonReader::StringMembers(r.Out);
    ASSERT_TRUE(members) << n.What << ": no valid JSON: " << r.Out;
    // Compares the decoded member with the raw name: the escapes in the JSON must lead back to
    // exactly what the board sent, unlike the text output, which keeps its escapes visible.
    EXPECT_EQ(members->at("name"), n.Name) << n.What;
  }
}

// The command line is checked in full before any port is opened. COM50 does not exist, so a port
// opened first would end each of these with exit 3; the board on COM1 is never asked anything.
struct LineCase {
  const char* what;
  // Nothing is added but the config folder, so each row names its own port or device, or leaves it
  // out.
  std::vector<std::string> args;  // after --config-dir; {dir} stands for the config folder
  int exit;
  // Matched against the whole stream, so an empty pattern demands an empty stream. '.' does not
  // match a line end, hence the [\s\S]* in the help row.
  std::string out;  // the whole standard output, as a pattern
  std::string err;  // the whole standard error, as a pattern
};
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.what;
}

class CtlLine : public CtlTest, public ::testing::WithParamInterface<LineCase> {};

// Creates the targets the rows refer to, a regular file and a COM2 entry leading to /dev/null,
// then runs the line and checks both streams in full. The last check shows that the board on COM1
// received no request.
TEST_P(CtlLine, IsCheckedBeforeAnyPortOpens) {
  const LineCase& c = GetParam();
  std::ofstream(Cfg.Dir() / "plain") << "not a port\n";
  // /dev/null can be opened but is no terminal, so the row using COM2 checks that the kind of
  // device is examined and not just whether it opens.
  Cfg.Link(2, "/dev/null");
  std::vector<std::string> args{"--config-dir", Cfg.Dir().string()};
  for (std::string a : c.args) {
    // Replaces the first {dir} of an argument, five characters long; a second one in the same
    // argument would stay as it is.
    if (auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, Cfg.Dir().string());
    args.push_back(a);
  }
  const TRun r = TCtlProcess(args).Finish();
  EXPECT_EQ(r.Exit, c.exit) << r.Out << r.Err;
  EXPECT_TRUE(std::regex_match(r.Out, std::regex(c.out))) << r.Out;
  EXPECT_TRUE(std::regex_match(r.Err, std::regex(c.err))) << r.Err;
  EXPECT_TRUE(Sim->Requests().empty());
}

const std::string Version = R"x(dovrixctl \d+\.\d+\.\d+\.\d+\n)x";
// Starts with the line end that closes the message before it, so it can be appended directly. It
// belongs to exit 2 in text form: the JSON errors and the port failures with exit 3 come without
// this hint.
const std::string TryHelp = R"x(\nTry 'dovrixctl --help'\.\n)x";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Usage, CtlLine,
    ::testing::Values(
        LineCase{"version", {"--port", "50", "--version"}, 0, Version, ""},
        LineCase{"version, short", {"-V"}, 0, Version, ""},
        LineCase{"version as JSON", {"--json", "--version"}, 0, R"x(\{"program": "dovrixctl", "version": "[0-9.]+"\}\n)x", ""},
        LineCase{"help as a command", {"--port", "50", "help"}, 0, R"x(Usage: dovrixctl [\s\S]*wdt disarm[\s\S]*)x", ""},
        LineCase{"unknown command", {"--port", "50", "frobnicate"}, 2, "", std::string(R"x(dovrixctl: unknown command 'frobnicate' \(see dovrixctl --help\))x") + TryHelp},
        LineCase{"unknown command as JSON", {"--json", "--port", "50", "frobnicate"}, 2, "", R"x(\{"error": "unknown command 'frobnicate' \(see dovrixctl --help\)", "exit": 2\}\n)x"},
        LineCase{"no relay 9", {"--port", "50", "relay", "9", "on"}, 2, "", std::string("dovrixctl: relay numbers are 1 to 8") + TryHelp},
        LineCase{"--ms without pulse", {"--port", "50", "relay", "1", "on", "--ms", "5"}, 2, "", "dovrixctl: --ms belongs to relay N pulse" + TryHelp},
        LineCase{"arming without a relay", {"--port", "50", "wdt", "arm", "--period", "5"}, 2, "", "dovrixctl: wdt arm needs --relay 1 to 8" + TryHelp},
        LineCase{"status takes no options", {"--port", "50", "wdt", "status", "--relay", "1"}, 2, "", "dovrixctl: wdt status takes no options" + TryHelp},
        LineCase{"keep-alive with period 0", {"--port", "50", "wdt", "keepalive", "--period", "0"}, 2, "", "dovrixctl: wdt keepalive takes --period 1 to 1800 \\(seconds\\)" + TryHelp},
        LineCase{"keep-alive in an unknown mode", {"--port", "50", "wdt", "keepalive", "--mode", "cut"}, 2, "", "dovrixctl: --mode is reset or load" + TryHelp},
        LineCase{"keep-alive as JSON", {"--port", "50", "--json", "wdt", "keepalive"}, 2, "", R"x(\{"error": "--json does not apply to 'wdt keepalive'.*", "exit": 2\}\n)x"},
        LineCase{"watch in two formats", {"--port", "50", "--json", "watch", "--csv"}, 2, "", R"x(\{"error": "--csv and --json are two formats; give one of them", "exit": 2\}\n)x"},
        LineCase{"watch faster than 0.1 s", {"--port", "50", "watch", "--interval", "0.05"}, 2, "", R"x(dovrixctl: --interval takes seconds from 0\.1 to 86400 .*)x" + TryHelp},
        LineCase{"watch with a signed count", {"--port", "50", "watch", "--count", "+3"}, 2, "", R"x(dovrixctl: --count takes 1 to 1000000000 \(rows\))x" + TryHelp},
        LineCase{"a port number with a space", {"--port", " 1", "info"}, 2, "", "dovrixctl: --port takes a COM number from 1 to 127" + TryHelp},
        LineCase{"channel 0", {"--port", "50", "com", "0", "read"}, 2, "", "dovrixctl: channel numbers are 1 to 255" + TryHelp},
        LineCase{"port and device", {"--port", "50", "--device", "/dev/null", "info"}, 2, "", "dovrixctl: --port and --device .*" + TryHelp},
        LineCase{"unknown option", {"--frob", "info"}, 2, "", "dovrixctl: unknown option --frob" + TryHelp},
        LineCase{"no command", {"--port", "50"}, 2, "", "dovrixctl: no command given" + TryHelp},
        LineCase{"a sound command on a missing port", {"--port", "50", "info"}, 3, "", R"x(Cannot open COM50: no device stands behind it.*\n)x"},
        LineCase{"the same as JSON", {"--port", "50", "--json", "info"}, 3, "", R"x(\{"error": "Cannot open COM50: no device stands behind it.*", "exit": 3\}\n)x"},
        LineCase{"/dev/null", {"--device", "/dev/null", "info"}, 3, "", R"x(/dev/null is not a serial port\.\n)x"},
        LineCase{"a regular file", {"--device", "{dir}/plain", "relays"}, 3, "", R"x(/.*/plain is not a serial port\.\n)x"},
        LineCase{"a COM number leading to /dev/null", {"--port", "2", "--json", "clock"}, 3, "", R"x(\{"error": "Cannot open COM2: /dev/null is not a serial port\.", "exit": 3\}\n)x"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
// clang-format on

// --json: one object a command on standard output; a failure as one object on standard error.
struct JsonCase {
  const char* what;
  std::vector<std::string> args;
  // Runs on the board before dovrixctl starts, after relays 1 and 3 were switched on. May be
  // nullptr when the row needs nothing more.
  std::function<void(TSimBoard&)> setUp;
  int exit;
  // A pattern for the whole stream, line end included, so a second object or a stray message fails
  // the row.
  std::string json;  // the whole output (standard output for exit 0, else standard error)
};
void PrintTo(const JsonCase& c, std::ostream* os) {
  *os << c.what;
}

class CtlJson : public CtlTest, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(CtlJson, OneObjectPerCommand) {
  const JsonCase& c = GetParam();
  // The common starting point that the expected lists build on: 'relay all off' reports changed
  // [1, 3] from here. With the watchdog armed on relay 3 the same command reports changed [1] and
  // left_alone 3.
  Sim->SetRelays(R13);
  if (c.setUp) c.setUp(*Sim);
  std::vector<std::string> args{"--json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const TRun r = Run(args);
  EXPECT_EQ(r.Exit, c.exit) << r.Out << r.Err;
  // Success speaks on standard output and failure on standard error. The other stream must be
  // empty, so that a caller can parse either one without filtering.
  const std::string& text = c.exit == 0 ? r.Out : r.Err;
  EXPECT_TRUE(std::regex_match(text, std::regex(c.json))) << text;
  EXPECT_EQ(c.exit == 0 ? r.Err : r.Out, "");
}

// Armed with a period of 60 s through relay 2, a relay that is off in the common starting state.
// The rows use it for status, disarming, a restart and the refusal to switch the watchdog's own
// relay.
void ArmedOn2(TSimBoard& b) {
  b.SetWDT(true, 60, 60, 2);
}
// Checks the shape of a date and time and not its value, for rows whose clock is not set to a
// known time.
constexpr const char* Iso = R"x(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)x";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Json, CtlJson,
    ::testing::Values(
        JsonCase{"info", {"info"}, nullptr, 0, std::string(R"x(\{"name": "Dovrix-SIM", "relays": 4, "inputs": 8, "clock": ")x") + Iso + R"x(", "watchdog": \{"armed": false, "period": 0, "count": 0, "relay": 0, "mode": null\}, "temperatures": \[25, 24, null\], "channels": 2\}\n)x"},
        JsonCase{"relays", {"relays"}, nullptr, 0, R"x(\{"relays": \[true, false, true, false\]\}\n)x"},
        JsonCase{"inputs", {"inputs"}, [](TSimBoard& b) { b.SetInputs({false, true}); }, 0, R"x(\{"inputs": \[false, true, false, false, false, false, false, false\]\}\n)x"},
        JsonCase{"relay on", {"relay", "2", "on"}, nullptr, 0, R"x(\{"relay": 2, "on": true, "changed": \[2\], "relays": \[true, true, true, false\]\}\n)x"},
        JsonCase{"relay already on", {"relay", "3", "on"}, nullptr, 0, R"x(\{"relay": 3, "on": true, "changed": \[\], "relays": \[true, false, true, false\]\}\n)x"},
        JsonCase{"all off", {"relay", "all", "off"}, nullptr, 0, R"x(\{"changed": \[1, 3\], "left_alone": null, "relays": \[false, false, false, false\]\}\n)x"},
        JsonCase{"all off, armed watchdog", {"relay", "all", "off"}, [](TSimBoard& b) { b.SetWDT(true, 60, 60, 3); }, 0, R"x(\{"changed": \[1\], "left_alone": 3, "relays": \[false, false, true, false\]\}\n)x"},
        JsonCase{"pulse", {"relay", "4", "pulse", "--ms", "50"}, nullptr, 0, R"x(\{"relay": 4, "pulse_ms": 50, "during": \[true, false, true, true\], "relays": \[true, false, true, false\]\}\n)x"},
        JsonCase{"watchdog status", {"wdt", "status"}, ArmedOn2, 0, R"x(\{"watchdog": \{"armed": true, "period": 60, "count": \d+, "relay": 2, "mode": null\}\}\n)x"},
        JsonCase{"arming", {"wdt", "arm", "--period", "300", "--relay", "2", "--mode", "load"}, nullptr, 0, R"x(\{"watchdog": \{"armed": true, "period": 300, "count": null, "relay": 2, "mode": "load"\}\}\n)x"},
        JsonCase{"disarming", {"wdt", "disarm"}, ArmedOn2, 0, R"x(\{"watchdog": \{"armed": false, "period": 0, "count": null, "relay": 2, "mode": null\}\}\n)x"},
        JsonCase{"watchdog restart", {"wdt", "reset"}, ArmedOn2, 0, R"x(\{"restarted": true\}\n)x"},
        JsonCase{"no restart of a disarmed watchdog", {"wdt", "reset"}, nullptr, 1, R"x(\{"error": "The watchdog is not armed \(period 0 s\); arm it first with 'wdt arm'\.", "exit": 1\}\n)x"},
        JsonCase{"clock", {"clock"}, [](TSimBoard& b) { b.SetClock({15, 12, 26, 17, 20, 0}); }, 0, R"x(\{"clock": "2026-12-15T17:20:0\d"\}\n)x"},
        JsonCase{"clock sync", {"clock", "sync"}, nullptr, 0, std::string(R"x(\{"clock": ")x") + Iso + R"x("\}\n)x"},
        JsonCase{"channel read", {"com", "1", "read"}, [](TSimBoard& b) { b.SetChannelRx(1, {0x41, 0x0A}); }, 0, R"x(\{"channel": 1, "data": "410A", "rate": \d+\}\n)x"},
        JsonCase{"channel rate", {"com", "2", "rate", "9600"}, nullptr, 0, R"x(\{"channel": 2, "rate": 9600\}\n)x"},
        JsonCase{"channel write", {"com", "1", "write", "414243"}, nullptr, 0, R"x(\{"channel": 1, "sent": 3\}\n)x"},
        JsonCase{"channel clear", {"com", "1", "clear"}, nullptr, 0, R"x(\{"channel": 1, "cleared": true\}\n)x"},
        JsonCase{"ports", {"ports"}, nullptr, 0, R"x(\{"ports": \[\{"name": "COM1", "device": "/dev/pts/\d+"\}.*\]\}\n)x"},
        JsonCase{"silence", {"info"}, [](TSimBoard& b) { b.SetFault(TSimFault::Silence); }, 1, R"x(\{"error": "The board did not answer\.", "exit": 1\}\n)x"},
        JsonCase{"the watchdog's relay", {"relay", "2", "on"}, ArmedOn2, 1, R"x(\{"error": "Relay 2 is driven by the armed watchdog and is left alone\.", "exit": 1\}\n)x"},
        JsonCase{"malformed answer", {"relays"}, [](TSimBoard& b) { b.SetGarble({cmdGetRelays}, TSimGarble::BadHex); }, 1, R"x(\{"error": "The board sent a malformed answer: .+", "exit": 1\}\n)x"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
// clang-format on

TEST_F(CtlTest, ABoardWithoutClockOrWatchdogSaysSoAlike) {
  // Both features are missing at once, so each command has to name the one it needs: the clock
  // commands complain about the clock, the wdt commands about the watchdog.
  TSimConfig bare;
  bare.HasClock = false;
  bare.HasWDT = false;
  StartSim(bare);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"clock"}, "The board has no clock.\n"},
      {{"clock", "sync"}, "The board has no clock.\n"},
      {{"wdt", "status"}, "The board has no watchdog.\n"},
      {{"wdt", "arm", "--period", "5", "--relay", "1"}, "The board has no watchdog.\n"},
      {{"wdt", "disarm"}, "The board has no watchdog.\n"},
      {{"wdt", "reset"}, "The board has no watchdog.\n"},
      {{"wdt", "keepalive"}, "The board has no watchdog.\n"},
      {{"--json", "clock"}, "{\"error\": \"The board has no clock.\", \"exit\": 1}\n"},
  };
  for (const auto& [args, says] : cases) {
    const TRun r = Run(args);
    EXPECT_EQ(r.Exit, 1) << args[0];
    EXPECT_EQ(r.Err, says);
  }
  // The refusal has to come before anything is sent: none of the commands that set the clock or
  // arm or restart the watchdog may have reached the board.
  for (uint8_t cmd : {cmdSetDateTime, cmdSetWDTPCReset, cmdSetWDTLoadOff, cmdResetWDT})
    EXPECT_TRUE(Sent(cmd).empty()) << int{cmd};
}

// An entry whose owner (a simulated board) was killed leads to a terminal that is someone else's
// by now: dovrixctl finds no port there and never writes to it.
TEST_F(CtlTest, AnEntryLeftByAKilledOwnerIsNoPort) {
  // Stands for the terminal that now belongs to someone else. It records what it receives, so the
  // end of the test can show that nothing was written to it.
  TPtyPeer terminal;
  Cfg.Link(2, terminal.SlavePath());
  // Tells the parent when the claim is in place. Without it the first 'ports' could run before the
  // child has recorded its entry.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t owner = ::fork();
  if (owner == 0) {
    TPortClaim claim;
    std::string why;
    // Record is tried only after Take succeeded. The claim is a local of the child, which then
    // pauses, so it stays held until the kill.
    const bool ok = claim.Take(Cfg.Ports(), 2, why) && claim.Record({terminal.SlavePath()}, why);
    // _exit ends the child without running destructors or exit handlers, which it would otherwise
    // run on its copies of the parent's fixture.
    if (::write(ready[1], ok ? "y" : "n", 1) != 1 || !ok) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  // Blocks until the child has written. The parent closed its own write end before this, so a
  // child that dies early makes the read return 0 and the check fail, where an open end would
  // leave it waiting forever.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  const std::string listed = "COM2\t" + terminal.SlavePath() + "\n";
  EXPECT_NE(Run({"ports"}).Out.find(listed), std::string::npos) << "listed while its owner runs";

  ::kill(owner, SIGKILL);
  int status = 0;
  // SIGKILL gives the owner no chance to remove its entry, which is the state under test. Waiting
  // for the child makes sure it is gone before 'ports' looks again.
  ASSERT_TRUE(WaitChild(owner, status, "the entry's owner"));
  EXPECT_EQ(Run({"ports"}).Out.find(listed), std::string::npos);
  // Built by hand because Args would add port 1, and the stale entry is COM2.
  const TRun r = TCtlProcess({"--config-dir", Cfg.Dir().string(), "--port", "2", "info"}).Finish();
  EXPECT_EQ(r.Exit, 3);
  EXPECT_EQ(r.Err, "Cannot open COM2: no device stands behind it (see 'dovrixctl ports').\n");
  EXPECT_TRUE(terminal.Requests().empty());
}

TEST_F(CtlTest, ClockSyncSendsTheLocalTime) {
  TRun r = Run({"clock", "sync"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  auto sent = Sent(cmdSetDateTime);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 6u);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Compares just the month and the year: the time is read here after the process has ended, so
  // the finer fields may have moved on since the board was set.
  EXPECT_EQ(sent[0][1], local.tm_mon + 1);
  // The year is sent as one byte counted from 2000: for 2026, tm_year is 126, and 126 + 1900 -
  // 2000 gives 26.
  EXPECT_EQ(sent[0][2], (local.tm_year + 1900 - 2000) % 256);
  r = Run({"clock"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out.size(), 20u) << r.Out;  // 2026-12-15 17:20:00 and a line end
}

TEST_F(CtlTest, FailuresExplainThemselves) {
  // A board with 5 relays is refused by name of that count, and before any switching: the board
  // must have received no request to set relays.
  TSimConfig five;
  five.Relays = 5;
  StartSim(five);
  TRun r = Run({"relay", "1", "on"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("5 relays"), std::string::npos) << r.Err;
  EXPECT_TRUE(Sent(cmdSetRelays).empty());

  // A new board, so the fault set next and the recorded requests start from nothing.
  StartSim({});
  Sim->SetGarble({cmdGetRelays}, TSimGarble::BadHex);  // the step before the change goes out
  r = Run({"relay", "1", "on"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err.rfind("The board sent a malformed answer: ", 0), 0u) << r.Err;
  EXPECT_TRUE(Sent(cmdSetRelays).empty());

  Sim->SetFault(TSimFault::Silence);
  r = Run({"info"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "The board did not answer.\n");

  // COM9 has no entry in the config folder, which ends in exit 3 for the port, unlike the exit 1
  // of a board that is reached but fails.
  r = TCtlProcess({"--config-dir", Cfg.Dir().string(), "--port", "9", "info"}).Finish();
  EXPECT_EQ(r.Exit, 3);
  EXPECT_NE(r.Err.find("Cannot open COM9: no device"), std::string::npos) << r.Err;

  // The test process itself holds COM1 from here to the end of the test. The check of its error
  // comes first, because without a successful hold the run below would prove nothing.
  TDovrix holder(1, TPortMap(Cfg.Ports(), Cfg.Dir() / "nodev"));
  ASSERT_EQ(holder.Error(), errNoError);
  r = Run({"info"});
  EXPECT_EQ(r.Exit, 3);
  EXPECT_NE(r.Err.find("in use by another program"), std::string::npos) << r.Err;
}

// An arming whose answer is lost is done when the board's description shows it; a board that
// reports otherwise did not take it.
TEST_F(CtlTest, ArmingWithItsAnswerLostFailsWhenTheBoardDoesNotReportIt) {
  // The board receives the arming but its answer is lost, so dovrixctl can learn the outcome only
  // from what the board reports afterwards.
  Sim->SetGarble({cmdSetWDTPCReset}, TSimGarble::Lost);
  // The board falls back to disarmed as soon as it has the arming, before its answer is missed.
  std::thread board([&] {
    // Done on a second thread because Run blocks this one. The board disarms only if the arming
    // was seen; when the wait gives up without it, the thread ends and the checks below fail.
    if (WaitUntil([&] { return !Sent(cmdSetWDTPCReset).empty(); })) Sim->DisarmInPlace();
  });
  const TRun r = Run({"wdt", "arm", "--period", "60", "--relay", "2"});
  // Joined before the board is examined, and before the thread object goes out of scope:
  // destroying it while still joinable would end the whole test program.
  board.join();
  EXPECT_EQ(r.Exit, 1) << r.Out;
  EXPECT_EQ(r.Err, "The board did not confirm the command.\n");
  // One arming and no more: a lost answer must not lead dovrixctl to send the command again.
  EXPECT_EQ(Sent(cmdSetWDTPCReset).size(), 1u);
  EXPECT_FALSE(Sim->WDT().Armed);
}

// A disarmed board without both figures is refused: see the command table.
TEST_F(CtlTest, KeepAliveRestartsUntilInterruptedAndLeavesTheWatchdogArmed) {
  Sim->SetWDT(true, 30, 30, 2);
  // Started without --port, unlike the other keep-alive tests, so this also checks that COM1 is
  // used when no port is given.
  TCtlProcess ctl({"--config-dir", Cfg.Dir().string(), "wdt", "keepalive"});
  // The result is not checked here; the same count is tested after the process has ended, when its
  // error text is at hand too.
  WaitUntil([&] { return Sim->WDT().Restarts >= 3; });
  const TRun r = ctl.Finish(SIGINT);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_GE(Sim->WDT().Restarts, 3);
  EXPECT_TRUE(Sim->WDT().Armed);
  EXPECT_NE(r.Out.find("stays armed"), std::string::npos);
  // The board was armed already and no figures were given, so the keep-alive takes over the period
  // and relay it finds and sends no arming in either mode.
  EXPECT_TRUE(Sent(cmdSetWDTPCReset).empty());
  EXPECT_TRUE(Sent(cmdSetWDTLoadOff).empty());
}

using TInstant = std::chrono::steady_clock::time_point;

// The longest time between two restarts the board received within [from, to), leaving out the
// spans that overlap [deafFrom, deafTo], when the board was not listening.
std::chrono::milliseconds LongestRestartGap(const std::vector<TSimRequest>& restarts, TInstant from,
                                            TInstant to, TInstant deafFrom = {},
                                            TInstant deafTo = {}) {
  std::chrono::steady_clock::duration longest{};
  // Works on neighbouring pairs, so with no restart or just one the result is zero and would pass
  // an upper limit. Callers therefore first wait for a number of restarts.
  for (size_t i = 1; i < restarts.size(); ++i) {
    const auto a = restarts[i - 1].At, b = restarts[i].At;
    // Skips a pair that starts before 'from', ends at or after 'to', or touches the deaf span.
    // With a deaf span from 10.0 to 12.0 s, the pair 9.8 and 12.3 is left out and 12.3 to 12.6
    // counts. The default deaf span lies at the clock's epoch, before any restart, so it excludes
    // nothing.
    if (a < from || b >= to || (a <= deafTo && b >= deafFrom)) continue;
    longest = std::max(longest, b - a);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

constexpr const char* Stamp = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ";

// The keep-alive as a running process on a board whose watchdog would fire within two seconds of
// the last restart it received.
class CtlKeepAlive : public CtlTest {
 protected:
  void SetUp() override {
    // The base has to run first: it creates the board that is armed next. The process starts last
    // and so finds an armed watchdog, which it only has to keep.
    CtlTest::SetUp();
    Sim->SetWDT(true, 2, 2, 2);
    Ctl = std::make_unique<TCtlProcess>(Args({"wdt", "keepalive"}));
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // keep-alive that has already restarted the watchdog twice.
    ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Restarts >= 2; })) << Ctl->Err();
  }
  // Waits until the board has received this many more restarts, or the process ended.
  bool MoreRestarts(int n) {
    // The target counts from the restarts at the time of the call, so earlier ones do not help to
    // reach it.
    const int target = Sim->WDT().Restarts + n;
    // The wait also ends when the process does, to save the full timeout. The count is therefore
    // tested again: a process that died short of the target gives false.
    return WaitUntil([&] { return Sim->WDT().Restarts >= target || !Ctl->Running(); }) &&
           Sim->WDT().Restarts >= target;
  }
  // Looks at all the error text so far, so a line printed before the call satisfies it as well.
  // How often a line came is counted separately, after the process has ended.
  bool ErrSays(const std::string& pattern) {
    return WaitUntil([&] { return CountLines(Ctl->Err(), pattern) > 0; });
  }

  // A member of the derived class, so it is destroyed before the board and the config folder it is
  // using.
  std::unique_ptr<TCtlProcess> Ctl;
};

// A way the board's answers to restarts go wrong while the board still executes them.
struct SpoiltRestarts {
  const char* what;
  // Called on the board while the keep-alive is already running. It may set a garble or a fault;
  // the test clears both kinds again.
  std::function<void(TSimBoard&)> spoil;
  // No answer at all completes, so the line is opened anew (told as gone and back) while the
  // restarts go on; otherwise the board's descriptions keep it.
  bool reopened;
};
void PrintTo(const SpoiltRestarts& c, std::ostream* os) {
  *os << c.what;
}

class CtlKeepAliveSpoilt : public CtlKeepAlive,
                           public ::testing::WithParamInterface<SpoiltRestarts> {};

// Spoils the answers, waits for the complaint, lets restarts run on, repairs the answers and waits
// for the all-clear. With a restart every 300 ms, the eight asked for take about 2.4 s, more than
// the 2 s after which an unrestarted watchdog fires.
TEST_P(CtlKeepAliveSpoilt, GoesOnAndReportsEachChangeOnce) {
  const auto from = std::chrono::steady_clock::now();
  GetParam().spoil(*Sim);
  ASSERT_TRUE(
      ErrSays(std::string(Stamp) + "restarts failing: the board did not confirm a restart.*"))
      << Ctl->Err();
  // Longer than the watchdog's period: restarts that did not reach the board would let it fire.
  ASSERT_TRUE(MoreRestarts(8)) << Ctl->Err();
  ASSERT_TRUE(Ctl->Running());

  // Both are reset because the rows differ in which one they set; resetting the other changes
  // nothing.
  Sim->SetGarble({}, TSimGarble::None);
  Sim->SetFault(TSimFault::None);
  ASSERT_TRUE(ErrSays(std::string(Stamp) + "restarts confirmed again")) << Ctl->Err();
  ASSERT_TRUE(MoreRestarts(2));
  const auto to = std::chrono::steady_clock::now();

  const TRun r = Ctl->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*restarts failing.*"), 1) << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*restarts confirmed again"), 1) << r.Err;
  // The number of times the line was told as gone. The next checks want as many 'line back'
  // messages, and 2 * gone such lines in total, so one worded differently is caught too. With no
  // reopening, all the counts are zero.
  const int gone =
      CountLines(r.Err, std::string(Stamp) + "line gone: COM1, no answer for 2 s; reopening .*");
  EXPECT_EQ(gone, CountLines(r.Err, std::string(Stamp) + "line back: COM1 .*")) << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*line (gone|back).*"), 2 * gone) << r.Err;
  EXPECT_EQ(gone > 0, GetParam().reopened) << r.Err;
  EXPECT_NE(r.Out.find("Stopped restarting; the watchdog stays armed."), std::string::npos);
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_TRUE(Sim->WDT().Armed);
  // The limit is half the watchdog's 2 s period, so this notices a stall well before the watchdog
  // would fire.
  EXPECT_LT(LongestRestartGap(Sim->RequestsOf(cmdResetWDT), from, to), 1s);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CtlKeepAliveSpoilt,
    ::testing::Values(
        SpoiltRestarts{"bad hexadecimal",
                       [](TSimBoard& b) { b.SetGarble({cmdResetWDT}, TSimGarble::BadHex); }, false},
        SpoiltRestarts{"wrong marker",
                       [](TSimBoard& b) { b.SetGarble({cmdResetWDT}, TSimGarble::WrongMarker); },
                       false},
        SpoiltRestarts{"answers that never end", [](TSimBoard& b) { b.SetFault(TSimFault::Drip); },
                       true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(CtlKeepAlive, ReopensTheSameCOMNumberAfterTheBoardIsPluggedInAgain) {
  const auto from = std::chrono::steady_clock::now();
  ASSERT_TRUE(MoreRestarts(3));  // restarts on the first line to measure
  // Taken before the unplugging, as 'replugged' is taken after the new link stands. The two
  // instants enclose the whole time the board could not hear, so a gap caused by the outage is not
  // counted against the keep-alive.
  const auto unplugged = std::chrono::steady_clock::now();
  Sim->Unplug();
  ASSERT_TRUE(ErrSays(std::string(Stamp) + "line gone: COM1 hung up; reopening every 0\\.5 s"))
      << Ctl->Err();
  Replug();
  const auto replugged = std::chrono::steady_clock::now();
  // Read after the replugging, so the increase waited for next can come only from restarts on the
  // new line.
  const int before = Sim->WDT().Restarts;
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Restarts > before; })) << Ctl->Err();
  ASSERT_TRUE(MoreRestarts(3)) << Ctl->Err();
  const auto to = std::chrono::steady_clock::now();

  const TRun r = Ctl->Finish(SIGINT);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(CountLines(r.Err, std::string(Stamp) + "line gone: .*"), 1) << r.Err;
  EXPECT_EQ(
      CountLines(r.Err, std::string(Stamp) + "line back: COM1 \\(" + Sim->SlavePath() + "\\)"), 1)
      << r.Err;
  // An outage is told as the line going and coming back; it must not also be reported as failing
  // restarts.
  EXPECT_EQ(CountLines(r.Err, ".*restarts.*"), 0) << r.Err;
  EXPECT_EQ(Sim->WDT().Fired, 0);
  // Restarts before the unplugging and from the first one on the new line.
  EXPECT_LT(LongestRestartGap(Sim->RequestsOf(cmdResetWDT), from, to, unplugged, replugged), 1s);
}

// The board's watchdog falls back to disarmed while the line stays up (its chip reset behind a
// converter that kept the line): it is armed again as kept, and the change told once.
TEST_F(CtlKeepAlive, ArmsAWatchdogThatFellBackToDisarmedAgain) {
  // Measured from before the disarming, so the 1500 ms allowed below cover noticing the change,
  // arming again and the polling of this test.
  const auto disarmed = std::chrono::steady_clock::now();
  Sim->DisarmInPlace();
  ASSERT_TRUE(WaitUntil([&] {
    const TSimWDTState w = Sim->WDT();
    return w.Armed && w.Period == 2 && w.Relay == 2;
  })) << Ctl->Err();
  EXPECT_LT(std::chrono::steady_clock::now() - disarmed, 1500ms);
  ASSERT_TRUE(MoreRestarts(4)) << Ctl->Err();

  const TRun r = Ctl->Finish(SIGINT);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(CountLines(r.Err, std::string(Stamp) +
                                  "the board reports its watchdog disarmed: arming it again with "
                                  "period 2 s, relay 2"),
            1)
      << r.Err;
  EXPECT_EQ(CountLines(r.Err, std::string(Stamp) +
                                  "watchdog armed again: period 2 s, relay 2, resets the computer"),
            1)
      << r.Err;
  // Exactly one arming, with the period of 2 s and relay 2 the process found at its start. A
  // second entry would mean that it arms again without need.
  EXPECT_EQ(Sent(cmdSetWDTPCReset), (std::vector<std::vector<uint8_t>>{{0, 2, 2}}));
  EXPECT_EQ(Sim->WDT().Fired, 0);
}

// The period, relay and mode given are kept, whatever the board ran before.
TEST_F(CtlTest, KeepAliveArmsTheWatchdogAsGiven) {
  // Differs from the command line in period, relay and mode, so the wait below can end only after
  // all three have been changed.
  Sim->SetWDT(true, 30, 30, 2);
  TCtlProcess ctl(Args({"wdt", "keepalive", "--period", "20", "--relay", "3", "--mode", "load"}));
  ASSERT_TRUE(WaitUntil([&] {
    const TSimWDTState w = Sim->WDT();
    return w.Period == 20 && w.Relay == 3 && w.LoadOffMode && w.Restarts >= 3;
  })) << ctl.Err();
  const TRun r = ctl.Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("(period 20 s, relay 3)"), std::string::npos) << r.Out;
  EXPECT_EQ(CountLines(r.Err, std::string(Stamp) +
                                  "the board reports its watchdog armed with period 30 s, relay "
                                  "2: arming it again with period 20 s, relay 3"),
            1)
      << r.Err;
  EXPECT_EQ(CountLines(r.Err, std::string(Stamp) +
                                  "watchdog armed again: period 20 s, relay 3, cuts the load"),
            1)
      << r.Err;
  // One arming command in load mode brings all three figures across. Together with the empty list
  // below it shows that the board was not first armed in the other mode.
  EXPECT_EQ(Sent(cmdSetWDTLoadOff), (std::vector<std::vector<uint8_t>>{{0, 20, 3}}));
  EXPECT_TRUE(Sent(cmdSetWDTPCReset).empty());
}

// A disarmed board with both figures given is armed with them, once, and then kept so: the
// restarts begin after the arming and flow, and a fall back to disarmed is armed again.
struct ArmingKeepAlive {
  const char* what;
  std::vector<std::string> mode;  // --mode and its value, or nothing
  uint8_t cmd;                    // the arming command that must reach the board
  bool loadOff;
  const char* says;  // how the mode is told
};
void PrintTo(const ArmingKeepAlive& c, std::ostream* os) {
  *os << c.what;
}

class CtlKeepAliveArms : public CtlTest, public ::testing::WithParamInterface<ArmingKeepAlive> {};

TEST_P(CtlKeepAliveArms, ADisarmedBoardWithBothFigures) {
  const ArmingKeepAlive& c = GetParam();
  std::vector<std::string> args{"wdt", "keepalive", "--period", "3", "--relay", "2"};
  args.insert(args.end(), c.mode.begin(), c.mode.end());
  TCtlProcess ctl(Args(args));
  ASSERT_TRUE(WaitUntil([&] {
    const TSimWDTState w = Sim->WDT();
    // Also ends when the process does, so that a refusal at the start fails at the next check with
    // its error text and not after the full wait.
    return (w.Armed && w.Restarts >= 6) || !ctl.Running();
  })) << ctl.Err();
  ASSERT_TRUE(ctl.Running()) << ctl.Err();
  // One copy of the state, so that the period, relay and mode compared below belong to the same
  // moment.
  const TSimWDTState armed = Sim->WDT();
  EXPECT_EQ(armed.Period, 3);
  EXPECT_EQ(armed.Relay, 2);
  EXPECT_EQ(armed.LoadOffMode, c.loadOff);
  const auto arming = Sim->RequestsOf(c.cmd);
  // Fatal, because the following checks read the first entry, which would not exist if the board
  // had received no arming.
  ASSERT_EQ(arming.size(), 1u);
  EXPECT_EQ(arming[0].Data, (std::vector<uint8_t>{0, 3, 2}));
  const auto restarts = Sim->RequestsOf(cmdResetWDT);
  // Restarting a disarmed watchdog has no use, so the first restart must come after the arming.
  // The gaps are then measured from the arming on.
  EXPECT_GT(restarts.front().At, arming[0].At) << "a restart before the arming";
  EXPECT_LT(LongestRestartGap(restarts, arming[0].At, std::chrono::steady_clock::now()), 1s);

  Sim->DisarmInPlace();
  ASSERT_TRUE(WaitUntil([&] { return Sim->RequestsOf(c.cmd).size() == 2 || !ctl.Running(); }));
  // Waits for a restart later than the second arming, so the process is not stopped between arming
  // again and taking the restarts up again.
  ASSERT_TRUE(WaitUntil([&] {
    const auto again = Sim->RequestsOf(c.cmd);
    return Sim->RequestsOf(cmdResetWDT).back().At > again.back().At;
  })) << ctl.Err();

  const TRun r = ctl.Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // The whole of standard output: the announcement and the closing line. The arming again in
  // between is told on standard error and must not appear here.
  EXPECT_EQ(r.Out,
            std::string("The watchdog is disarmed: arming it (period 3 s, relay 2) to ") + c.says +
                ", then restarting it every 300 ms; should the board report it otherwise, it "
                "is armed so again. Ctrl-C stops.\nStopped restarting; the watchdog stays "
                "armed.\n");
  const std::string mode = c.loadOff ? "cuts the load" : "resets the computer";
  EXPECT_EQ(CountLines(r.Err, Stamp + std::string("watchdog armed: period 3 s, relay 2, ") + mode),
            1)
      << r.Err;
  // The first arming is told as 'armed' and the one after the fall back as 'armed again'. Each
  // must come once, matching the two arming requests counted below.
  EXPECT_EQ(
      CountLines(r.Err, Stamp + std::string("watchdog armed again: period 3 s, relay 2, ") + mode),
      1)
      << r.Err;
  EXPECT_EQ(Sim->RequestsOf(c.cmd).size(), 2u);
  // The command of the other mode must be absent, or a board asked to cut the load could for a
  // moment have been armed to reset the computer, and the reverse.
  EXPECT_TRUE(Sim->RequestsOf(c.loadOff ? cmdSetWDTPCReset : cmdSetWDTLoadOff).empty());
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_TRUE(Sim->WDT().Armed);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CtlKeepAliveArms,
    ::testing::Values(
        ArmingKeepAlive{"reset mode, not given", {}, cmdSetWDTPCReset, false, "reset the computer"},
        ArmingKeepAlive{"load mode", {"--mode", "load"}, cmdSetWDTLoadOff, true, "cut the load"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A line that fails at the keep-alive's start is waited for, not given up: once the board answers
// its description, the restarts begin.
struct FailingStart {
  const char* what;
  std::function<void(TSimBoard&)> spoil;
  // Adds an outage of the line while the process is still waiting for its first description, so
  // both kinds of waiting have to work together.
  bool unplugged;  // the board is also unplugged and plugged in again meanwhile
};
void PrintTo(const FailingStart& c, std::ostream* os) {
  *os << c.what;
}

class CtlKeepAliveStart : public CtlTest, public ::testing::WithParamInterface<FailingStart> {};

TEST_P(CtlKeepAliveStart, WaitsForTheBoard) {
  // Armed beforehand: once the board answers, there is nothing left to arm, and the test can
  // demand that no arming was sent.
  Sim->SetWDT(true, 30, 30, 2);
  // Set before the process starts, so that its very first question to the board already goes
  // wrong.
  GetParam().spoil(*Sim);
  TCtlProcess ctl(Args({"wdt", "keepalive"}));
  ASSERT_TRUE(
      ctl.Says(std::string(Stamp) + "waiting for the board: .*; asking again until it answers"))
      << ctl.Err();
  // The fault stays on through the unplugging and replugging and is lifted only afterwards, so the
  // process comes back to a line that is open but still silent.
  if (GetParam().unplugged) {
    Sim->Unplug();
    ASSERT_TRUE(ctl.Says(std::string(Stamp) + "line gone: .*")) << ctl.Err();
    Replug();
  }
  Sim->SetFault(TSimFault::None);
  Sim->SetGarble({}, TSimGarble::None);
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Restarts >= 3 || !ctl.Running(); })) << ctl.Err();
  ASSERT_TRUE(ctl.Running()) << ctl.Err();

  const TRun r = ctl.Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // Told once, however often the board was asked in the meantime and even when the line was lost
  // during the wait.
  EXPECT_EQ(CountLines(r.Err, ".*waiting for the board.*"), 1) << r.Err;
  // The period and relay come from the board's description, as the command line gave none: they
  // show that the process waited for a real answer before it began.
  EXPECT_NE(r.Out.find("Restarting the watchdog every 300 ms (period 30 s, relay 2)"),
            std::string::npos)
      << r.Out;
  EXPECT_TRUE(Sent(cmdSetWDTPCReset).empty());
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_TRUE(Sim->WDT().Armed);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CtlKeepAliveStart,
    ::testing::Values(
        FailingStart{"silence", [](TSimBoard& b) { b.SetFault(TSimFault::Silence); }, false},
        FailingStart{"malformed descriptions",
                     [](TSimBoard& b) { b.SetGarble({cmdGetInfo}, TSimGarble::BadHex); }, false},
        FailingStart{"wrong marker", [](TSimBoard& b) { b.SetFault(TSimFault::WrongMarker); },
                     false},
        FailingStart{"silence, then a hang-up",
                     [](TSimBoard& b) { b.SetFault(TSimFault::Silence); }, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
