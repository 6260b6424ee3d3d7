// dovrixd with standard streams that misbehave: a log whose reader does not read (a paused pager,
// a stuck journal) never holds up a restart, and what did not fit is counted in the log; started
// with its streams closed, dovrixd keeps the board as with them open.
#include "DaemonFixture.h"
#include "StdioProcess.h"

namespace dovrixd_test {
namespace streams {

constexpr const char* Stamp = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ";

class StreamsTest : public DaemonTest {
 protected:
  std::unique_ptr<TStdioProcess> Start(std::vector<std::string> args, std::array<TStdio, 3> streams,
                                       std::vector<std::string> env = {}) {
    return std::make_unique<TStdioProcess>(DOVRIXD_PATH, Args(std::move(args)), streams, env);
  }
  // Waits until the board has received this many more restarts, while d runs.
  bool MoreRestarts(TStdioProcess& d, int n) {
    const int target = Sim->WDT().Restarts + n;
    return WaitUntil([&] { return Sim->WDT().Restarts >= target || !d.Running(); }) &&
           Sim->WDT().Restarts >= target;
  }
  bool ArmedAs(uint16_t period, uint8_t relay) const {
    const TSimWDTState w = Sim->WDT();
    return w.Armed && w.Period == period && w.Relay == relay;
  }
};

TEST_F(StreamsTest, ALogNobodyReadsNeverHoldsUpARestartAndCountsWhatItDropped) {
  if (!DOVRIXD_NOTIFIES) GTEST_SKIP() << "the reloads are counted through the notification socket";
  TNotifySocket notify((Cfg.Dir() / "notify").string());
  auto d = Start({"--period", "3", "--relay", "2"},
                 {TStdio::Inherited, TStdio::Pipe, TStdio::Stalled}, {notify.Env()});
  ASSERT_TRUE(WaitUntil([&] { return ArmedAs(3, 2) && Sim->WDT().Restarts >= 2; }));

  // Every SIGHUP reads the settings again and logs a line: more lines than the log holds.
  constexpr int Reloads = 1200;
  for (int i = 0; i < Reloads; ++i) {
    const int before = notify.Count("RELOADING=1");
    d->Signal(SIGHUP);
    ASSERT_TRUE(notify.WaitForMore("RELOADING=1", before)) << i;
  }
  // Restarts go on for more than two of the board's periods.
  ASSERT_TRUE(MoreRestarts(*d, 25));
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_LT(Sim->WDT().LongestGap, 1s);
  EXPECT_TRUE(ArmedAs(3, 2));

  // The reader comes back: the lines that fit come, then the count of those that did not.
  const std::string dropped =
      std::string(Stamp) + "([0-9]+) log lines dropped: the log's reader did not keep up";
  ASSERT_TRUE(WaitUntil([&] { return CountLines(d->Drain(2), dropped) == 1; })) << d->Drain(2);
  d->Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] {
    return CountLines(d->Drain(2), std::string(Stamp) + "disarmed; stopped") == 1;
  })) << d->Drain(2);
  EXPECT_EQ(d->Finish(), 0);
  const std::string log = d->Drain(2);
  EXPECT_FALSE(Sim->WDT().Armed);

  // Each reload's line either came, in order, or is in the count.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(dropped))) << log;
  const int lost = std::stoi(m[1]);
  const int came = CountLines(log, std::string(Stamp) + "SIGHUP: read /dev/null: .*");
  RecordProperty("lines_dropped", lost);
  EXPECT_GT(lost, 0);
  EXPECT_GT(came, 0);
  EXPECT_EQ(came + lost, Reloads) << log.substr(log.find_first_not_of('\n'));
  const size_t notice = log.find("log lines dropped");
  EXPECT_LT(log.find("SIGHUP: read"), notice);
  EXPECT_LT(notice, log.find("SIGTERM: stopping"));
}

// Which of its standard streams dovrixd is started without.
struct ClosedCase {
  const char* what;
  std::array<TStdio, 3> streams;
};
void PrintTo(const ClosedCase& c, std::ostream* os) {
  *os << c.what;
}

class StreamsClosed : public StreamsTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(StreamsClosed, ItKeepsTheBoardAsEver) {
  auto d = Start({"--period", "3", "--relay", "2"}, GetParam().streams);
  ASSERT_TRUE(WaitUntil([&] { return ArmedAs(3, 2) && Sim->WDT().Restarts >= 2; }));

  Sim->DisarmInPlace();
  ASSERT_TRUE(WaitUntil([&] { return ArmedAs(3, 2); }));
  ASSERT_TRUE(MoreRestarts(*d, 15));  // longer than the period
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_EQ(Sent(cmdSetWDTPCReset), (std::vector<std::vector<uint8_t>>{{0, 3, 2}, {0, 3, 2}}));

  // The stop is confirmed by the board: it ends disarmed.
  d->Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return !d->Running(); }));
  EXPECT_EQ(d->Finish(), 0);
  EXPECT_FALSE(Sim->WDT().Armed);
  ASSERT_EQ(Sent(cmdSetWDTPCReset).size(), 3u);
  EXPECT_EQ(Sent(cmdSetWDTPCReset).back(), (std::vector<uint8_t>{0, 0, 2}));
  EXPECT_EQ(Sim->WDT().Fired, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamsClosed,
    ::testing::Values(ClosedCase{"stdout and stderr",
                                 {TStdio::Inherited, TStdio::Closed, TStdio::Closed}},
                      ClosedCase{"all three", {TStdio::Closed, TStdio::Closed, TStdio::Closed}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace streams
}  // namespace dovrixd_test
