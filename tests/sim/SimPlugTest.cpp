// Tests of unplugging the simulated board and plugging it in again, as its clients see it over the
// pseudo-terminals, and of the watchdog's record of the longest gap between restarts.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "CommandSet.h"
#include "Device.h"
#include "SimClient.h"

namespace {

TSimConfig WithWatchdog(int lines = 1) {
  TSimConfig c = Bare();
  c.HasWDT = true;
  c.Lines = lines;
  return c;
}

// Every line hangs up for its clients and its device goes away; the board runs on meanwhile and
// comes back on new devices with relays and watchdog as they were.
TEST(SimBoardPlug, UnplugHangsUpEveryLineAndReplugBringsTheBoardBack) {
  auto clock = std::make_shared<TVirtualClock>();
  TSimBoard board(WithWatchdog(2), clock);
  const std::vector<std::string> oldPaths{board.SlavePath(0), board.SlavePath(1)};
  {
    TLine raw(oldPaths[0]);
    TDovrix first(oldPaths[0]), second(oldPaths[1]);
    ASSERT_TRUE(first.SendCmd(cmdSetRelays, {0, 1, 1}));
    ASSERT_TRUE(second.SendCmd(cmdSetWDTPCReset, WDTArmBytes(1, 0)));
    EXPECT_TRUE(board.Plugged());

    board.Unplug();
    EXPECT_FALSE(board.Plugged());
    pollfd p{raw.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    char c;
    const ssize_t n = read(raw.Fd(), &c, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
    EXPECT_EQ(write(raw.Fd(), ":04;", 4), -1);
    EXPECT_EQ(errno, EIO);
    for (TDovrix* client : {&first, &second}) {
      EXPECT_EQ(client->Exchange(cmdGetRelays).Status, TExchangeStatus::Gone);
      EXPECT_TRUE(client->Gone());
    }
  }  // the clients let go of the dead lines, as they do to reopen
  auto expectGone = [&](const char* when) {
    for (const auto& path : oldPaths) {
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      EXPECT_LT(fd, 0) << path << " is gone " << when;
      if (fd >= 0) close(fd);
    }
  };
  expectGone("while unplugged");
  EXPECT_EQ(board.SlavePath(0), oldPaths[0]) << "the path the line had, while unplugged";

  // The watchdog, armed for one second, runs out while nobody can reach the board.
  clock->Advance(1s);
  EXPECT_EQ(board.WDT().Fired, 1);
  board.Replug();
  EXPECT_TRUE(board.Plugged());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(board.SlavePath(i), oldPaths[0]);
    EXPECT_NE(board.SlavePath(i), oldPaths[1]);
  }
  EXPECT_NE(board.SlavePath(0), board.SlavePath(1));
  expectGone("and stays so: a stale port entry finds nothing");
  TDovrix again(board.SlavePath(1));
  ASSERT_TRUE(again.SendCmd(cmdGetRelays));
  EXPECT_EQ(ReadRelayStates(again), (TRelayStates{false, true, true}));
  ASSERT_TRUE(again.GetInfo());
  EXPECT_TRUE(again.WDT.Enabled);
  EXPECT_EQ(again.WDT.Timeout, 1);
  TLine line(board.SlavePath(0));
  EXPECT_EQ(line.Exchange(":0101;"), ":33;");
  EXPECT_EQ(board.Requests().back().Line, 0);
}

TEST(SimBoardPlug, ReplugOnlyWhereThereIsSomethingToPlugIn) {
  TSimBoard board(Bare());
  const std::string path = board.SlavePath();
  board.Replug();
  EXPECT_EQ(board.SlavePath(), path) << "plugged in already: the line stays";
  board.Unplug();
  board.Unplug();
  board.Replug();
  EXPECT_TRUE(board.Plugged());
  TLine line(board.SlavePath());
  EXPECT_EQ(line.Exchange(":04;"), Relays8("0000000000000000"));

  // A line hung up for good does not come back.
  board.SetFault(TSimFault::HangUp);
  EXPECT_FALSE(board.Plugged());
  board.Replug();
  EXPECT_FALSE(board.Plugged());
}

// The gap is measured from one restart of the armed count to the next: command 91, or arming.
// Spans with the plug pulled or the watchdog disarmed do not count.
TEST(SimBoardPlug, LongestGapBetweenRestarts) {
  auto clock = std::make_shared<TVirtualClock>();
  TSimBoard board(WithWatchdog(), clock);
  auto gap = [&] { return board.WDT().LongestGap; };
  auto exchange = [&](const std::string& request) {
    TLine line(board.SlavePath());
    EXPECT_EQ(line.Exchange(request), ":33;") << request;
  };
  exchange(":5B;");  // not armed yet: no span starts
  clock->Advance(300ms);
  exchange(":5A001E01;");  // armed: the first span starts
  EXPECT_EQ(gap(), 0ms);
  clock->Advance(200ms);
  exchange(":5B;");
  EXPECT_EQ(gap(), 200ms) << "the span before the arming is left out";

  board.Unplug();
  clock->Advance(1000ms);
  board.Replug();
  clock->Advance(50ms);
  exchange(":5B;");
  EXPECT_EQ(gap(), 200ms) << "the span with the plug pulled";
  clock->Advance(400ms);
  exchange(":5C001E01;");  // arming again restarts the count as well
  EXPECT_EQ(gap(), 400ms);

  exchange(":5A000001;");  // disarmed
  clock->Advance(1000ms);
  exchange(":5A001E01;");
  clock->Advance(100ms);
  exchange(":5B;");
  EXPECT_EQ(gap(), 400ms) << "the span while disarmed";

  board.ResetGapRecord();
  EXPECT_EQ(gap(), 0ms);
  clock->Advance(100ms);
  exchange(":5B;");
  EXPECT_EQ(gap(), 0ms) << "measured afresh: the first restart only starts a span";
  clock->Advance(150ms);
  exchange(":5B;");
  EXPECT_EQ(gap(), 150ms);
  EXPECT_EQ(board.WDT().Restarts, 6);
  EXPECT_EQ(board.WDT().Fired, 0);
}

}  // namespace
