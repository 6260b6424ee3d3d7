// dovrixctl ports --probe over real pseudo-terminals: a simulated board answers on one port, an
// idle line never does on another, and a third is held by another program and never opened.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "ChildProcess.h"
#include "CommandSet.h"
#include "HeldPort.h"
#include "PortProbe.h"
#include "PtyPeer.h"
#include "SimPort.h"

namespace {

// Puts three pseudo-terminals behind COM1 to COM3 of a temporary configuration and checks what a
// port probe reports for each. The first test runs dovrixctl as a child process, once for text and
// once for JSON, and compares its output; the second calls ProbePort and PrintProbe directly. The
// simulated peers keep the requests they receive, so the tests also check what the probe sent.
struct ProbeTest : ::testing::Test {
  ProbeTest() {
    TSimConfig c;
    c.Name = "Probe board";
    c.Relays = 6;
    c.Inputs = 3;
    StartSimAt(Board, c, Cfg.Ports());
    Cfg.Link(2, Idle.SlavePath());
    Cfg.Link(3, HeldSim.SlavePath());
  }
  TRun Probe(bool json) {
    std::vector<std::string> args{"--config-dir", Cfg.Dir().string(), "ports", "--probe"};
    if (json) args.push_back("--json");
    return TChildProcess(DOVRIXCTL_PATH, args).Finish();
  }

  // Declared first, so destroyed last: the directory outlives the peers its ports lead to.
  TTempConfig Cfg;
  std::unique_ptr<TSimBoard> Board;
  TPtyPeer Idle;  // opened, never answers
  TSimBoard HeldSim;
};

TEST_F(ProbeTest, TellsABoardAnIdleLineAndAHeldPortApart) {
  // Stays in scope for both runs, since the text and the JSON output must each show COM3 as held
  // by this pid.
  THeldPort holder(HeldSim.SlavePath());
  ASSERT_TRUE(holder.Held());
  const std::string pid = std::to_string(holder.Pid());

  TRun r = Probe(false);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  // This machine's own serial ports may follow.
  const std::string expected = "COM1\t" + Board->SlavePath() +
                               "\tDovrix board \"Probe board\": 6 relays, 3 inputs\n" + "COM2\t" +
                               Idle.SlavePath() + "\tno Dovrix board answers\n" + "COM3\t" +
                               HeldSim.SlavePath() + "\tin use by another program (";
  // rfind from position 0 can match only at the start, so this is a prefix test. The prefix stops
  // at the bracket because the holder's name is not fixed; the next check picks up at the pid.
  EXPECT_EQ(r.Out.rfind(expected, 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("(pid " + pid + ")), not probed\n"), std::string::npos) << r.Out;
  // Counted before the JSON run, which probes the same lines again and would raise the numbers.
  EXPECT_EQ(Board->RequestsOf(cmdGetInfo).size(), 1u);
  EXPECT_EQ(Idle.Requests().size(), 1u);  // asked once, and given up on
  EXPECT_TRUE(HeldSim.Requests().empty());

  r = Probe(true);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  // These pieces are regular expressions, hence the escaped braces and brackets.
  const std::string board = "\\{\"name\": \"COM1\", \"device\": \"" + Board->SlavePath() +
                            "\", \"stable\": null, \"probe\": \"board\", \"board\": \\{\"name\": "
                            "\"Probe board\", \"relays\": 6, \"inputs\": 3\\}\\}";
  const std::string idle = "\\{\"name\": \"COM2\", \"device\": \"" + Idle.SlavePath() +
                           "\", \"stable\": null, \"probe\": \"silent\", \"board\": null\\}";
  const std::string held = "\\{\"name\": \"COM3\", \"device\": \"" + HeldSim.SlavePath() +
                           "\", \"stable\": null, \"probe\": \"held\", \"board\": null, "
                           "\"holders\": \\[\\{\"pid\": " +
                           pid + ", \"name\": \"[^\"]*\"\\}\\]\\}";
  // regex_match must cover the whole output; the .* before the closing bracket leaves room for the
  // machine's own ports.
  EXPECT_TRUE(std::regex_match(
      r.Out, std::regex("\\{\"ports\": \\[" + board + ", " + idle + ", " + held + ".*\\]\\}\n")))
      << r.Out;
  EXPECT_TRUE(HeldSim.Requests().empty());
}

// The stable name is the by-id entry that leads to the same device, through any links.
TEST_F(ProbeTest, NamesTheStableByIdPath) {
  const auto byId = Cfg.Dir() / "by-id";
  std::filesystem::create_directories(byId);
  // A decoy: taking just any entry in the directory could return this one.
  std::filesystem::create_symlink(Idle.SlavePath(), byId / "usb-Other_0001-if00");
  std::filesystem::create_symlink(Board->SlavePath(), byId / "usb-Dovrix_1234-if00");
  TProbeOptions options;
  options.ById = byId;
  // The port is given by its COM1 path, not the slave path the by-id links name, so comparing the
  // two as text would find nothing.
  const TProbeResult r = ProbePort({1, (Cfg.Ports() / "COM1").string()}, options);
  EXPECT_EQ(r.State, TProbeResult::Board);
  EXPECT_EQ(r.StablePath, (byId / "usb-Dovrix_1234-if00").string());
  std::ostringstream text;
  // A stable path adds a fourth tab-separated field; rows without one end after the description.
  PrintProbe(text, {r}, false);
  EXPECT_EQ(text.str(), "COM1\t" + (Cfg.Ports() / "COM1").string() +
                            "\tDovrix board \"Probe board\": 6 relays, 3 inputs\t" + r.StablePath +
                            "\n");
  // Neither entry leads to this device, so the result is empty.
  EXPECT_EQ(StablePathOf(HeldSim.SlavePath(), byId), "");
}

}  // namespace
