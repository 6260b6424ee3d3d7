// dovrixd's shared line passes on only the board's own commands and keeps the watchdog dovrixd's
// own: a client's arming or disarming is not passed on, nor its restarts while a check keeps
// dovrixd's stopped, and a client's relay states go out with the watchdog's relay as the board last
// reported it — also over a long stream of them against a board whose answers come late. The line
// is registered only in folders of dovrixd's own, and made so that the group dialout reaches it
// whatever the umask.
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <condition_variable>
#include <random>

#include "DaemonFixture.h"

namespace dovrixd_test {
namespace {

constexpr uint8_t WatchdogRelay = 4;

class SharingTest : public DaemonTest {
 protected:
  // dovrixd keeping relay 4's watchdog, sharing the board as COM2; relay 4 is on at the board.
  std::unique_ptr<TDaemonProcess> StartShared(const std::string& period = "30",
                                              const std::vector<std::string>& more = {}) {
    Sim->SetRelays({false, false, false, true, false, false, false, false});
    std::vector<std::string> args{"--period", period, "--relay", "4", "--share", "2"};
    args.insert(args.end(), more.begin(), more.end());
    auto d = Start(args);
    EXPECT_TRUE(d->Says(".*COM2 .* shares the board.*")) << d->Err();
    EXPECT_TRUE(d->Says(".*board 'Dovrix-SIM' on COM1: .*")) << d->Err();
    return d;
  }
  std::filesystem::path Shared() const { return Cfg.Ports() / "COM2"; }
  // dovrixd on the board's line by its device, sharing it as COM2 of the config folder `config`.
  std::vector<std::string> SharedIn(const std::filesystem::path& config) const {
    return {"--device",     Sim->SlavePath(),
            "--config-dir", config.string(),
            "--config",     "/dev/null",
            "--state-dir",  State().string(),
            "--period",     "30",
            "--relay",      "4",
            "--share",      "2"};
  }
};

namespace fs = std::filesystem;

// A folder dovrixd must not register its line in: it is refused, and nothing is made where it
// leads.
struct FolderCase {
  const char* what;
  bool needsRoot;  // to give a folder to another user
  std::function<void(const fs::path& config, const fs::path& victim)> make;
  const char* says;
};
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.what;
}

class ShareFolders : public SharingTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ShareFolders, AreRefusedUnlessDovrixdsOwn) {
  const FolderCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const fs::path victim = Cfg.Dir() / "victim", config = Cfg.Dir() / "shared";
  fs::create_directory(victim);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(victim.c_str(), Nobody, Nobody), 0);
  }
  c.make(config, victim);
  bool ended = false;
  const TRun r = RunBounded(DOVRIXD_PATH, SharedIn(config), ended);
  ASSERT_TRUE(ended) << "dovrixd shared the board: " << r.Err;
  EXPECT_EQ(r.Exit, 3) << r.Err;
  EXPECT_NE(r.Err.find("cannot share the board as COM2: " + Cfg.Dir().string() + c.says),
            std::string::npos)
      << r.Err;
  EXPECT_TRUE(fs::is_empty(victim)) << "made in the folder it leads to";
  EXPECT_FALSE(Sim->WDT().Armed);
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, ShareFolders,
    ::testing::Values(
        FolderCase{"ports/ a link to another's folder", false,
                   [](const fs::path& config, const fs::path& victim) {
                     fs::create_directory(config);
                     fs::create_directory_symlink(victim, config / "ports");
                   },
                   "/shared/ports is a symbolic link: dovrixd registers shared lines in a real "
                   "folder only (make it a folder of its own)"},
        FolderCase{"the config folder a link to another's folder", false,
                   [](const fs::path& config, const fs::path& victim) {
                     fs::create_directory_symlink(victim, config);
                   },
                   "/shared is a symbolic link: dovrixd registers shared lines in a real folder "
                   "only (give the folder it leads to as --config-dir)"},
        FolderCase{"ports/ of another user", true,
                   [](const fs::path& config, const fs::path& victim) {
                     fs::create_directories(config / "ports");
                     ASSERT_EQ(::chown((config / "ports").c_str(), Nobody, Nobody), 0);
                     fs::remove(victim);
                     fs::create_directory_symlink(config / "ports", victim);
                   },
                   "/shared/ports belongs to user nobody (uid 65534), neither root nor dovrixd's "
                   "user"},
        FolderCase{"the config folder of another user", true,
                   [](const fs::path& config, const fs::path& victim) {
                     fs::create_directory(config);
                     ASSERT_EQ(::chown(config.c_str(), Nobody, Nobody), 0);
                     fs::remove(victim);
                     fs::create_directory_symlink(config, victim);
                   },
                   "/shared belongs to user nobody (uid 65534)"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Whether this process may give files to the group: root, or a member of it.
bool MayGiveTo(gid_t gid) {
  if (::geteuid() == 0 || ::getegid() == gid) return true;
  gid_t groups[256];
  const int n = ::getgroups(256, groups);
  return std::find(groups, groups + std::max(n, 0), gid) != groups + std::max(n, 0);
}

// Opens the line as nobody, in the group dialout or in no group; the error number, 0 when it
// opened. Raw system calls: the child of a process with threads.
int OpenAsNobody(const fs::path& line, bool inDialout, gid_t dialout) {
  const pid_t child = ::fork();
  if (child == 0) {
    const gid_t groups[1] = {dialout};
    if (::syscall(SYS_setgroups, inDialout ? 1 : 0, groups) != 0 ||
        ::syscall(SYS_setresgid, Nobody, Nobody, Nobody) != 0 ||
        ::syscall(SYS_setresuid, Nobody, Nobody, Nobody) != 0)
      ::_exit(255);
    const int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (!WaitChild(child, status, "the opener")) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Under the unit's UMask=0077, the config folder, ports/ and the line are made for the group
// dialout all the same: its members pass and open the line, nobody else does.
TEST_F(SharingTest, UnderUmask0077TheGroupDialoutReachesTheLine) {
  const fs::path config = Cfg.Dir() / "run";
  ASSERT_EQ(::chmod(Cfg.Dir().c_str(), 0755), 0);  // the way to the config folder, as /run is
  const mode_t before = ::umask(077);
  auto d = std::make_unique<TDaemonProcess>(SharedIn(config));
  ::umask(before);
  ASSERT_TRUE(d->Says(".*COM2 .* shares the board.*")) << d->Err();

  const group* found = ::getgrnam("dialout");
  const gid_t dialout = found ? found->gr_gid : 0;
  const bool grouped = found && MayGiveTo(dialout);
  struct stat st {};
  ASSERT_EQ(::lstat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::lstat((config / "ports").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, grouped ? 0750u : 0700u);
  if (grouped) {
    EXPECT_EQ(st.st_gid, dialout);
  }
  ASSERT_EQ(::stat((config / "ports" / "COM2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, grouped ? 0660u : 0600u);
  if (grouped) {
    EXPECT_EQ(st.st_gid, dialout);
  }
  ASSERT_EQ(::lstat((config / "ports" / ".COM2.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  if (::geteuid() == 0 && found) {
    EXPECT_EQ(OpenAsNobody(config / "ports" / "COM2", true, dialout), 0);
    EXPECT_EQ(OpenAsNobody(config / "ports" / "COM2", false, dialout), EACCES);
  }
  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(config / "ports" / "COM2")));
  EXPECT_EQ(r.Err.find("keeps the group dialout"), std::string::npos) << r.Err;
}

// A ports/ made before, for its owner only, is left as it is; dovrixd says what keeps the group
// dialout from the line and what to do.
TEST_F(SharingTest, AnOlderPortFolderThatKeepsTheGroupOutIsToldOf) {
  const group* found = ::getgrnam("dialout");
  if (!found || !MayGiveTo(found->gr_gid))
    GTEST_SKIP() << "dovrixd could not give the line to dialout";
  ASSERT_EQ(::chmod(Cfg.Dir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Cfg.Ports().c_str(), 0700), 0);
  auto d = StartShared();
  const std::string ports = Cfg.Ports().string();
  EXPECT_TRUE(d->Says(".*" + ports +
                      " \\(mode 0700\\) keeps the group dialout from the shared "
                      "lines: chgrp dialout " +
                      ports + " && chmod 0750 " + ports))
      << d->Err();
  struct stat st {};
  ASSERT_EQ(::stat(Cfg.Ports().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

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
  // The log is written on a thread of its own: waited for, then counted.
  EXPECT_TRUE(d->Says(".*a client's arming of the watchdog is not passed on.*")) << d->Err();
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

// What is not of the board's command set, or carries data its command does not take, reaches no
// board and gets no answer; the first such request of each connection is logged, quoted.
TEST_F(SharingTest, OnlyTheBoardsOwnCommandsReachIt) {
  auto d = StartShared();
  const std::string told =
      ".*COM2: a client's request '.*' .*: not passed on; told once a connection";
  const auto refused = [&](TLineClient& client, const std::string& text) {
    client.SendText(text);
    // Nothing comes for it: the description asked next is the first answer.
    const auto next = client.Ask(cmdGetInfo, {});
    ASSERT_TRUE(next && next->Status == TAnswerStatus::Accepted) << text << "\n" << d->Err();
    EXPECT_GT(next->Data.size(), 0u) << text << " was answered";
  };
  {
    TLineClient client(Shared());
    ASSERT_TRUE(client.Opened());
    refused(client, ":5D\x1b[2J;");
    ASSERT_TRUE(d->Says(told)) << d->Err();
    for (const char* text :
         {":5D;", ":FF00;", ":0101;", ":010100010000;", ":620F0319;", ":9800;", ":9B0108;"})
      refused(client, text);
    const auto relays = client.Ask(cmdGetRelays, {});
    ASSERT_TRUE(relays && relays->Status == TAnswerStatus::Accepted) << d->Err();
  }
  TLineClient again(Shared());
  ASSERT_TRUE(again.Opened());
  refused(again, ":FF00;");
  ASSERT_TRUE(WaitUntil([&] { return CountLines(d->Err(), told) == 2; })) << d->Err();

  for (const uint8_t cmd : {0x5D, 0xFF}) EXPECT_TRUE(Sent(cmd).empty()) << "command " << int{cmd};
  EXPECT_TRUE(Sent(cmdSetRelays).empty());
  EXPECT_TRUE(Sent(cmdSetDateTime).empty());
  EXPECT_TRUE(Sent(cmdCOMRead).empty());
  EXPECT_TRUE(Sent(cmdCOMSetRate).empty());
  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err.find('\x1b'), std::string::npos) << "a client's bytes went into the log raw";
  EXPECT_EQ(CountLines(r.Err, ".*request ':5D\\\\x1b\\[2J;' is no frame the board reads.*"), 1)
      << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*request ':FF00;' is no command of the board's.*"), 1) << r.Err;
}

// A program that restarts the watchdog through the shared line every 300 ms, from a thread of its
// own, as a panel under automatic control does: when each restart went out and whether it was
// answered.
class TFeedingClient {
 public:
  explicit TFeedingClient(const std::filesystem::path& line) : FLine(line) {
    FThread = std::thread([this] { Feed(); });
  }
  ~TFeedingClient() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  bool Opened() const { return FLine.Opened(); }
  // Restarts sent from `from` on, and how many of them were answered.
  int Sent(TInstant from) const { return Count(from, false); }
  int Answered(TInstant from) const { return Count(from, true); }

 private:
  void Feed() {
    std::unique_lock lock(FMutex);
    while (!FStop) {
      const auto sent = std::chrono::steady_clock::now();
      lock.unlock();
      FLine.Drop();
      const auto a = FLine.Ask(cmdResetWDT, {}, 250ms);
      lock.lock();
      FFed.push_back({sent, a && a->Status == TAnswerStatus::Accepted});
      FWake.wait_until(lock, sent + 300ms, [this] { return FStop; });
    }
  }
  int Count(TInstant from, bool answered) const {
    std::lock_guard lock(FMutex);
    int n = 0;
    for (const auto& [at, ok] : FFed) n += at >= from && (ok || !answered);
    return n;
  }

  TLineClient FLine;
  mutable std::mutex FMutex;
  std::condition_variable FWake;
  bool FStop = false;
  std::vector<std::pair<TInstant, bool>> FFed;
  std::thread FThread;
};

// A check fails while a client feeds the board every 300 ms: the client's restarts are held, so the
// board acts within its period of the stop, and the first held one is logged; once the check
// passes, the client's restarts reach the board again.
TEST_F(SharingTest, AClientDoesNotFeedTheBoardWhileACheckStopsTheRestarts) {
  Write("healthy", "");
  const std::string check = "test -e " + File("healthy").string();
  auto d = StartShared("2", {"--check", check, "--check-interval", "1", "--check-retries", "1"});
  ASSERT_TRUE(d->Says(".*armed: .*")) << d->Err();
  TFeedingClient client(Shared());
  ASSERT_TRUE(client.Opened());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return client.Answered(start) >= 3; })) << d->Err();

  std::filesystem::remove(File("healthy"));
  ASSERT_TRUE(d->Says(".*check '.*' failed 1 time in a row .*: stopping restarts.*")) << d->Err();
  const auto stopped = std::chrono::steady_clock::now();
  const int fired = Sim->WDT().Fired;
  ASSERT_TRUE(WaitUntil([&] { return Sim->WDT().Fired > fired; })) << d->Err();
  const auto acted = std::chrono::steady_clock::now();
  EXPECT_LE(acted - stopped, 3s) << "fed past its period of 2 s";
  EXPECT_GE(client.Sent(stopped), 3) << "the client kept feeding";
  EXPECT_EQ(client.Answered(stopped), 0) << "a restart of the client's passed";
  const std::string held =
      ".*a client of COM2 restarts the watchdog \\(command 91\\) while check '" + check +
      "' keeps the restarts stopped: not passed on";
  ASSERT_TRUE(d->Says(held)) << d->Err();

  Write("healthy", "");
  ASSERT_TRUE(d->Says(".*checks pass again: restarts resume")) << d->Err();
  const auto resumed = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return client.Answered(resumed) >= 3; })) << d->Err();
  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(CountLines(r.Err, held), 1) << r.Err;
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
