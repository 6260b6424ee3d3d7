// dovrixctl run as a process against the simulated board: the bytes the board receives, and the
// text and exit code the user sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "CommandSet.h"
#include "Device.h"
#include "PtyPeer.h"
#include "SimBoard.h"

namespace {

struct TRun {
  int Exit = -1;
  std::string Out, Err;
};

std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return s;
}

// Starts dovrixctl with the given arguments; the caller waits for it (Finish).
pid_t Start(const std::vector<std::string>& args, int& outFd, int& errFd) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    std::vector<char*> argv{const_cast<char*>(DOVRIXCTL_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(DOVRIXCTL_PATH, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  outFd = out[0];
  errFd = err[0];
  return pid;
}

TRun Finish(pid_t pid, int outFd, int errFd) {
  TRun r;
  std::thread errReader([&] { r.Err = ReadAll(errFd); });
  r.Out = ReadAll(outFd);
  errReader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSim({}); }
  void StartSim(TSimConfig cfg) {
    Sim.reset();
    std::filesystem::remove(Cfg.Ports() / "COM1");
    Sim = std::make_unique<TSimBoard>(cfg);
    Cfg.Link(1, Sim->SlavePath());
  }
  TRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config-dir", Cfg.Dir().string(), "--port", "1"});
    int out = -1, err = -1;
    pid_t pid = Start(args, out, err);
    return Finish(pid, out, err);
  }
  std::vector<std::vector<uint8_t>> Sent(uint8_t cmd) {
    std::vector<std::vector<uint8_t>> data;
    for (const auto& r : Sim->RequestsOf(cmd)) data.push_back(r.Data);
    return data;
  }

  TTempConfig Cfg;
  std::unique_ptr<TSimBoard> Sim;
};

constexpr std::array<bool, 8> R13{true, false, true, false, false, false, false, false};
constexpr std::array<bool, 8> All4{true, true, true, true, false, false, false, false};

struct CtlCase {
  const char* what;
  std::vector<std::string> args;
  std::array<bool, 8> relays;  // the board's relays before the command
  uint8_t wdtRelay;            // armed watchdog on this relay (0: not armed)
  int exit;
  const char* says;  // part of stdout (exit 0) or stderr
  uint8_t cmd;       // the command that must reach the board (0: none of 1/90/91/92/153/155)
  std::vector<uint8_t> data;
};
// Shown in test listings instead of the bytes of the case.
void PrintTo(const CtlCase& c, std::ostream* os) {
  *os << c.what;
}

class CtlTable : public CtlTest, public ::testing::WithParamInterface<CtlCase> {};

TEST_P(CtlTable, SendsExactlyWhatTheCommandSays) {
  const CtlCase& c = GetParam();
  Sim->SetRelays(c.relays);
  if (c.wdtRelay) Sim->SetWDT(true, 60, 60, c.wdtRelay);
  TRun r = Run(c.args);
  EXPECT_EQ(r.Exit, c.exit) << c.what << "\n" << r.Out << r.Err;
  EXPECT_NE((c.exit == 0 ? r.Out : r.Err).find(c.says), std::string::npos)
      << c.what << ": " << r.Out << r.Err;
  const uint8_t writes[] = {cmdSetRelays, cmdSetWDTPCReset, cmdResetWDT, cmdSetWDTLoadOff,
                            cmdCOMWrite,  cmdCOMSetRate,    cmdCOMClear};
  for (uint8_t w : writes) {
    auto sent = Sent(w);
    if (w == c.cmd) {
      ASSERT_EQ(sent.size(), 1u) << c.what;
      EXPECT_EQ(sent[0], c.data) << c.what;
    } else {
      EXPECT_TRUE(sent.empty()) << c.what << ": command " << int{w} << " must not be sent";
    }
  }
}

// One case a line: what, arguments, relays before, watchdog relay, exit, text, command, data.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Commands, CtlTable,
    ::testing::Values(
        CtlCase{"relay on", {"relay", "2", "on"}, R13, 0, 0, "relay 2 on", cmdSetRelays, {1, 1, 1, 0}},
        CtlCase{"relay toggle", {"relay", "3", "toggle"}, R13, 0, 0, "relay 3 off", cmdSetRelays, {1, 0, 0, 0}},
        CtlCase{"relay off", {"relay", "1", "off"}, R13, 0, 0, "relay 1 off", cmdSetRelays, {0, 0, 1, 0}},
        CtlCase{"all off spares the watchdog's relay", {"relay", "all", "off"}, All4, 2, 0, "left alone", cmdSetRelays, {0, 1, 0, 0}},
        CtlCase{"the watchdog's relay alone is refused", {"relay", "2", "on"}, R13, 2, 1, "armed watchdog", 0, {}},
        CtlCase{"no relay 5 on a 4-relay board", {"relay", "5", "on"}, R13, 0, 1, "there is no relay 5", 0, {}},
        CtlCase{"relay 9 is no relay", {"relay", "9", "on"}, R13, 0, 2, "1 to 8", 0, {}},
        CtlCase{"arm, reset mode", {"wdt", "arm", "--period", "60", "--relay", "2"}, R13, 0, 0, "Watchdog armed", cmdSetWDTPCReset, {0x00, 0x3C, 2}},
        CtlCase{"arm, load mode", {"wdt", "arm", "--period", "300", "--relay", "2", "--mode", "load"}, R13, 0, 0, "cuts the load", cmdSetWDTLoadOff, {0x01, 0x2C, 2}},
        CtlCase{"arm without a period", {"wdt", "arm", "--relay", "2"}, R13, 0, 2, "--period", 0, {}},
        CtlCase{"watchdog restart", {"wdt", "reset"}, R13, 0, 0, "restarted", cmdResetWDT, {}},
        CtlCase{"channel write", {"com", "1", "write", "41420a"}, R13, 0, 0, "3 bytes", cmdCOMWrite, {1, 0x41, 0x42, 0x0A}},
        CtlCase{"channel write, bad hex", {"com", "1", "write", "4G"}, R13, 0, 2, "hexadecimal", 0, {}},
        CtlCase{"channel rate", {"com", "2", "rate", "9600"}, R13, 0, 0, "9600 baud", cmdCOMSetRate, {2, 3}},
        CtlCase{"unknown rate", {"com", "2", "rate", "9601"}, R13, 0, 2, "rates are", 0, {}},
        CtlCase{"no channel 3", {"com", "3", "clear"}, R13, 0, 1, "no channel 3", 0, {}},
        CtlCase{"channel clear", {"com", "1", "clear"}, R13, 0, 0, "cleared", cmdCOMClear, {1}},
        CtlCase{"unknown command", {"dance"}, R13, 0, 2, "unknown command", 0, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
// clang-format on

TEST_F(CtlTest, ReadsTheBoard) {
  Sim->SetRelays(R13);
  TRun r = Run({"relays"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, "relay 1 on\nrelay 2 off\nrelay 3 on\nrelay 4 off\n");

  r = Run({"info", "--json"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"name\": \"Dovrix-SIM\", \"relays\": 4, \"inputs\": 8"), std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("\"temperatures\": [25, 24, null]"), std::string::npos) << r.Out;

  ASSERT_EQ(Run({"com", "1", "write", "4142"}).Exit, 0);
  r = Run({"com", "1", "read-clear"});
  EXPECT_EQ(r.Out, "4142\n");
  EXPECT_EQ(Run({"com", "1", "read"}).Out, "\n");

  r = Run({"ports"});  // this machine's own serial devices may follow
  EXPECT_EQ(r.Out.rfind("COM1\t" + Sim->SlavePath() + "\n", 0), 0u) << r.Out;
}

TEST_F(CtlTest, ClockSyncSendsTheLocalTime) {
  TRun r = Run({"clock", "sync"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  auto sent = Sent(cmdSetDateTime);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 6u);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  EXPECT_EQ(sent[0][1], local.tm_mon + 1);
  EXPECT_EQ(sent[0][2], (local.tm_year + 1900 - 2000) % 256);
  r = Run({"clock"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out.size(), 20u) << r.Out;  // 2026-12-15 17:20:00 and a line end
}

TEST_F(CtlTest, FailuresExplainThemselves) {
  TSimConfig five;
  five.Relays = 5;
  StartSim(five);
  TRun r = Run({"relay", "1", "on"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("5 relays"), std::string::npos) << r.Err;
  EXPECT_TRUE(Sent(cmdSetRelays).empty());

  Sim->SetFault(TSimFault::Silence);
  r = Run({"info"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "The board did not answer.\n");

  int out, err;
  pid_t pid = Start({"--config-dir", Cfg.Dir().string(), "--port", "9", "info"}, out, err);
  r = Finish(pid, out, err);
  EXPECT_EQ(r.Exit, 3);
  EXPECT_NE(r.Err.find("Cannot open COM9: no device"), std::string::npos) << r.Err;

  TDovrix holder(1, TPortMap(Cfg.Ports(), Cfg.Dir() / "nodev"));
  ASSERT_EQ(holder.Error(), errNoError);
  r = Run({"info"});
  EXPECT_EQ(r.Exit, 3);
  EXPECT_NE(r.Err.find("in use by another program"), std::string::npos) << r.Err;
}

TEST_F(CtlTest, KeepAliveRestartsUntilInterruptedAndLeavesTheWatchdogArmed) {
  TRun r = Run({"wdt", "keepalive"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("not armed"), std::string::npos) << r.Err;

  Sim->SetWDT(true, 30, 30, 2);
  int out, err;
  pid_t pid = Start({"--config-dir", Cfg.Dir().string(), "wdt", "keepalive"}, out, err);
  for (int i = 0; i < 300 && Sim->WDT().Restarts < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGINT);
  r = Finish(pid, out, err);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_GE(Sim->WDT().Restarts, 3);
  EXPECT_TRUE(Sim->WDT().Armed);
  EXPECT_NE(r.Out.find("stays armed"), std::string::npos);
  EXPECT_TRUE(Sent(cmdSetWDTPCReset).empty());
  EXPECT_TRUE(Sent(cmdSetWDTLoadOff).empty());
}

}  // namespace
