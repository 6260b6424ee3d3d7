// TBoardSession on Windows, run under Wine against the simulated board: polls come from the
// session's thread, commands go in order, the watchdog is armed and fed, a silent line or a
// missing port is reported, not waited on, and a line that hangs up is opened again once the
// board is back.
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "BoardSession.h"
#include "CommandSet.h"
#include "WineBoard.h"

namespace {

using namespace std::chrono_literals;

TBoardPort PortOf(uint8_t n) {
  TBoardPort p;
  p.Number = n;
  return p;
}

// The first poll the board answered, waited for with a bound.
struct TFirstPoll {
  std::mutex M;
  std::condition_variable Came;
  std::optional<TPollSnapshot> Snapshot;
  TSessionCallbacks Callbacks() {
    TSessionCallbacks cb;
    cb.Polled = [this](const TPollSnapshot& s) {
      std::lock_guard lock(M);
      if (s.Answered && !Snapshot) Snapshot = s;
      Came.notify_all();
    };
    return cb;
  }
  std::optional<TPollSnapshot> Wait() {
    std::unique_lock lock(M);
    Came.wait_for(lock, 10s, [this] { return Snapshot.has_value(); });
    return Snapshot;
  }
};

TEST(WinSession, PollsTheBoardAndRunsCommandsInOrder) {
  TFirstPoll first;
  TBoardSession session(PortOf(AnsweringCom()), first.Callbacks());
  ASSERT_TRUE(session.Opened()) << "errno " << session.OpenErrno();
  const auto poll = first.Wait();
  ASSERT_TRUE(poll.has_value()) << "no poll answered within 10 s";
  EXPECT_EQ(poll->Info.Info, "Dovrix-SIM");
  EXPECT_TRUE(poll->Relays.has_value());
  EXPECT_TRUE(poll->Inputs.has_value());

  EXPECT_TRUE(session.Call(cmdSetRelays, {0, 1, 1, 0}).Ok());
  const TCommandResult relays = session.Call(cmdGetRelays);
  ASSERT_TRUE(relays.Ok());
  ASSERT_GE(relays.Data.size(), 4u);
  EXPECT_EQ(relays.Data[1], 1);
  EXPECT_EQ(relays.Data[2], 1);
  EXPECT_TRUE(session.Call(cmdSetRelays, {0, 0, 0, 0}).Ok());
}

TEST(WinSession, ArmsAndFeedsTheWatchdog) {
  TBoardSession session(PortOf(AnsweringCom()), {});
  ASSERT_TRUE(session.Opened());
  TKeepAlive k;
  k.On = true;
  k.Period = 5;
  k.Relay = 4;
  k.Start = TKeepAlive::ArmNow;
  session.SetKeepAlive(k);
  const auto end = Clock::now() + 10s;
  while (!session.KeepingAlive() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(session.KeepingAlive()) << "the arming was not confirmed within 10 s";

  std::this_thread::sleep_for(1500ms);  // restarts every 300 ms keep the count near the period
  const TCommandResult info = session.Call(cmdGetInfo);
  ASSERT_TRUE(info.Ok());
  TBoardInfo board;
  DecodeDescription(info.Data, board);
  EXPECT_EQ(board.WDT.Timeout, 5);
  EXPECT_EQ(board.WDT.Relay, 4);
  EXPECT_GE(board.WDT.Cnt, 4) << "restarts must keep the count from running down";

  session.SetKeepAlive({});
  const auto off = WDTArmBytes(0, 4);
  EXPECT_TRUE(session.Call(cmdSetWDTPCReset, {off.begin(), off.end()}).Ok());
}

// The session's notes, waited for in order with a bound.
struct TNotes {
  std::mutex M;
  std::condition_variable Came;
  std::vector<TSessionNote> All;
  TSessionCallbacks Callbacks() {
    TSessionCallbacks cb;
    cb.Note = [this](const TSessionNote& n) {
      std::lock_guard lock(M);
      All.push_back(n);
      Came.notify_all();
    };
    return cb;
  }
  // The first note of this kind after the one `after` points at; its index.
  std::optional<size_t> Wait(TSessionEvent e, size_t after = 0) {
    std::unique_lock lock(M);
    std::optional<size_t> found;
    Came.wait_for(lock, 30s, [&] {
      for (size_t i = after; i < All.size() && !found; ++i)
        if (All[i].Event == e) found = i;
      return found.has_value();
    });
    return found;
  }
};

// The harness unplugs the board once it has had restarts and plugs it in again a few seconds
// later, on another device behind the same COM number (and measures when the restarts resume).
TEST(WinSession, OpensTheLineAgainAfterAHangUp) {
  TNotes notes;
  TBoardSession session(PortOf(ReplugCom()), notes.Callbacks());  // polling, as the window does
  ASSERT_TRUE(session.Opened()) << "errno " << session.OpenErrno();
  const TCommandResult before = session.Call(cmdGetInfo);
  ASSERT_TRUE(before.Ok());
  TBoardInfo board;
  DecodeDescription(before.Data, board);
  ASSERT_GT(board.WDT.Timeout, 0) << "the harness arms the board's watchdog";
  TKeepAlive k;
  k.On = true;
  k.Period = board.WDT.Timeout;
  k.Relay = board.WDT.Relay;
  k.Start = TKeepAlive::KeepIfArmed;
  session.SetKeepAlive(k);

  const auto gone = notes.Wait(TSessionEvent::LineGone);
  ASSERT_TRUE(gone) << "the line was not given up within 30 s";
  const auto back = notes.Wait(TSessionEvent::LineBack, *gone);
  ASSERT_TRUE(back) << "the line did not come back within 30 s of going";
  const TCommandResult after = session.Call(cmdGetInfo);
  ASSERT_TRUE(after.Ok());
  DecodeDescription(after.Data, board);
  EXPECT_EQ(board.WDT.Timeout, k.Period);
  EXPECT_TRUE(session.KeepingAlive());
  EXPECT_TRUE(session.Converged());
}

TEST(WinSession, SilentLineAndMissingPortAreReported) {
  TBoardSession silent(PortOf(SilentCom()), {});
  EXPECT_TRUE(silent.Opened());
  EXPECT_EQ(silent.Call(cmdGetInfo).Status, TCommandStatus::NotConfirmed);

  TBoardSession missing(PortOf(AbsentCom()), {});
  EXPECT_FALSE(missing.Opened());
  EXPECT_EQ(missing.OpenErrno(), ENOENT);
  EXPECT_EQ(missing.Call(cmdGetInfo).Status, TCommandStatus::NoBoard);
}

}  // namespace
