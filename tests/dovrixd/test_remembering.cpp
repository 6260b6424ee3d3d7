// dovrixd remembering across its restarts and the computer's: a crash loop does not feed a board a
// check stopped feeding, a start after a new boot says how the previous run ended (and
// --last-reset shows it), a stop of this boot holds until its check passes, and a board without a
// watchdog ends dovrixd at once with a code its service does not restart.
#include "DaemonFixture.h"
#include "KeeperRecord.h"

namespace dovrixd_test {
namespace {

// Only a dovrixd built with the notification socket tells the service manager its status.
constexpr bool ToldStatus = DOVRIXD_NOTIFIES;

class RecordTest : public DaemonTest {
 protected:
  std::unique_ptr<TDaemonProcess> StartNotified(std::vector<std::string> args) {
    if (!ToldStatus) return Start(std::move(args));
    Notify = std::make_unique<TNotifySocket>((Cfg.Dir() / "notify").string());
    return Start(std::move(args), {Notify->Env()});
  }
  void Save(const TKeeperRecord& r) {
    std::string why;
    ASSERT_TRUE(SaveRecord(State(), r, why)) << why;
  }
  TRun LastReset(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--last-reset", "--state-dir", State().string()};
    args.insert(args.end(), more.begin(), more.end());
    return TDaemonProcess(args).Finish();
  }
  std::unique_ptr<TNotifySocket> Notify;
};

TEST_F(RecordTest, ACrashLoopNeverFeedsABoardThatACheckStoppedFeeding) {
  const std::vector<std::string> args{"--period",        "6",     "--relay",          "2",
                                      "--check",         "false", "--check-interval", "1",
                                      "--check-retries", "1"};
  auto d = Start(args);
  // The first check fails at once: the arming may be confirmed after the stop.
  ASSERT_TRUE(d->Says(".*check 'false' failed 1 time in a row.*: stopping restarts.*")) << d->Err();
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] {
    const auto r = LoadRecord(State());
    return r && r->Stop && r->Stop->Check == "false";
  }));
  const int restarts = Sim->WDT().Restarts;
  const size_t armings = Sent(cmdSetWDTPCReset).size();

  // As a service manager that starts it again 2 s after each kill.
  std::optional<TInstant> fired;
  int starts = 0;
  while (!fired && std::chrono::steady_clock::now() < stopped + 20s) {
    d->Finish(SIGKILL);
    d = Start(args);
    ++starts;
    ASSERT_TRUE(
        d->Says(".*not restarting: check 'false' failed before the restart of dovrixd at "
                ".*; the board acts within 6 s"))
        << d->Err();
    const auto up = std::chrono::steady_clock::now();
    WaitUntil([&] {
      if (Sim->WDT().Fired > 0) fired = std::chrono::steady_clock::now();
      return fired || std::chrono::steady_clock::now() >= up + 2s;
    });
  }
  ASSERT_TRUE(fired) << "the board never acted over " << starts << " starts";
  RecordProperty(
      "acted_after_stop_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*fired - stopped).count()));
  EXPECT_LE(*fired - stopped, 7s) << "its period and a second";
  EXPECT_GE(starts, 2);
  EXPECT_EQ(Sim->WDT().Restarts, restarts) << "no start fed it";
  EXPECT_EQ(Sent(cmdSetWDTPCReset).size(), armings) << "no start armed it again";
  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
}

// A record another boot left without a clean stop, and what the first start of this one says.
struct PreviousCase {
  const char* what;
  bool checkStopped;
  const char* says;    // a regular expression
  const char* status;  // how the status goes on
  int resets;
};
void PrintTo(const PreviousCase& c, std::ostream* os) {
  *os << c.what;
}

class PreviousRun : public RecordTest, public ::testing::WithParamInterface<PreviousCase> {};

TEST_P(PreviousRun, IsToldOnceAtTheFirstStartOfANewBoot) {
  const PreviousCase& c = GetParam();
  TKeeperRecord old;
  old.Boot = "an-earlier-boot";
  old.Started = EpochSeconds() - 3600;
  old.Alive = EpochSeconds() - 600;
  old.Resets = 4;
  if (c.checkStopped)
    old.Stop =
        TCheckStop{"ping -c1 gw", "exit code 1", "no route\x1b to host", old.Alive - 20, 60, false};
  Save(old);

  auto d = StartNotified({"--period", "2", "--relay", "2"});
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  EXPECT_EQ(CountLines(d->Err(), c.says), 1) << d->Err();
  // The status says it after what it says now, for as long as this run lasts.
  if (ToldStatus) {
    EXPECT_TRUE(WaitUntil([&] {
      return Notify->Count(std::string("STATUS=armed, feeding every 300 ms; ") + c.status) == 1;
    }));
  }
  ASSERT_EQ(d->Finish(SIGTERM).Exit, 0);

  // The next start belongs to this boot, whose run stopped cleanly: nothing to tell.
  d = Start({"--period", "2", "--relay", "2"});
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  EXPECT_EQ(CountLines(d->Err(), ".*previous run.*|.*reset this computer.*"), 0) << d->Err();
  ASSERT_EQ(d->Finish(SIGTERM).Exit, 0);

  TRun r = LastReset();
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("boot: this one"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("ended: with a stop\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("resets told: " + std::to_string(c.resets) + "\n"), std::string::npos)
      << r.Out;
  r = LastReset({"--json"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"resets\": " + std::to_string(c.resets) + ","), std::string::npos)
      << r.Out;
  if (c.checkStopped) {
    EXPECT_NE(r.Out.find("\"last_reset\": {\"check\": \"ping -c1 gw\""), std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("\"output\": \"no route? to host\""), std::string::npos) << r.Out;
  }
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << "one object: " << r.Out;
}

INSTANTIATE_TEST_SUITE_P(
    Record, PreviousRun,
    ::testing::Values(
        PreviousCase{"an end without a stop", false,
                     ".*the previous run ended without a stop at [0-9-]+ [0-9:]+ \\(a hang, a "
                     "power loss or the board\\)",
                     "the previous run ended without a stop at ", 4},
        PreviousCase{"a check's stop", true,
                     ".*the board reset this computer at about [0-9-]+ [0-9:]+ after check "
                     "'ping -c1 gw' failed \\(exit code 1; its last output line: 'no route\\? "
                     "to host'\\)",
                     "the board reset this computer at about ", 5}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RecordTest, LastResetWithoutARecordSaysSo) {
  TRun r = LastReset();
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("dovrixd: no record in " + (State() / "record").string()), std::string::npos)
      << r.Err;
  r = LastReset({"--json"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err.rfind("{\"error\": \"no record in ", 0), 0u) << r.Err;
}

TEST_F(RecordTest, AStopOfThisBootHoldsUntilItsCheckPasses) {
  const std::string flag = File("healthy").string();
  const std::string check = "test -e " + flag;
  TKeeperRecord old;
  old.Boot = BootId();
  old.Started = old.Alive = EpochSeconds() - 5;
  old.Stop = TCheckStop{check, "exit code 1", "", EpochSeconds() - 3, 30, false};
  Save(old);
  // Armed as dovrixd left it before its restart.
  Sim->SetWDT(true, 30, 27, 2);

  auto d = StartNotified({"--period", "30", "--relay", "2", "--check", "true", "--check", check,
                          "--check-interval", "1"});
  ASSERT_TRUE(d->Says(".*not restarting: check '" + check +
                      "' failed before the restart of dovrixd at [0-9-]+ [0-9:]+; the board acts "
                      "within 30 s"))
      << d->Err();
  // Rounds of checks go by, the other check passing: the board is neither fed nor armed.
  const size_t looks = Sent(cmdGetInfo).size();
  ASSERT_TRUE(WaitUntil([&] { return Sent(cmdGetInfo).size() >= looks + 3; }));
  EXPECT_EQ(Sim->WDT().Restarts, 0);
  if (ToldStatus) {
    EXPECT_GE(Notify->Count("STATUS=not restarting: check '" + check + "'"), 1);
  }

  Write("healthy", "");
  ASSERT_TRUE(d->Says(".*checks pass again: restarts resume")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 10)) << d->Err();
  EXPECT_TRUE(Sent(cmdSetWDTPCReset).empty()) << "a board armed as kept is not armed again";
  EXPECT_EQ(Sim->WDT().Fired, 0);
  const auto r = LoadRecord(State());
  ASSERT_TRUE(r);
  EXPECT_NE(r->Resumed, 0);
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

TEST_F(RecordTest, ABoardWithoutAWatchdogEndsItAtOnceWithACodeOfItsOwn) {
  TSimConfig c;
  c.HasWDT = false;
  StartSim(c);
  // A period far beyond the wait: it ends on the board's first description.
  auto d = Start({"--period", "600", "--relay", "2"});
  ASSERT_TRUE(WaitUntil([&] { return !d->Running(); })) << d->Err();
  const TRun r = d->Finish();
  EXPECT_EQ(r.Exit, 4) << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*the board on COM1 reports no watchdog: nothing to keep; exiting"),
            1)
      << r.Err;
  EXPECT_TRUE(Sent(cmdSetWDTPCReset).empty());
}

}  // namespace
}  // namespace dovrixd_test
