// Tests of the replayed board: a capture file read back (and refused, with the line at fault),
// answers served over a pseudo-terminal in the capture's order with the clock running on, and
// dovrix-sim --replay as a program on the capture of the simulated board kept in tests/data.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "CaptureFile.h"
#include "ChildProcess.h"
#include "PtyPeer.h"
#include "ReplayBoard.h"
#include "SimClient.h"

namespace {

namespace fs = std::filesystem;

const std::string Header = R"({"dovrix_capture": 1, "program": "test", "port": "COM1"})";

// EXPECT is used because ASSERT cannot stand in a function that returns a value. A capture that
// fails to read is reported with its line, and the test goes on with an empty one.
TCapture CaptureOf(const std::string& text) {
  TCaptureRead r = ReadCaptureText(text);
  EXPECT_TRUE(r.Capture) << "line " << r.ErrorLine << ": " << r.Error;
  return r.Capture.value_or(TCapture{});
}

TEST(Replay, AnswersInTheCapturedOrderThenHoldsTheLastAnswer) {
  // The three answers to :04; differ, so each exchange shows which captured one was served. The
  // last of them is cut short and marked with a fault, which sets it apart from the last whole
  // answer.
  const TReplayBoard board(CaptureOf(Header + R"(
{"t_ms": 0, "request": ":04;", "answer": "xx:330100000000000000;", "ms": 2}
{"t_ms": 100, "request": ":04;", "answer": ":33ff00000000000000;", "ms": 2}
{"t_ms": 200, "request": ":04;", "answer": ":3301", "fault": "no answer", "ms": 120}
{"t_ms": 300, "request": ":9801;", "answer": ":330200074142;", "ms": 1}
{"t_ms": 300, "request": ":9802;", "answer": ":33000007;", "ms": 1}
)"));
  TLine line(board.SlavePath());
  EXPECT_EQ(line.Exchange(":04;"), "xx:330100000000000000;") << "noise and all, as captured";
  EXPECT_EQ(line.Exchange(":04;"), ":33ff00000000000000;") << "lower case kept";
  // This answer has no ";" to end it, so a shorter limit of 300 ms keeps the wait for the rest
  // brief.
  EXPECT_EQ(line.Exchange(":04;", 300ms), ":3301") << "a cut-short answer, cut short again";
  EXPECT_EQ(line.Exchange(":04;"), ":33ff00000000000000;") << "the last whole answer, held";
  EXPECT_EQ(line.Exchange(":04;"), ":33ff00000000000000;");
  // 9802 is asked before 9801, the reverse of the capture. The captured order counts among equal
  // requests, not across different ones.
  EXPECT_EQ(line.Exchange(":9802;"), ":33000007;") << "the data tells requests apart";
  EXPECT_EQ(line.Exchange(":9801;"), ":330200074142;");
  // Never captured: nothing, and above all no confirmation of a change.
  for (const char* request : {":9803;", ":0101000000;", ":5B;", ":5A003C02;", ":03;", ":61;"})
    EXPECT_EQ(line.Exchange(request, 300ms), "") << request;
  // Five :04; requests, two channel reads and the six without a captured answer make 13, so a
  // request left unanswered is counted too.
  EXPECT_EQ(board.Requests(), 13);
}

TEST(Replay, TheClockRunsOnFromTheCapturedOne) {
  // A description with no name and a clock record of 15 March 2025, 12:34:56, in lower case;
  // no answer to 97 was captured.
  const TReplayBoard board(CaptureOf(Header + R"(
{"t_ms": 0, "request": ":03;", "answer": ":3304000002060f03190c2238;", "ms": 1}
)"));
  TLine line(board.SlavePath());
  // Only the seconds are left open, and only lower-case digits match. A description written anew
  // in upper case would fail here.
  const std::regex description(":3304000002060f03190c22([0-9a-f]{2});");
  std::smatch m;
  // The match results point into the string they were taken from, so the answer is kept in a named
  // variable for as long as m is read.
  const std::string first = line.Exchange(":03;");
  ASSERT_TRUE(std::regex_match(first, m, description)) << first;
  // 0x38 is the captured second, 56. A tick may already have passed since the board was made, so a
  // later second is accepted as well.
  EXPECT_GE(std::stoi(m[1], nullptr, 16), 0x38);
  // 97 was never captured: it is answered from the description's clock, which ticks.
  std::string clock;
  // The last answer stays in clock for the check below. An empty answer would also end this wait,
  // and the pattern would then reject it.
  EXPECT_TRUE(WaitUntil([&] {
    clock = line.Exchange(":61;");
    return clock != ":330F03190C2238;";
  })) << clock;
  // Seconds 57 to 59 are accepted, which leaves a slow machine some room. The digits are upper
  // case here, unlike those of the captured description.
  EXPECT_TRUE(std::regex_match(clock, std::regex(":330F03190C22(39|3A|3B);"))) << clock;
  const std::string later = line.Exchange(":03;");
  ASSERT_TRUE(std::regex_match(later, m, description)) << later;
  // Command 97 has already shown second 57 or later, so a description still at 56 would mean that
  // the two answers run on different clocks.
  EXPECT_GT(std::stoi(m[1], nullptr, 16), 0x38) << "the held description's clock runs as well";
}

TEST(Replay, AtTheCapturedPaceAnAnswerTakesAsLongAsItDid) {
  const TReplayBoard board(
      CaptureOf(Header + "\n" + R"({"t_ms": 0, "request": ":04;", "answer": ":3301;", "ms": 300})"),
      TReplayOptions{true});
  TLine line(board.SlavePath());
  // Taken before the request is sent, so the whole exchange is measured. Only a lower bound is
  // checked, because a busy machine can add time but cannot take any away.
  const auto sent = SteadyClock::now();
  EXPECT_EQ(line.Exchange(":04;", 2s), ":3301;");
  EXPECT_GE(SteadyClock::now() - sent, 300ms);
}

TEST(CaptureFile, LineTextComesBackByteForByte) {
  TCaptureExchange e;
  e.AtMs = 12;
  e.Ms = 3;
  e.Request = ":9801;";
  // The 256 values include NUL, the quote, the backslash, the newline and bytes above 127, so the
  // writer has to escape them and keep the exchange on one line. The counter is an int because an
  // 8-bit one could not reach 256.
  for (int c = 0; c < 256; ++c) e.Answer += static_cast<char>(c);
  e.Fault = TCaptureFault::Malformed;
  const TCaptureRead r = ReadCaptureText(Header + "\n" + CaptureExchangeLine(e) + "\n");
  ASSERT_TRUE(r.Capture) << r.Error;
  ASSERT_EQ(r.Capture->Exchanges.size(), 1u);
  const TCaptureExchange& back = r.Capture->Exchanges[0];
  EXPECT_EQ(back.Answer, e.Answer);
  EXPECT_EQ(back.Request, e.Request);
  EXPECT_EQ(back.Fault, TCaptureFault::Malformed);
  EXPECT_EQ(back.AtMs, 12);
  EXPECT_EQ(back.Ms, 3);
  // The reader fills this in: the exchange was written without a line number, and it stands below
  // the header.
  EXPECT_EQ(back.Line, 2);
}

// The expected line counts from 1, with 0 for a complaint about the capture as a whole. The last
// member is a part of the error text, so the rest of the wording may change freely.
struct TBadCapture {
  const char* what;
  std::string text;
  int line;
  const char* says;
};
// GoogleTest finds this by argument-dependent lookup and names a failing case by it. Without it
// the raw bytes of the struct would be printed.
void PrintTo(const TBadCapture& c, std::ostream* os) {
  *os << c.what;
}
class CaptureFileRefuses : public ::testing::TestWithParam<TBadCapture> {};

TEST_P(CaptureFileRefuses, NamingTheLine) {
  const TBadCapture& c = GetParam();
  const TCaptureRead r = ReadCaptureText(c.text);
  EXPECT_FALSE(r.Capture);
  EXPECT_EQ(r.ErrorLine, c.line);
  EXPECT_NE(r.Error.find(c.says), std::string::npos) << r.Error;
}

// A good exchange without a newline, so a case can put the faulty line after it, leave out the
// header before it, or add text on the same line.
const std::string Exchange = R"({"t_ms": 0, "request": ":04;", "answer": ":33;", "ms": 1})";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Malformed, CaptureFileRefuses, ::testing::Values(
    TBadCapture{"empty", "\n\n", 0, "empty"},
    TBadCapture{"not JSON", Header + "\n" + Exchange + "\n{\"t_ms\": 0, \"request\": :04;}\n", 3, "the value of \"request\" is not JSON"},
    TBadCapture{"no header", Exchange + "\n", 1, "\"dovrix_capture\""},
    TBadCapture{"a later format", R"({"dovrix_capture": 2})", 1, "must be 1"},
    TBadCapture{"no answer member, after a blank line", Header + "\n\n" + R"({"t_ms": 0, "request": ":04;", "ms": 1})", 3, "\"answer\" must be a string"},
    TBadCapture{"a request that is no frame", Header + "\n" + R"({"t_ms": 0, "request": ":0G;", "answer": "", "ms": 1})", 2, "request frame"},
    TBadCapture{"a time before the start", Header + "\n" + R"({"t_ms": -5, "request": ":04;", "answer": "", "ms": 1})", 2, "\"t_ms\""},
    TBadCapture{"a fraction of a millisecond", Header + "\n" + R"({"t_ms": 0, "request": ":04;", "answer": "", "ms": 1.5})", 2, "\"ms\""},
    TBadCapture{"a fault of no known kind", Header + "\n" + R"({"t_ms": 0, "request": ":04;", "answer": "", "fault": "lost", "ms": 1})", 2, "\"fault\" must be"},
    TBadCapture{"a member twice", Header + "\n" + R"({"t_ms": 0, "t_ms": 1, "request": ":04;", "answer": "", "ms": 1})", 2, "twice"},
    TBadCapture{"text after the object", Header + "\n" + Exchange + " x", 2, "text follows"}));
// clang-format on

// dovrix-sim with a temporary config folder.
TRun RunSim(const TTempConfig& cfg, std::vector<std::string> args) {
  // The arguments are taken by value, so putting the folder in front of them leaves the caller's
  // list as it was.
  args.insert(args.begin(), {"--config-dir", cfg.Dir().string()});
  return TChildProcess(DOVRIX_SIM_PATH, args).Finish();
}

TEST(ReplayProgram, RefusesABadCaptureOrOptionsWithExit2) {
  TTempConfig cfg;
  const fs::path bad = cfg.Dir() / "bad.jsonl";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the program is started. Its third line lacks the request.
  std::ofstream(bad) << Header << "\n"
                     << Exchange << "\n"
                     << R"({"t_ms": 0})"
                     << "\n";
  struct {
    std::vector<std::string> args;
    std::string says;
  } const cases[] = {
      {{"--replay", bad.string()}, bad.string() + " line 3: \"request\" must be a string"},
      {{"--replay", (cfg.Dir() / "none.jsonl").string()}, "cannot read the capture"},
      {{"--replay", bad.string(), "--relays", "8"}, "leave out --relays"},
      {{"--replay-timing"}, "--replay-timing goes with --replay"},
  };
  for (const auto& c : cases) {
    const TRun r = RunSim(cfg, c.args);
    EXPECT_EQ(r.Exit, 2) << c.says;
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(cfg.Ports() / "COM1")) << c.says;
  }
}

// The capture in tests/data was made by dovrixctl capture of dovrix-sim --relays 6 --inputs 4
// --name Replay-Demo --temps 21,-3 --channels 1, relays 1, 3 and 6 on, "OK" received on channel 1.
TEST(ReplayProgram, ServesTheKeptCaptureOfTheSimulatedBoardUntilStopped) {
  TTempConfig cfg;
  TChildProcess sim(DOVRIX_SIM_PATH, {"--config-dir", cfg.Dir().string(), "--port", "7", "--replay",
                                      DOVRIX_TEST_DATA_DIR "/sim-capture.jsonl"});
  // The port can be opened only once the program has registered it, so the test waits for that
  // message first.
  ASSERT_TRUE(WaitUntil([&] { return sim.Out().find("registered as COM7") != std::string::npos; }))
      << sim.Out() << sim.Err();
  {
    TLine line((cfg.Ports() / "COM7").string());
    // State bytes 1, 3 and 6 are 01, matching the relays that were on during the capture.
    EXPECT_EQ(line.Exchange(":04;"), ":330100010000010000;");
    EXPECT_EQ(line.Exchange(":9801;"), ":330200074F4B;");
    // 0B is the length of the name, 11 characters. The six clock bytes are left open because the
    // clock runs on from the captured time.
    EXPECT_TRUE(std::regex_match(line.Exchange(":03;"),
                                 std::regex(":3306040B5265706C61792D44656D6F0206.{12}05.*;")));
    // Relay changes were not captured, so the program stays silent and reports the request in its
    // output, which is waited for below.
    EXPECT_EQ(line.Exchange(":0101010101;", 300ms), "");
  }
  ASSERT_TRUE(WaitUntil([&] { return sim.Out().find("never captured") != std::string::npos; }));
  const TRun r = sim.Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // symlink_status looks at the link itself. A plain exists would follow it and miss a link left
  // behind whose terminal is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cfg.Ports() / "COM7")));
}

}  // namespace
