// dovrixctl capture run against the simulated board: the JSON lines it writes, the requests the
// board receives (reads only, even from a board whose watchdog is armed), how a failing board is
// recorded, and dovrixctl reading the capture's replay (dovrix-sim --replay) as it read the board.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CommandSet.h"
#include "CtlCases.h"
#include "Frame.h"
#include "JsonReader.h"
#include "PtyPeer.h"
#include "SimBoard.h"
#include "SimPort.h"

namespace {

namespace fs = std::filesystem;
using TMembers = std::map<std::string, std::string>;

// Input 2 alone is on; on the line it is the second of the ten bytes after 33 in the answer
// ":3300010000000000000000;".
constexpr std::array<bool, 10> Input2{false, true,  false, false, false,
                                      false, false, false, false, false};

// Gives each test a fresh simulated board linked as COM1 in its own temporary folder. Capture runs
// dovrixctl into File, Lines parses that file back, and Sim keeps its own list of the requests it
// received for comparison.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSim({}); }
  // Replaces the board and its link, so whatever was set on the earlier board is gone; set relays,
  // inputs and faults after this call.
  void StartSim(TSimConfig cfg) { StartSimAt(Sim, cfg, Cfg.Ports()); }
  // dovrixctl on COM1 of the config folder given (the simulated board's by default).
  TRun Ctl(std::vector<std::string> args, const TTempConfig* cfg = nullptr) {
    // The global options go in front of the command; args is a copy, so the caller's list stays as
    // it was and can be run again on another folder.
    args.insert(args.begin(), {"--config-dir", (cfg ? cfg : &Cfg)->Dir().string(), "--port", "1"});
    return TChildProcess(DOVRIXCTL_PATH, args).Finish();
  }
  TRun Capture(const std::string& seconds) {
    return Ctl({"capture", "--seconds", seconds, "--out", File.string()});
  }
  // The capture's lines, each a JSON object's members as their JSON text; a line that is no
  // JSON object fails the test.
  std::vector<TMembers> Lines() {
    std::vector<TMembers> lines;
    std::ifstream in(File);
    for (std::string line; std::getline(in, line);) {
      const auto members = TJsonReader::RawMembers(line);
      EXPECT_TRUE(members) << "not a JSON object: " << line;
      // EXPECT_TRUE does not stop the test, so a bad line is left out here rather than
      // dereferenced; the lines after it then move up by one index.
      if (members) lines.push_back(*members);
    }
    return lines;
  }
  // A missing member and one that is not a JSON string give different marker texts instead of
  // throwing, so a failed comparison shows which of the two it was.
  static std::string Text(const TMembers& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? "<none>" : TJsonReader::StringOf(it->second).value_or("<not text>");
  }

  // The order matters: File's initializer reads Cfg, which must be built first, and destruction
  // runs backwards, so the board ends before its folder is removed.
  TTempConfig Cfg;
  std::unique_ptr<TSimBoard> Sim;
  fs::path File = Cfg.Dir() / "capture.jsonl";
};

TEST_F(CaptureTest, RecordsEveryExchangeOfAPollRawAndTimedAndOnlyReads) {
  Sim->SetRelays(R13);
  Sim->SetInputs(Input2);
  Sim->SetChannelRx(1, {'O', 'K'});
  Sim->SetWDT(true, 600, 500, 2);  // a live server's board: its watchdog armed
  const TRun r = Capture("2");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(
      std::regex_search(r.Err, std::regex("^Captured \\d+ exchanges in 2\\.\\d s from COM1")))
      << r.Err;

  const std::vector<TMembers> lines = Lines();
  // The header and at least one exchange; without this stop, lines[0] below could be read from an
  // empty list.
  ASSERT_GE(lines.size(), 2u);
  const TMembers& header = lines[0];
  // This compares raw JSON text, so the value must be the number 1; a string would arrive with its
  // quotes.
  EXPECT_EQ(header.at("dovrix_capture"), "1");
  EXPECT_EQ(Text(header, "program"), "dovrixctl");
  EXPECT_TRUE(std::regex_match(Text(header, "version"), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
  EXPECT_EQ(Text(header, "port"), "COM1");
  EXPECT_EQ(Text(header, "device"), Sim->SlavePath());
  EXPECT_TRUE(std::regex_match(Text(header, "date"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
      << Text(header, "date");

  // Every request the board received is in the capture, in order, with its answer.
  const std::vector<TSimRequest> received = Sim->Requests();
  // One line is the header, hence the minus 1. The sizes must agree before the loop, which pairs
  // line i with received[i - 1].
  ASSERT_EQ(received.size(), lines.size() - 1);
  std::multiset<std::string> requests;
  long long last = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const TMembers& e = lines[i];
    const std::string request = Text(e, "request");
    EXPECT_EQ(request, received[i - 1].Raw) << "line " << i + 1;
    EXPECT_EQ(e.count("fault"), 0u) << "line " << i + 1;
    requests.insert(request);
    const long long at = std::stoll(e.at("t_ms"));
    EXPECT_GE(at, last);
    // A capture of 2 s leaves one second of slack for the last exchange.
    EXPECT_LT(at, 3000);
    EXPECT_GE(std::stoll(e.at("ms")), 0);
    last = at;
    const std::string answer = Text(e, "answer");
    if (request == ":04;") {
      // After 33 comes one byte per relay: 01 00 01 and five 00, which is R13.
      EXPECT_EQ(answer, ":330100010000000000;");
    } else if (request == ":02;") {
      EXPECT_EQ(answer, ":3300010000000000000000;");
    } else if (request == ":9801;") {
      // The last two bytes, 4F 4B, are the 'O' and 'K' put into channel 1's buffer.
      EXPECT_EQ(answer, ":330200074F4B;");
    } else if (request == ":03;") {
      // The period is in hexadecimal: 0258 is 600.
      EXPECT_TRUE(std::regex_match(answer, std::regex(":3304080A.*05050258.*;")))
          << "the watchdog record: period 600 s, relay 2: " << answer;
    }
  }
  // The poll's reads, and the channels' buffers once each; nothing else.
  EXPECT_GE(requests.count(":03;"), 2u);
  // Equal counts mean that the capture ended on a whole round of reads, not in the middle of one.
  EXPECT_EQ(requests.count(":03;"), requests.count(":04;"));
  EXPECT_EQ(requests.count(":03;"), requests.count(":02;"));
  EXPECT_GE(requests.count(":61;"), 1u);
  EXPECT_EQ(requests.count(":9801;"), 1u);
  EXPECT_EQ(requests.count(":9802;"), 1u);
  for (const TSimRequest& q : received)
    EXPECT_TRUE(
        std::set<uint8_t>({cmdGetInfo, cmdGetRelays, cmdGetInputs, cmdGetDateTime, cmdCOMRead})
            .contains(q.Cmd))
        << q.Raw;
  // The capture must not restart the watchdog: that would hide a server that has stopped doing so.
  EXPECT_EQ(Sim->WDT().Restarts, 0);
  EXPECT_TRUE(Sim->WDT().Armed);
  EXPECT_EQ(Sim->Relays(), R13);
  EXPECT_EQ(Sim->ChannelRx(1), (std::vector<uint8_t>{'O', 'K'})) << "the buffer is not cleared";
}

struct TFaultCase {
  const char* what;
  TSimFault fault;
  int exit;
  std::string faultName;      // in every description's line ("": none)
  std::string answerPattern;  // every description's answer
};
// Must stay in the namespace of TFaultCase, where GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const TFaultCase& c, std::ostream* os) {
  *os << c.what;
}
class CaptureOfAFault : public CaptureTest, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(CaptureOfAFault, KeepsWhatCameAsItCame) {
  const TFaultCase& c = GetParam();
  Sim->SetFault(c.fault);
  const TRun r = Capture("1");
  EXPECT_EQ(r.Exit, c.exit) << r.Err;
  const std::vector<TMembers> lines = Lines();
  int descriptions = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (Text(lines[i], "request") != ":03;") continue;
    ++descriptions;
    EXPECT_EQ(lines[i].count("fault") ? Text(lines[i], "fault") : "", c.faultName);
    EXPECT_TRUE(std::regex_match(Text(lines[i], "answer"), std::regex(c.answerPattern)))
        << Text(lines[i], "answer");
  }
  // Without this, a capture with no description in it would pass, as the loop would have checked
  // nothing.
  EXPECT_GE(descriptions, 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, CaptureOfAFault, ::testing::Values(
    TFaultCase{"silence", TSimFault::Silence, 1, "no answer", ""},
    TFaultCase{"noise before the frame", TSimFault::Noise, 0, "", "xx:3304.*;"},
    TFaultCase{"a wrong marker", TSimFault::WrongMarker, 1, "no answer", ":3404.*;"},
    TFaultCase{"a pair that is not hexadecimal", TSimFault::BadHex, 1, "malformed", ":33.*3G.*;"}));
// clang-format on

TEST_F(CaptureTest, AWrongCommandLineOpensNoPort) {
  struct {
    std::vector<std::string> args;
    std::string says;
  } const cases[] = {
      {{"capture", "--seconds", "0"}, "--seconds takes a whole number of seconds from 1"},
      {{"capture", "--seconds", "1.5"}, "--seconds takes"},
      {{"capture", "--minutes", "1"}, "'capture' takes no \"--minutes\""},
      {{"capture", "--out"}, "--out needs a value"},
      {{"capture", "--out", (Cfg.Dir() / "no" / "such" / "x").string()}, "Cannot write"},
      {{"--json", "capture", "--seconds", "x"}, "\"exit\": 2}"},
  };
  // Each message is looked for on stderr, the JSON one included.
  for (const auto& c : cases) {
    const TRun r = Ctl(c.args);
    EXPECT_EQ(r.Exit, 2) << c.says;
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
  }
  // Checked once after all the cases, so it covers the unwritable file too: that must fail before
  // the board is asked anything.
  EXPECT_TRUE(Sim->Requests().empty());
}

TEST_F(CaptureTest, ItsReplayReadsAsTheBoardDid) {
  TSimConfig cfg;
  cfg.Relays = 6;
  cfg.Inputs = 10;
  cfg.Name = "Captured-Board";
  cfg.Temps = {30, -7};
  // This ends the board from SetUp, so the relays and inputs are set only afterwards.
  StartSim(cfg);
  Sim->SetRelays(R13);
  Sim->SetInputs(Input2);
  ASSERT_EQ(Capture("1").Exit, 0);

  // Both boards are COM1, so the replay needs a folder of its own; the live board's link stays in
  // Cfg for the comparisons below.
  TTempConfig replayCfg;
  TChildProcess replay(DOVRIX_SIM_PATH, {"--config-dir", replayCfg.Dir().string(), "--port", "1",
                                         "--replay", File.string()});
  // The replay is a separate process; dovrixctl can find its port only once it has registered.
  ASSERT_TRUE(WaitUntil([&] {
    return replay.Out().find("registered as COM1") != std::string::npos;
  })) << replay.Out()
      << replay.Err();
  // The clock runs on from the captured one, so it is left out of the comparison.
  const std::regex clock("\"clock\": \"[^\"]*\"");
  // The first element names its type because the list's element type cannot be deduced from nested
  // braces alone.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "info"}, {"--json", "relays"}, {"--json", "inputs"}}) {
    const TRun board = Ctl(args), replayed = Ctl(args, &replayCfg);
    EXPECT_EQ(replayed.Exit, 0) << replayed.Err;
    EXPECT_EQ(std::regex_replace(replayed.Out, clock, "clock"),
              std::regex_replace(board.Out, clock, "clock"));
  }
  // A change is never confirmed: the captured board stays as it was.
  EXPECT_EQ(Ctl({"relay", "2", "on"}, &replayCfg).Exit, 1);
  // Both must still show R13, with relay 2 off, after the refused change.
  EXPECT_EQ(Ctl({"relays"}, &replayCfg).Out, Ctl({"relays"}).Out);
  EXPECT_EQ(replay.Finish(SIGTERM).Exit, 0);
}

}  // namespace
