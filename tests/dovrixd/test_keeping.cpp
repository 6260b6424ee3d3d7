// dovrixd keeping the simulated board's watchdog fed: arming, restarts, checks that stop and
// resume them, a board whose watchdog fell back to disarmed, hung checks, line faults, stopping
// (on a line that answers and on one that has gone silent), and what the service manager is told;
// a check's children end with it, and its output reaches the log escaped.
#include "DaemonFixture.h"
#include "HostileNames.h"

namespace dovrixd_test {
namespace {

constexpr const char* Stamp = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ";
// A dovrixd built without the notification socket (DOVRIXD_NOTIFIES off) tells the service manager
// nothing.
constexpr bool Notifies = DOVRIXD_NOTIFIES;

class KeeperTest : public DaemonTest {
 protected:
  // dovrixd with a notification socket and a service watchdog of one second.
  // Without it the test still runs its other checks and is reported as skipped.
  std::unique_ptr<TDaemonProcess> StartNotified(std::vector<std::string> args) {
    if (!Notifies) {
      [] {
        GTEST_SKIP() << "dovrixd was built without the notification socket: what it tells "
                        "the service manager is not checked";
      }();
    }
    Notify = std::make_unique<TNotifySocket>((Cfg.Dir() / "notify").string());
    return Start(std::move(args), {Notify->Env(), "WATCHDOG_USEC=1000000"});
  }
  // Waits for this many more WATCHDOG=1 messages.
  bool MorePings(int n) {
    if (!Notifies) return true;
    const int target = Notify->Count("WATCHDOG=1") + n;
    return WaitUntil([&] { return Notify->Count("WATCHDOG=1") >= target; });
  }
  std::unique_ptr<TNotifySocket> Notify;
};

TEST_F(KeeperTest, ArmsFirstThenRestartsSoTheBoardNeverFires) {
  auto d = StartNotified({"--period", "2", "--relay", "2"});
  ASSERT_TRUE(d->Says(std::string(Stamp) + "armed: period 2 s, relay 2, resets the computer; "
                                           "restarting every 300 ms"))
      << d->Err();
  // Three periods' worth of restarts.
  ASSERT_TRUE(MoreRestarts(*d, 20)) << d->Err();
  ASSERT_TRUE(MorePings(3));

  const auto requests = Sim->Requests();
  const auto first = [&](uint8_t cmd) {
    return std::find_if(requests.begin(), requests.end(),
                        [cmd](const TSimRequest& r) { return r.Cmd == cmd; });
  };
  ASSERT_NE(first(cmdSetWDTPCReset), requests.end());
  EXPECT_LT(first(cmdGetInfo), first(cmdSetWDTPCReset)) << "the board is read before it is armed";
  EXPECT_EQ(first(cmdSetWDTPCReset)->Data, (std::vector<uint8_t>{0x00, 0x02, 2}));
  EXPECT_EQ(Sent(cmdSetWDTPCReset).size(), 1u);
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_LT(Sim->WDT().LongestGap, 1s);

  if (Notifies) {
    EXPECT_EQ(Notify->Count("READY=1"), 1);
    EXPECT_EQ(Notify->Count("STATUS=armed, feeding every 300 ms"), 1);
  }
  // Nothing is logged per restart.
  EXPECT_EQ(CountLines(d->Err(), ".*"), 3) << d->Err();  // started, armed, the board

  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  if (Notifies) {
    EXPECT_GE(Notify->Count("STOPPING=1"), 1);
  }
}

// Whether the board kept its arming while dovrixd stopped feeding it.
struct ResumeCase {
  const char* what;
  bool boardLostPower;  // the board falls back to disarmed while the restarts are stopped
};
void PrintTo(const ResumeCase& c, std::ostream* os) {
  *os << c.what;
}

class KeeperResume : public KeeperTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(KeeperResume, AFailingCheckStopsTheRestartsUntilItPassesAgain) {
  const std::string flag = File("healthy").string();
  Write("healthy", "");
  const std::string check = "test -e " + flag;
  auto d = StartNotified({"--period", "2", "--relay", "2", "--check", check, "--check-interval",
                          "1", "--check-retries", "2"});
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 3)) << d->Err();

  std::filesystem::remove(flag);
  const std::string stopping = std::string(Stamp) + "check '" + check +
                               "' failed 2 times in a row \\(exit code 1\\): stopping restarts; "
                               "the board acts within 2 s";
  ASSERT_TRUE(d->Says(stopping)) << d->Err();
  // The board acts within its period of the last restart, which came before the stop.
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Fired >= 1; })) << d->Err();
  // dovrixd itself is well: the service manager keeps hearing from it.
  ASSERT_TRUE(MorePings(2));
  if (Notifies) {
    EXPECT_EQ(Notify->Count("STATUS=check '" + check +
                            "' failing: not feeding; the board acts within 2 s"),
              1);
  }

  if (GetParam().boardLostPower) Sim->SetWDT(false, 0, 0, 0);
  Sim->ClearRequests();
  Write("healthy", "");
  ASSERT_TRUE(d->Says(std::string(Stamp) + "checks pass again: restarts resume")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 1)) << d->Err();
  const int fired = Sim->WDT().Fired;
  ASSERT_TRUE(MoreRestarts(*d, 10)) << d->Err();  // longer than the period
  EXPECT_EQ(Sim->WDT().Fired, fired);
  EXPECT_TRUE(Sim->WDT().Armed);
  if (GetParam().boardLostPower) {
    ASSERT_EQ(Sent(cmdSetWDTPCReset).size(), 1u);
    EXPECT_EQ(Sent(cmdSetWDTPCReset)[0], (std::vector<uint8_t>{0x00, 0x02, 2}));
  } else {
    EXPECT_TRUE(Sent(cmdSetWDTPCReset).empty()) << "an armed board is restarted, not re-armed";
  }

  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*stopping restarts.*"), 1) << r.Err;
  EXPECT_EQ(CountLines(r.Err,
                       ".*check '.*' failed \\(exit code 1\\); 2 failures in a row stop the "
                       "restarts"),
            1)
      << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*check '.*' passing again"), 1) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Board, KeeperResume,
                         ::testing::Values(ResumeCase{"still armed", false},
                                           ResumeCase{"lost power meanwhile", true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(KeeperTest, ABoardWhoseWatchdogFellBackToDisarmedIsArmedAgain) {
  auto d = StartNotified({"--period", "30", "--relay", "2"});
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 2)) << d->Err();
  const size_t from = Notifies ? Notify->Size() : 0;

  const auto disarmed = std::chrono::steady_clock::now();
  Sim->DisarmInPlace();
  const auto armedAgain = [&] {
    const TSimWDTState w = Sim->WDT();
    return w.Armed && w.Period == 30 && w.Relay == 2;
  };
  ASSERT_TRUE(WaitUntil(armedAgain)) << d->Err();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - disarmed);
  // Without MQTT dovrixd polls the board once a second: the poll that sees it arms it at once.
  RecordProperty("rearmed_ms", static_cast<int>(took.count()));
  EXPECT_LE(took, 2500ms) << took.count();
  ASSERT_TRUE(WaitUntil([&] {
    return CountLines(d->Err(), std::string(Stamp) + "armed: .*") == 2;
  })) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 3)) << d->Err();

  EXPECT_EQ(CountLines(d->Err(), std::string(Stamp) +
                                     "the board reports its watchdog disarmed: arming it again "
                                     "\\(period 30 s, relay 2, resets the computer\\)"),
            1)
      << d->Err();
  // The status is the session's as the note is told: an arming confirmed before that was never
  // in the status, and the status never went from "armed" either.
  if (Notifies) {
    const int arming = Notify->Count(
        "STATUS=arming: the board reported its watchdog disarmed; arming again "
        "(period 30 s, relay 2, resets the computer)",
        from);
    EXPECT_LE(arming, 1) << ::testing::PrintToString(Notify->Messages());
    ASSERT_TRUE(WaitUntil([&] {
      return Notify->Count("STATUS=armed, feeding every 300 ms", from) == arming;
    })) << ::testing::PrintToString(Notify->Messages());
    EXPECT_EQ(Notify->Count("STATUS=", from), 2 * arming)
        << ::testing::PrintToString(Notify->Messages());
  }
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// The check keeps failing while the board loses power: it comes back with its watchdog disarmed,
// is armed again, and, not restarted, acts.
TEST_F(KeeperTest, AFailingCheckLeavesTheBoardArmedThroughAPowerLoss) {
  const std::string flag = File("healthy").string();
  Write("healthy", "");
  const std::string check = "test -e " + flag;
  auto d = Start({"--period", "2", "--relay", "2", "--check", check, "--check-interval", "1",
                  "--check-retries", "1"});
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 2)) << d->Err();
  std::filesystem::remove(flag);
  ASSERT_TRUE(d->Says(".*stopping restarts.*")) << d->Err();

  Sim->Unplug();
  Sim->DisarmInPlace();
  Sim->ClearRequests();
  Sim->Replug();
  Relink();
  ASSERT_TRUE(d->Says(".*line back: .*")) << d->Err();
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Armed; })) << d->Err();
  const int fired = Sim->WDT().Fired;
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Fired > fired; })) << d->Err();

  EXPECT_TRUE(Sent(cmdResetWDT).empty()) << "restarted while the check fails";
  ASSERT_EQ(Sent(cmdSetWDTPCReset).size(), 1u);
  EXPECT_EQ(Sent(cmdSetWDTPCReset)[0], (std::vector<uint8_t>{0x00, 0x02, 2}));
  EXPECT_EQ(
      CountLines(d->Err(), std::string(Stamp) +
                               "the board reports its watchdog disarmed: arming it again "
                               "\\(period 2 s, relay 2, resets the computer\\); not "
                               "restarting while check '.*' fails: the board acts within 2 s"),
      1)
      << d->Err();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

TEST_F(KeeperTest, AHungCheckIsKilledAndNeverDelaysARestart) {
  const std::string pidFile = File("sleeper").string();
  // The shell leaves a child of its own behind in its process group; the first one is watched.
  const std::string check = "sleep 60 & echo $! >> " + pidFile + "; wait";
  auto d = Start({"--period", "3", "--relay", "1", "--check", check, "--check-timeout", "1",
                  "--check-interval", "1", "--check-retries", "3"});
  ASSERT_TRUE(
      d->Says(".*check '.*' failed \\(timed out after 1 s\\); 3 failures in a row stop "
              "the restarts"))
      << d->Err();
  std::string pid;
  std::ifstream(pidFile) >> pid;
  ASSERT_FALSE(pid.empty());
  // Killed with its group: gone, or a zombie waiting for whoever inherited it.
  const auto gone = [&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    std::getline(stat, text);
    return text.empty() || text.find(") Z ") != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil(gone)) << "the check's child still runs";

  ASSERT_TRUE(d->Says(".*failed 3 times in a row \\(timed out after 1 s\\): stopping restarts.*"))
      << d->Err();
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Fired >= 1; }));
  // Three seconds of hung checks, and the restarts went out all along.
  const auto restarts = Sim->RequestsOf(cmdResetWDT);
  EXPECT_GE(restarts.size(), 6u);
  EXPECT_LT(LongestRestartGap(restarts), 1s);
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// Processes still running (not zombies) whose command line is `command` (its arguments as they are
// kept, each ended by a NUL) and whose environment holds `mark`: what a check of the test's own
// dovrixd started, whoever its parent is by now.
std::vector<pid_t> Left(const std::string& command, const std::string& mark) {
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read(entry.path() / "cmdline") != command) continue;
    if (read(entry.path() / "environ").find(mark + '\0') == std::string::npos) continue;
    const std::string stat = read(entry.path() / "stat");
    if (stat.find(") Z ") != std::string::npos) continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

// A check that passes but leaves a child running: the child is ended with the check, every round,
// and none is left once dovrixd has stopped.
TEST_F(KeeperTest, WhatACheckLeavesRunningEndsWithIt) {
  const std::string mark = "DOVRIXD_TEST_CHECKS=" + std::to_string(::getpid());
  const std::string sleeper = std::string("sleep") + '\0' + "3001" + '\0';
  // Should the children outlive their checks, none outlives the test.
  struct TSweep {
    std::function<void()> Run;
    ~TSweep() { Run(); }
  } sweep{[&] {
    for (pid_t pid : Left(sleeper, mark)) ::kill(pid, SIGKILL);
  }};
  const std::string rounds = File("rounds").string();
  auto d = Start({"--period", "30", "--relay", "1", "--check", "sleep 3001 & echo >> " + rounds,
                  "--check-interval", "1"},
                 {mark});
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  const auto roundsRun = [&] {
    std::ifstream in(rounds);
    return static_cast<int>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  };
  ASSERT_TRUE(WaitUntil([&] { return roundsRun() >= 3; })) << d->Err();
  EXPECT_TRUE(WaitUntil([&] { return Left(sleeper, mark).empty(); }))
      << Left(sleeper, mark).size() << " children of checks still run after " << roundsRun()
      << " rounds";

  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(WaitUntil([&] { return Left(sleeper, mark).empty(); }))
      << Left(sleeper, mark).size() << " children of checks outlived dovrixd";
  EXPECT_EQ(CountLines(r.Err, ".*check .*failed.*"), 0) << "the check passes\n" << r.Err;
}

// A check's last output line goes into the log with its control characters escaped and cut to 200
// characters: NULs and an escape sequence never reach the journal as they are.
TEST_F(KeeperTest, ACheckOutputLineReachesTheLogEscapedAndCut) {
  const std::string check = "printf 'bad\\000\\000\\033[31mred%0300d\\n' 0 >&2; exit 1";
  auto d = Start({"--period", "30", "--relay", "1", "--check", check, "--check-interval", "1",
                  "--check-retries", "2"});
  const std::string first =
      ".*check '.*' failed \\(exit code 1: bad\\\\x00\\\\x00\\\\x1b\\[31mred0{187}…\\); 2 failures "
      "in a row stop the restarts";
  ASSERT_TRUE(d->Says(first)) << d->Err();
  ASSERT_TRUE(d->Says(".*stopping restarts.*")) << d->Err();
  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Err.find('\0'), std::string::npos) << "a NUL went into the log";
  EXPECT_EQ(r.Err.find('\x1b'), std::string::npos) << "an escape went into the log";
}

TEST_F(KeeperTest, LineFaultsAreLoggedOnceAndNeverEndIt) {
  auto d = StartNotified({"--period", "3", "--relay", "2"});
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();

  Sim->SetGarble({cmdResetWDT}, TSimGarble::Lost);
  ASSERT_TRUE(d->Says(std::string(Stamp) + "restarts failing: the board did not confirm a restart"))
      << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 3));
  Sim->SetGarble({}, TSimGarble::None);
  ASSERT_TRUE(d->Says(std::string(Stamp) + "restarts confirmed again")) << d->Err();

  Sim->Unplug();
  ASSERT_TRUE(d->Says(std::string(Stamp) + "line gone: COM1 hung up; reopening every 0.5 s"))
      << d->Err();
  if (Notifies) {
    ASSERT_TRUE(WaitUntil([&] { return Notify->Count("STATUS=line gone, reopening") == 1; }));
  }
  Sim->Replug();
  Relink();
  ASSERT_TRUE(d->Says(std::string(Stamp) + "line back: COM1 \\(" + Sim->SlavePath() + "\\)"))
      << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 10)) << d->Err();
  ASSERT_TRUE(d->Running());
  EXPECT_EQ(Sim->WDT().Fired, 0);

  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  for (const char* once :
       {"restarts failing", "restarts confirmed again", "line gone", "line back"})
    EXPECT_EQ(CountLines(r.Err, std::string(".*") + once + ".*"), 1) << once << "\n" << r.Err;
}

// How dovrixd is stopped and what the board is left with.
struct StopCase {
  const char* what;
  std::vector<std::string> args;
  int signal;
  uint8_t disarmCmd;  // the arming command that carries period 0 (0: none may go out)
  bool armedAfter;
  const char* says;
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.what;
}

class KeeperStop : public KeeperTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(KeeperStop, LeavesTheBoardAsTold) {
  const StopCase& c = GetParam();
  std::vector<std::string> args{"--period", "30", "--relay", "3"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto d = Start(args);
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 2));

  const TRun r = d->Finish(c.signal);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(CountLines(r.Err, std::string(Stamp) + c.says), 1) << r.Err;
  EXPECT_EQ(Sim->WDT().Armed, c.armedAfter);
  const std::vector<uint8_t> disarm{0, 0, 3};
  for (uint8_t cmd : {cmdSetWDTPCReset, cmdSetWDTLoadOff}) {
    const auto sent = Sent(cmd);
    const bool disarmed = !sent.empty() && sent.back() == disarm;
    EXPECT_EQ(disarmed, cmd == c.disarmCmd) << "command " << int{cmd};
  }
}

// A stop on a line gone silent: the restarts go on until the board confirms the disarming.
TEST_F(KeeperTest, AStopOnASilentLineKeepsTheBoardFromActingUntilItIsDisarmed) {
  auto d = Start({"--period", "3", "--relay", "2"});
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 2)) << d->Err();

  Sim->SetFault(TSimFault::Silence);
  const auto silent = std::chrono::steady_clock::now();
  d->Signal(SIGTERM);
  ASSERT_TRUE(d->Says(".*SIGTERM: stopping")) << d->Err();
  // The silence outlasts the line's re-opening and the period: restarts still reach the board
  // more than a period after it fell silent.
  ASSERT_TRUE(d->Says(".*line back: .*")) << d->Err();
  ASSERT_TRUE(WaitUntil([&] {
    const auto restarts = Sim->RequestsOf(cmdResetWDT);
    return !d->Running() || (!restarts.empty() && restarts.back().At - silent > 3s);
  })) << d->Err();
  ASSERT_TRUE(d->Running()) << d->Err();
  Sim->SetFault(TSimFault::None);
  ASSERT_TRUE(WaitUntil([&] { return !d->Running(); })) << d->Err();

  const TRun r = d->Finish();
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(CountLines(r.Err, std::string(Stamp) + "disarmed; stopped"), 1) << r.Err;
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_FALSE(Sim->WDT().Armed);
  EXPECT_LT(Sim->WDT().LongestGap, 3s);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Signals, KeeperStop,
    ::testing::Values(
        StopCase{"SIGTERM disarms", {}, SIGTERM, cmdSetWDTPCReset, false, "disarmed; stopped"},
        StopCase{"SIGINT disarms in load mode", {"--mode", "load"}, SIGINT, cmdSetWDTLoadOff, false, "disarmed; stopped"},
        StopCase{"staying armed", {"--stay-armed-on-stop"}, SIGTERM, 0, true, "stopped; the watchdog stays armed and acts within 30 s unless restarted"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
// clang-format on

// The board's name is told once, on one line, quoted and cut: nothing it holds ends the line,
// forges another or reaches the log's reader as a control.
TEST_F(KeeperTest, TheBoardsNameIsQuotedOnOneLogLine) {
  std::vector<THostileName> names = HostileNames();
  names.push_back({"a long name", LongName(), LongName().substr(0, 80) + "…"});
  for (const THostileName& n : names) {
    TSimConfig cfg;
    cfg.Name = n.Name;
    StartSim(cfg);
    auto d = Start({"--period", "30", "--relay", "2"});
    ASSERT_TRUE(d->Says(".*board '.*")) << n.What << ": " << d->Err();
    ASSERT_TRUE(d->Says(".*armed: .*")) << n.What << ": " << d->Err();
    EXPECT_EQ(d->Finish(SIGTERM).Exit, 0) << n.What;
    const std::string log = d->Err();
    EXPECT_EQ(CountLines(log, ".*board '.*"), 1) << n.What << ": " << log;
    EXPECT_NE(log.find("board '" + n.Shown + "' on COM1: 4 relays, watchdog\n"), std::string::npos)
        << n.What << ": " << log;
    const auto raw = std::count_if(log.begin(), log.end(), [](char c) {
      return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
    });
    EXPECT_EQ(raw, 0) << n.What << ": raw control bytes in " << log;
  }
}

}  // namespace
}  // namespace dovrixd_test
