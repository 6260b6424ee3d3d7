// Tests of dovrix-sim as a process: its port entries, unplugging on SIGUSR1, the fault cycle, the
// watchdog summary at its end and the options it refuses. Clients reach it through the port
// folder, as the panel and dovrixctl do.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ChildWait.h"
#include "PtyPeer.h"
#include "SimClient.h"
#include "TxRx.h"

namespace {

namespace fs = std::filesystem;

// dovrix-sim run with a temporary config folder, its standard output and error on a pipe; killed
// when a test ends before it has stopped.
class TSimProcess {
 public:
  TSimProcess(const TTempConfig& cfg, std::vector<std::string> args) {
    args.insert(args.begin(), {DOVRIX_SIM_PATH, "--config-dir", cfg.Dir().string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FOut = out[0];
  }
  ~TSimProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      int status = 0;
      WaitChild(FPid, status, "dovrix-sim");
    }
    if (FOut >= 0) close(FOut);
  }
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  pid_t Pid() const { return FPid; }
  const std::string& Output() const { return FText; }

  // Reads the output until `want` has come `times` times (true), or the output ends (false).
  bool WaitFor(const std::string& want, int times = 1) {
    WaitUntil([&] { return Count(want) >= times || FEnded; }, WaitBound,
              [&] { ReadSome(SteadyClock::now() + 50ms); });
    return Count(want) >= times;
  }

  // Sends the signal and waits for the end (see Wait).
  int Stop(int sig = SIGTERM) {
    if (FPid <= 0 || kill(FPid, sig) != 0) return -1;
    return Wait();
  }
  // Reads the output to its end and returns the exit status (-1: not ended).
  int Wait() {
    if (FPid <= 0) return -1;
    const auto deadline = SteadyClock::now() + 5s;
    while (ReadSome(deadline)) {
    }
    int status = 0;
    const bool ended = WaitChild(FPid, status, "dovrix-sim");
    FPid = -1;
    return ended ? status : -1;
  }

 private:
  int Count(const std::string& want) const {
    int n = 0;
    for (size_t at = FText.find(want); at != std::string::npos; at = FText.find(want, at + 1)) ++n;
    return n;
  }
  bool ReadSome(SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    pollfd p{FOut, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[512];
    ssize_t n = read(FOut, buf, sizeof buf);
    if (n <= 0) {
      FEnded = true;
      return false;
    }
    FText.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t FPid = -1;
  int FOut = -1;
  std::string FText;
  bool FEnded = false;
};

std::string LinkTarget(const fs::path& link) {
  std::error_code ec;
  return fs::read_symlink(link, ec).string();
}

bool HungUp(const TLine& line) {
  pollfd p{line.Fd(), POLLIN, 0};
  return poll(&p, 1, 1000) == 1 && (p.revents & POLLHUP);
}

TEST(SimProgram, SecondPortRegistersBothLinesUntilStopped) {
  TTempConfig cfg;
  const auto com1 = cfg.Ports() / "COM1", com2 = cfg.Ports() / "COM2";
  TSimProcess sim(cfg, {"--second-port", "2", "--quiet"});
  ASSERT_TRUE(sim.WaitFor("holds COM1\n")) << sim.Output();
  EXPECT_NE(sim.Output().find("registered as COM1"), std::string::npos) << sim.Output();
  EXPECT_NE(sim.Output().find("Second line on "), std::string::npos) << sim.Output();
  for (const auto& link : {com1, com2}) {
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_TRUE(fs::is_character_file(link)) << link;
  }
  {
    TLine second(com2.string()), first(com1.string());
    EXPECT_EQ(second.Exchange(":0101;"), ":33;");
    EXPECT_EQ(first.Exchange(":04;"), Relays8("0100000000000000"));
  }

  const int status = sim.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(sim.Output().find("COM1 and COM2 removed"), std::string::npos) << sim.Output();
  for (const auto& link : {com1, com2}) EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
}

// SIGUSR1 pulls the plug: the clients' lines hang up, the watchdog runs on and fires (with the
// time it did), and after --replug-ms both entries lead to new devices that answer. The summary
// at the end counts the restarts and leaves the unplugged span out of the longest gap.
TEST(SimProgram, UserSignalUnplugsAndLeadsTheEntriesToTheNewLines) {
  TTempConfig cfg;
  const auto com1 = cfg.Ports() / "COM1", com2 = cfg.Ports() / "COM2";
  TSimProcess sim(cfg, {"--second-port", "2", "--quiet", "--replug-ms", "1500"});
  ASSERT_TRUE(sim.WaitFor("holds COM1\n")) << sim.Output();
  const std::string old1 = LinkTarget(com1), old2 = LinkTarget(com2);
  TLine before(com1.string());
  EXPECT_EQ(before.Exchange(":0101;"), ":33;");
  EXPECT_EQ(before.Exchange(":5A000100;"), ":33;");  // resets the PC after one second
  EXPECT_EQ(before.Exchange(":5B;"), ":33;");

  ASSERT_EQ(kill(sim.Pid(), SIGUSR1), 0);
  ASSERT_TRUE(sim.WaitFor("unplugged (SIGUSR1)")) << sim.Output();
  EXPECT_TRUE(HungUp(before));
  ASSERT_TRUE(sim.WaitFor("COM2 now leads to ")) << sim.Output();
  EXPECT_TRUE(std::regex_search(
      sim.Output(), std::regex(R"(\n\d\d:\d\d:\d\d\.\d{3} watchdog: would reset the PC\n)")))
      << sim.Output();
  const std::string new1 = LinkTarget(com1), new2 = LinkTarget(com2);
  EXPECT_NE(sim.Output().find("COM1 now leads to " + new1 + "\n"), std::string::npos)
      << sim.Output();
  for (const auto& path : {new1, new2}) {
    EXPECT_NE(path, old1);
    EXPECT_NE(path, old2);
  }
  TLine after(com1.string()), second(com2.string());
  EXPECT_EQ(after.Exchange(":04;"), Relays8("0100000000000000")) << "relays kept";
  EXPECT_EQ(second.Exchange(":5B;"), ":33;");
  std::this_thread::sleep_for(300ms);  // a span of at least 300 ms for the summary's longest gap
  EXPECT_EQ(after.Exchange(":5B;"), ":33;");

  const int status = sim.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::smatch m;
  const std::string& out = sim.Output();
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex(
          R"(watchdog summary: restarts (\d+), fired (\d+), longest restart gap (\d+) ms\n)")))
      << out;
  EXPECT_EQ(m[1], "3");
  EXPECT_GE(std::stoi(m[2]), 1);
  EXPECT_GE(std::stoi(m[3]), 300);
  EXPECT_LT(std::stoi(m[3]), 1500) << "the unplugged span is left out";
}

// The cycle runs its steps in turn and starts over; each step line comes as the step begins.
TEST(SimProgram, FaultCycleGoesThroughItsStepsAgainAndAgain) {
  TTempConfig cfg;
  const auto com1 = cfg.Ports() / "COM1";
  TSimProcess sim(
      cfg, {"--quiet", "--fault-cycle", "garble-04-wrong-marker:1,unplug:0.5,silence:1,drip:0.3"});
  ASSERT_TRUE(sim.WaitFor("cycle step 1/4: garble-04-wrong-marker for 1 s\n")) << sim.Output();
  const std::string old = LinkTarget(com1);
  TLine line(com1.string());
  EXPECT_EQ(line.Exchange(":04;"), ":340000000000000000;");
  EXPECT_EQ(line.Exchange(":0101;"), ":33;") << "other commands answer";

  ASSERT_TRUE(sim.WaitFor("cycle step 2/4: unplug for 0.5 s\n")) << sim.Output();
  EXPECT_TRUE(HungUp(line));
  ASSERT_TRUE(sim.WaitFor("cycle step 3/4: silence for 1 s\n")) << sim.Output();
  EXPECT_NE(sim.Output().find("COM1 now leads to "), std::string::npos) << sim.Output();
  EXPECT_NE(LinkTarget(com1), old);
  TLine silent(com1.string());
  EXPECT_EQ(silent.Exchange(":04;", 300ms), "");

  ASSERT_TRUE(sim.WaitFor("cycle step 4/4: drip for 0.3 s\n")) << sim.Output();
  ASSERT_TRUE(sim.WaitFor("cycle step 1/4:", 2)) << sim.Output();
  TLine again(com1.string());
  EXPECT_EQ(again.Exchange(":04;"), ":340100000000000000;") << "garbled again, relay kept";

  const int status = sim.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(sim.Output().find("watchdog summary: restarts 0, fired 0, longest restart gap 0 ms\n"),
            std::string::npos)
      << sim.Output();
}

// --short-answers sizes the relay and input answers to the board's counts, and --help tells of it.
TEST(SimProgram, ShortAnswersFollowTheRelayAndInputCounts) {
  TTempConfig cfg;
  TSimProcess sim(cfg, {"--quiet", "--short-answers", "--relays", "4", "--inputs", "3"});
  ASSERT_TRUE(sim.WaitFor("registered as COM1")) << sim.Output();
  {
    TLine line((cfg.Ports() / "COM1").string());
    EXPECT_EQ(line.Exchange(":0101;"), ":33;");
    EXPECT_EQ(line.Exchange(":04;"), ":3301000000;");
    EXPECT_EQ(line.Exchange(":02;"), ":33000000;");
  }
  EXPECT_EQ(sim.Stop(SIGTERM), 0);

  TTempConfig other;
  TSimProcess help(other, {"--help"});
  help.Wait();
  EXPECT_NE(help.Output().find("--short-answers"), std::string::npos) << help.Output();
}

// Killed outright, the simulated board leaves its entry behind, leading to a terminal number that
// the next pseudo-terminal gets. Port lookups take that entry for absent, also when the board had
// led it to a new line after an unplugging; the next simulated board takes the number over. A
// user's own entry is no simulator's to replace.
TEST(SimProgram, EntryOfAKilledBoardIsAbsentUntilTheNextBoardTakesItOver) {
  TTempConfig cfg;
  const auto com1 = cfg.Ports() / "COM1";
  const TPortMap map(cfg.Ports(), cfg.Dir() / "nodev");
  std::string device;
  {
    TSimProcess sim(cfg, {"--quiet", "--replug-ms", "0"});
    ASSERT_TRUE(sim.WaitFor("registered as COM1")) << sim.Output();
    ASSERT_EQ(kill(sim.Pid(), SIGUSR1), 0);
    ASSERT_TRUE(sim.WaitFor("COM1 now leads to ")) << sim.Output();
    device = LinkTarget(com1);
    EXPECT_EQ(map.DevicePath(1), device);
    const int status = sim.Stop(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
  }
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(com1))) << "nothing removed the entry";

  // New terminals until one has the number the entry names, or a higher one: the kernel hands
  // out the lowest free number, so by then that number is a live terminal, ours or another's.
  auto number = [](const std::string& path) { return std::stoi(fs::path(path).filename()); };
  std::vector<std::unique_ptr<TPtyPeer>> terminals;
  do {
    terminals.push_back(std::make_unique<TPtyPeer>());
  } while (number(terminals.back()->SlavePath()) < number(device) && terminals.size() < 1000);
  ASSERT_TRUE(fs::is_character_file(com1)) << "the entry leads to a live terminal";
  EXPECT_FALSE(map.DevicePath(1));
  const std::vector<TPortEntry> ports = map.List().Ports;
  EXPECT_TRUE(ports.empty()) << ports.front().Device;

  TSimProcess next(cfg, {"--quiet"});
  ASSERT_TRUE(next.WaitFor("registered as COM1")) << next.Output();
  EXPECT_NE(next.Output().find("COM1 was left behind by a simulated board that is gone"),
            std::string::npos)
      << next.Output();
  const auto taken = map.DevicePath(1);
  ASSERT_TRUE(taken);
  EXPECT_NE(*taken, device);
  TLine line(com1.string());
  EXPECT_EQ(line.Exchange(":0101;"), ":33;");

  cfg.Link(2, terminals.back()->SlavePath());
  TSimProcess refused(cfg, {"--quiet", "--port", "2"});
  const int status = refused.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << refused.Output();
  EXPECT_NE(refused.Output().find("COM2 already leads to"), std::string::npos) << refused.Output();
  EXPECT_EQ(map.DevicePath(2), terminals.back()->SlavePath());
}

TEST(SimProgram, TellsItsVersion) {
  for (const char* option : {"--version", "-V"}) {
    TTempConfig cfg;
    TSimProcess sim(cfg, {option});
    const int status = sim.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << option << " " << status;
    EXPECT_TRUE(std::regex_match(sim.Output(), std::regex(R"(dovrix-sim \d+\.\d+\.\d+\.\d+\n)")))
        << sim.Output();
    EXPECT_TRUE(fs::is_empty(cfg.Ports())) << "no board started";
  }
}

TEST(SimProgram, RefusesFaultOptionsItCannotFollow) {
  const std::vector<std::vector<std::string>> cases = {
      {"--garble", "5A"},
      {"--garble", "5G:lost"},
      {"--garble", "5A,:lost"},
      {"--garble", "5A:gone"},
      {"--drip-ms", "0"},
      {"--replug-ms", "-1"},
      {"--fault-cycle", "silence"},
      {"--fault-cycle", "silence:0"},
      {"--fault-cycle", "silence:1,"},
      {"--fault-cycle", "hang-up:1"},
      {"--fault-cycle", "garble-5A:1"},
      {"--fault-cycle", "late-x:1"},
      {"--fault-cycle", "late-0:1"},
      {"--fault-cycle", "garble-5A,5C-lost:1"},
      {"--fault-cycle", "none:1", "--fault", "noise"},
      {"--fault-cycle", "none:1", "--garble", "5A:lost"},
  };
  for (const auto& args : cases) {
    std::string text;
    for (const auto& a : args) text += a + " ";
    SCOPED_TRACE(text);
    TTempConfig cfg;
    TSimProcess sim(cfg, args);
    const int status = sim.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << "\n" << sim.Output();
    EXPECT_NE(sim.Output().find("Usage: dovrix-sim"), std::string::npos) << sim.Output();
  }
}

}  // namespace
