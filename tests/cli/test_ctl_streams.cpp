// dovrixctl wdt keepalive with standard streams that misbehave: closed at its start, or a pipe
// whose reader stalls or went away. The board's watchdog keeps being restarted, and armed only
// when the board reports it otherwise.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CommandSet.h"
#include "PtyPeer.h"
#include "SimBoard.h"
#include "StdioProcess.h"

namespace ctl_streams {

constexpr const char* Stamp = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ";

// The simulated board as COM1, its watchdog armed with a period of 3 s through relay 2.
class CtlStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    Cfg.Link(1, Sim.SlavePath());
    Sim.SetWDT(true, 3, 3, 2);
  }
  std::unique_ptr<TStdioProcess> KeepAlive(std::array<TStdio, 3> streams) {
    return std::make_unique<TStdioProcess>(
        DOVRIXCTL_PATH,
        std::vector<std::string>{"--config-dir", Cfg.Dir().string(), "--port", "1", "wdt",
                                 "keepalive"},
        streams);
  }
  // Waits until the board has received this many more restarts, while ctl runs.
  bool MoreRestarts(TStdioProcess& ctl, int n) {
    const int target = Sim.WDT().Restarts + n;
    return WaitUntil([&] { return Sim.WDT().Restarts >= target || !ctl.Running(); }) &&
           Sim.WDT().Restarts >= target;
  }
  bool ArmedAsKept() const {
    const TSimWDTState w = Sim.WDT();
    return w.Armed && w.Period == 3 && w.Relay == 2;
  }
  size_t Armings() const {
    return Sim.RequestsOf(cmdSetWDTPCReset).size() + Sim.RequestsOf(cmdSetWDTLoadOff).size();
  }

  TTempConfig Cfg;
  TSimBoard Sim;
};

TEST_F(CtlStreams, StartedWithItsStreamsClosedItArmsOnlyWhatTheBoardReportsOtherwise) {
  auto ctl = KeepAlive({TStdio::Closed, TStdio::Closed, TStdio::Closed});
  ASSERT_TRUE(MoreRestarts(*ctl, 15)) << "longer than the period";
  EXPECT_LE(Armings(), 1u);
  EXPECT_EQ(Sim.WDT().Fired, 0);

  Sim.DisarmInPlace();
  ASSERT_TRUE(WaitUntil([&] { return ArmedAsKept(); }));
  const size_t armings = Armings();
  ASSERT_TRUE(MoreRestarts(*ctl, 15));
  EXPECT_EQ(Armings(), armings);
  EXPECT_EQ(Sim.WDT().Fired, 0);
  EXPECT_EQ(ctl->Finish(SIGINT), 0);
  EXPECT_TRUE(ArmedAsKept());
}

// A reader of both outputs that does not read, or went away.
struct ReaderCase {
  const char* what;
  TStdio output;
};
void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.what;
}

class CtlReader : public CtlStreams, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(CtlReader, NeverHoldsUpARestart) {
  const TStdio out = GetParam().output;
  auto ctl = KeepAlive({TStdio::Inherited, out, out});
  ASSERT_TRUE(MoreRestarts(*ctl, 5));

  // The board's watchdog falls back to disarmed: the keep-alive notes it and arms it again.
  Sim.DisarmInPlace();
  ASSERT_TRUE(WaitUntil([&] { return ArmedAsKept(); }));
  ASSERT_TRUE(MoreRestarts(*ctl, 15)) << "longer than the period";
  EXPECT_EQ(Sim.WDT().Fired, 0);
  EXPECT_LT(Sim.WDT().LongestGap, 1s);
  EXPECT_EQ(Sim.RequestsOf(cmdSetWDTPCReset).size(), 1u);

  if (out == TStdio::Stalled) {
    // Read again, the notes come out in order; stderr does not wait for stdout, still stalled.
    const std::string again = std::string(Stamp) + "watchdog armed again: period 3 s, relay 2.*";
    ASSERT_TRUE(WaitUntil([&] { return CountLines(ctl->Drain(2), again) == 1; })) << ctl->Drain(2);
    const std::string err = ctl->Drain(2);
    EXPECT_EQ(CountLines(err, std::string(Stamp) + "the board reports its watchdog disarmed: .*"),
              1);
    EXPECT_LT(err.find("reports its watchdog disarmed"), err.find("watchdog armed again"));
    ASSERT_TRUE(WaitUntil(
        [&] { return CountLines(ctl->Drain(1), "Restarting the watchdog every 300 ms .*") == 1; }));
  }
  EXPECT_EQ(ctl->Finish(SIGINT), 0);
  EXPECT_TRUE(ArmedAsKept());
}

INSTANTIATE_TEST_SUITE_P(Outputs, CtlReader,
                         ::testing::Values(ReaderCase{"a reader that does not read",
                                                      TStdio::Stalled},
                                           ReaderCase{"a reader gone", TStdio::Broken}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace ctl_streams
