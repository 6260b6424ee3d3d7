// dovrixctl watch against the simulated board: rows as CSV, JSON or text, one per poll, written as
// they come; the board's changes show in the rows that follow; --count ends it; a board that stops
// answering makes rows that say so, and the watch goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CommandSet.h"
#include "PtyPeer.h"
#include "SimPort.h"

namespace {

// The local time with milliseconds and the offset, as rows at a fractional interval carry it.
const std::string Time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";
const std::string Header =
    "time,relay1,relay2,relay3,relay4,input1,input2,input3,input4,input5,input6,input7,input8,"
    "temp1,temp2,temp3,wdt_count,error";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CtlWatch : public ::testing::Test {
 protected:
  void SetUp() override { StartSimAt(Sim, {}, Cfg.Ports()); }
  std::unique_ptr<TChildProcess> Start(std::vector<std::string> args,
                                       const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {"--config-dir", Cfg.Dir().string(), "--port", "1"});
    return std::make_unique<TChildProcess>(DOVRIXCTL_PATH, args, env);
  }
  // Waits until standard output has this many lines matching the pattern.
  static bool Rows(TChildProcess& ctl, const std::string& pattern, int n) {
    return WaitUntil([&] { return CountLines(ctl.Out(), pattern) >= n || !ctl.Running(); }) &&
           CountLines(ctl.Out(), pattern) >= n;
  }

  TTempConfig Cfg;
  std::unique_ptr<TSimBoard> Sim;
};

// Each row is written when it is polled (the output is a pipe here, as for `> file`), and a
// relay switched on the board shows in the rows after it.
TEST_F(CtlWatch, CsvHasAHeaderAndARowPerPollThatFollowsTheBoard) {
  Sim->SetWDT(true, 60, 60, 4);
  Sim->SetRelays({true, false, true, false});
  Sim->SetInputs({false, true});
  auto ctl = Start({"watch", "--csv", "--interval", "0.2"});
  const std::string before = Time + ",1,0,1,0,0,1,0,0,0,0,0,0,25,24,,\\d+,";
  ASSERT_TRUE(Rows(*ctl, before, 2)) << ctl->Out() << ctl->Err();
  Sim->SetRelays({true, true, true, false});
  const std::string after = Time + ",1,1,1,0,0,1,0,0,0,0,0,0,25,24,,\\d+,";
  ASSERT_TRUE(Rows(*ctl, after, 2)) << ctl->Out() << ctl->Err();

  const TRun r = ctl->Finish(SIGINT);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const auto lines = Lines(r.Out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], Header);
  // Rows of the old states until the change, then of the new ones only; the times ascend.
  size_t i = 1;
  while (i < lines.size() && std::regex_match(lines[i], std::regex(before))) ++i;
  EXPECT_GE(i, 3u) << r.Out;
  for (; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(after))) << lines[i];
  for (i = 2; i < lines.size(); ++i) EXPECT_LT(lines[i - 1].substr(0, 23), lines[i].substr(0, 23));
}

TEST_F(CtlWatch, JsonRowsHaveEveryMemberAndCountEndsTheWatch) {
  Sim->SetWDT(true, 30, 30, 2);
  Sim->SetRelays({false, true});
  auto ctl = Start({"--json", "watch", "--interval", "0.1", "--count", "3"});
  const TRun r = ctl->Finish();  // ends by itself
  EXPECT_EQ(r.Exit, 0) << r.Err;
  const std::string row =
      R"(\{"time": ")" + Time +
      R"(", "relays": \[false, true, false, false\], "inputs": \[(false, ){7}false\], )"
      R"("temperatures": \[25, 24, null\], "watchdog": \{"armed": true, "period": 30, )"
      R"("count": \d+, "relay": 2, "mode": null\}, "error": null\})";
  const auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 3u) << r.Out;
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, std::regex(row))) << line;
  EXPECT_EQ(Sim->RequestsOf(cmdGetInfo).size(), 3u);
}

// Text rows at whole seconds, the local offset from the time zone (POSIX zone strings, so no
// zone database is needed).
TEST_F(CtlWatch, TextRowsCarryTheLocalOffset) {
  const std::vector<std::pair<std::string, std::string>> zones = {
      {"TZ=UTC0", "+00:00"}, {"TZ=IST-5:30", "+05:30"}, {"TZ=NST+3:30", "-03:30"}};
  for (const auto& [zone, offset] : zones) {
    const TRun r = Start({"watch", "--count", "1"}, {zone})->Finish();
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(std::regex_match(
        r.Out, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)" + std::string("\\") + offset +
                          "  relays 0000  inputs 00000000  temperatures 25 24 - C  watchdog not "
                          "armed\n")))
        << zone << ": " << r.Out;
  }
}

TEST_F(CtlWatch, GoesOnThroughABoardThatFallsSilent) {
  auto ctl = Start({"watch", "--csv", "--interval", "0.2"});
  const std::string good = Time + ",0,0,0,0,(0,){8}25,24,,,";
  ASSERT_TRUE(Rows(*ctl, good, 2)) << ctl->Out() << ctl->Err();
  Sim->SetFault(TSimFault::Silence);
  // Every field empty but the time, and why.
  const std::string silent = Time + ",,,,,(,){8},,,,(no answer from the board|the line is closed)";
  ASSERT_TRUE(Rows(*ctl, silent, 2)) << ctl->Out() << ctl->Err();
  ASSERT_TRUE(ctl->Running());
  Sim->SetFault(TSimFault::None);
  const int goodBefore = CountLines(ctl->Out(), good);
  ASSERT_TRUE(Rows(*ctl, good, goodBefore + 2)) << ctl->Out() << ctl->Err();

  const TRun r = ctl->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  const auto lines = Lines(r.Out);
  EXPECT_EQ(CountLines(r.Out, Header), 1);
  EXPECT_EQ(CountLines(r.Out, good) + CountLines(r.Out, silent) + 1, static_cast<int>(lines.size()))
      << r.Out;
}

// Rows begin with the board's first description, which the CSV header needs; until then the
// wait is told once.
TEST_F(CtlWatch, WaitsForTheFirstAnswer) {
  Sim->SetFault(TSimFault::Silence);
  auto ctl = Start({"watch", "--csv", "--interval", "0.2"});
  ASSERT_TRUE(ctl->Says(R"(\d\d:\d\d:\d\d waiting for the board: no answer from the board; )"
                        "asking again until it answers"))
      << ctl->Err();
  EXPECT_EQ(ctl->Out(), "");
  Sim->SetFault(TSimFault::None);
  ASSERT_TRUE(Rows(*ctl, Time + ",0,0,0,0,.*", 1)) << ctl->Out() << ctl->Err();
  const TRun r = ctl->Finish(SIGINT);
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(Lines(r.Out).at(0), Header);
  EXPECT_EQ(CountLines(r.Err, ".*waiting for the board.*"), 1) << r.Err;

  // Stopped before any answer: nothing logged, and said so.
  Sim->SetFault(TSimFault::Silence);
  ctl = Start({"watch"});
  ASSERT_TRUE(ctl->Says(".*waiting for the board.*")) << ctl->Err();
  const TRun stopped = ctl->Finish(SIGINT);
  EXPECT_EQ(stopped.Exit, 1);
  EXPECT_EQ(stopped.Out, "");
  EXPECT_EQ(CountLines(stopped.Err, "Stopped before the board answered; nothing was logged\\."), 1)
      << stopped.Err;
}

}  // namespace
