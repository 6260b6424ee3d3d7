// dovrixd's shared line keeps the watchdog dovrixd's own: a client's arming or disarming is not
// passed on, and a client's relay states go out with the watchdog's relay as the board last
// reported it — also over a long stream of them against a board whose answers come late.
#include <random>

#include "DaemonFixture.h"

namespace dovrixd_test {
namespace {

constexpr uint8_t WatchdogRelay = 4;

class SharingTest : public DaemonTest {
 protected:
  // dovrixd keeping relay 4's watchdog, sharing the board as COM2; relay 4 is on at the board.
  std::unique_ptr<TDaemonProcess> StartShared() {
    Sim->SetRelays({false, false, false, true, false, false, false, false});
    auto d = Start({"--period", "30", "--relay", "4", "--share", "2"});
    EXPECT_TRUE(d->Says(".*COM2 .* shares the board.*")) << d->Err();
    EXPECT_TRUE(d->Says(".*board 'Dovrix-SIM' on COM1: .*")) << d->Err();
    return d;
  }
  std::filesystem::path Shared() const { return Cfg.Ports() / "COM2"; }
};

TEST_F(SharingTest, AClientNeitherArmsNorDisarmsTheWatchdogNorSwitchesItsRelay) {
  auto d = StartShared();
  TLineClient client(Shared());
  ASSERT_TRUE(client.Opened());

  // Refused without an answer: the description asked next is the first answer that comes.
  for (const uint8_t cmd : {cmdSetWDTPCReset, cmdSetWDTLoadOff}) {
    for (const uint16_t period : {0, 5}) {
      const auto arming = WDTArmBytes(period, 1);
      client.Send(cmd, {arming.begin(), arming.end()});
      const auto next = client.Ask(cmdGetInfo, {});
      ASSERT_TRUE(next && next->Status == TAnswerStatus::Accepted) << d->Err();
      EXPECT_GT(next->Data.size(), 0u) << "command " << int{cmd} << " was answered";
    }
  }
  for (const uint8_t cmd : {cmdSetWDTPCReset, cmdSetWDTLoadOff})
    for (const auto& sent : Sent(cmd)) EXPECT_EQ(sent[2], WatchdogRelay) << "a client's arming";
  const TSimWDTState w = Sim->WDT();
  EXPECT_TRUE(w.Armed);
  EXPECT_EQ(w.Period, 30);
  EXPECT_EQ(w.Relay, WatchdogRelay);
  EXPECT_EQ(CountLines(d->Err(), ".*a client's arming of the watchdog is not passed on.*"), 1)
      << d->Err();

  // Relay states asked with the watchdog's relay off: it stays on, the others are as asked.
  const auto done = client.Ask(cmdSetRelays, {1, 0, 1, 0});
  ASSERT_TRUE(done && done->Status == TAnswerStatus::Accepted) << d->Err();
  ASSERT_FALSE(Sent(cmdSetRelays).empty());
  EXPECT_EQ(Sent(cmdSetRelays).back(), (std::vector<uint8_t>{1, 0, 1, 1}));
  const auto relays = Sim->Relays();
  EXPECT_TRUE(relays[0] && !relays[1] && relays[2] && relays[3]);
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// Relay states, and now and then a read of them, one after another through the shared line
// against a board that holds back every fiftieth answer past the time it may take (the request
// fails, its answer comes late): every relay frame the board gets is one that was asked, with the
// watchdog's relay as the board reported it.
TEST_F(SharingTest, AStreamOfRelayStatesNeverMovesTheWatchdogsRelay) {
  constexpr int Frames = 10000;
  auto d = StartShared();
  TLineClient client(Shared());
  ASSERT_TRUE(client.Opened());
  Sim->ClearRequests();
  Sim->SetLate(50, 200ms);

  std::mt19937 random(20260101);
  std::vector<std::vector<uint8_t>> asked;
  for (int i = 0; i < Frames; ++i) {
    // A request that got no answer in time is left behind, and so is its answer if it comes.
    client.Drop();
    if (i % 10 == 5) client.Ask(cmdGetRelays, {}, 250ms);
    std::vector<uint8_t> states(4);
    for (auto& s : states) s = random() & 1;
    asked.push_back(states);
    client.Ask(cmdSetRelays, states, 250ms);
  }
  Sim->SetLate(0, 0ms);

  // Each asked frame reaches the board once, in the order asked, with the watchdog's relay on.
  const auto frames = Sent(cmdSetRelays);
  EXPECT_EQ(frames.size(), asked.size());
  size_t at = 0;
  int wrong = 0;
  for (const auto& f : frames) {
    std::vector<uint8_t> want;
    if (at < asked.size()) {
      want = asked[at];
      want[WatchdogRelay - 1] = 1;
    }
    if (f != want) {
      ++wrong;
      if (wrong <= 5) ADD_FAILURE() << "frame " << at << ": " << BytesToHex(f);
    }
    ++at;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(Sim->Relays()[WatchdogRelay - 1]);
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_LT(Sim->WDT().LongestGap, 1s);
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

}  // namespace
}  // namespace dovrixd_test
