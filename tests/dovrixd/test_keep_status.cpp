// What dovrixd tells of the watchdog follows the board session's status, not a copy of it: restarts
// that fail and are confirmed again across a re-arming, and a keeper that was stopped for longer
// than the period and comes back.
#include "DaemonFixture.h"

namespace dovrixd_test {
namespace {

constexpr bool StatusNotified = DOVRIXD_NOTIFIES;

class KeepStatusTest : public DaemonTest {
 protected:
  std::unique_ptr<TDaemonProcess> StartNotified(std::vector<std::string> args) {
    std::vector<std::string> env;
    if (StatusNotified) {
      Notify = std::make_unique<TNotifySocket>((Cfg.Dir() / "notify").string());
      env.push_back(Notify->Env());
    }
    return Start(std::move(args), env);
  }
  int Statuses(const std::string& text) const { return Notify ? Notify->Count(text) : 0; }
  std::unique_ptr<TNotifySocket> Notify;
};

// Restarts garbled, then the board loses its arming and is armed again while they still fail, then
// they are confirmed again: the log and the status say so, once each.
TEST_F(KeepStatusTest, RestartsConfirmedAgainAfterARearmingAreToldAndTheStatusFollows) {
  auto d = StartNotified({"--period", "3", "--relay", "2"});
  ASSERT_TRUE(d->Says(".*armed: period 3 s.*")) << d->Err();
  Sim->SetGarble({cmdResetWDT}, TSimGarble::Lost);
  ASSERT_TRUE(d->Says(".*restarts failing: the board did not confirm a restart.*")) << d->Err();
  if (StatusNotified) {
    ASSERT_TRUE(WaitUntil(
        [&] { return Statuses("STATUS=armed, but the board does not confirm the restarts") > 0; }));
  }

  Sim->DisarmInPlace();
  ASSERT_TRUE(d->Says(".*the board reports its watchdog disarmed: arming it again.*")) << d->Err();
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Armed; })) << d->Err();
  const int armedStatuses = Statuses("STATUS=armed, feeding every 300 ms");
  Sim->SetGarble({}, TSimGarble::None);
  ASSERT_TRUE(d->Says(".*restarts confirmed again")) << d->Err();
  if (StatusNotified) {
    EXPECT_TRUE(
        WaitUntil([&] { return Statuses("STATUS=armed, feeding every 300 ms") > armedStatuses; }));
  }
  EXPECT_EQ(CountLines(d->Err(), ".*restarts failing.*"), 1) << d->Err();
  EXPECT_EQ(CountLines(d->Err(), ".*restarts confirmed again"), 1) << d->Err();
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// A keeper stopped (SIGSTOP, as a hung computer) for longer than the period: the board acts, and
// once it goes on the keeper says that it may have, and when.
TEST_F(KeepStatusTest, AKeeperStoppedForLongerThanThePeriodSaysTheBoardMayHaveActed) {
  auto d = Start({"--period", "2", "--relay", "2"});
  ASSERT_TRUE(d->Says(".*armed: period 2 s.*")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 3)) << d->Err();
  d->Signal(SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Fired > 0; }, 10s));
  d->Signal(SIGCONT);
  ASSERT_TRUE(
      d->Says(".*no restart went out for [0-9.]+ s, longer than the period of 2 s: the "
              "board may have acted at about [0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))
      << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 3)) << d->Err();
  EXPECT_EQ(CountLines(d->Err(), ".*may have acted.*"), 1) << d->Err();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

}  // namespace
}  // namespace dovrixd_test
