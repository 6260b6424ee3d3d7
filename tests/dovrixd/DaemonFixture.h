// dovrixd run as a process against the simulated board, which it reaches over a real
// pseudo-terminal through a port folder; what it tells the service manager is read from a
// notification socket of the test's own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandSet.h"
#include "PtyPeer.h"
#include "SimBoard.h"

extern char** environ;

namespace dovrixd_test {

using namespace std::chrono_literals;
using TInstant = std::chrono::steady_clock::time_point;

struct TRun {
  int Exit = -1;
  std::string Out, Err;
};

// Polls until the condition holds; false when it still does not after the time given (a bound
// for a stuck test, not a measurement).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Lines of the text that match the pattern as a whole.
inline int CountLines(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += std::regex_match(line, re);
  return n;
}

// The longest time between two restarts the board received.
inline std::chrono::milliseconds LongestRestartGap(const std::vector<TSimRequest>& restarts) {
  std::chrono::steady_clock::duration longest{};
  for (size_t i = 1; i < restarts.size(); ++i)
    longest = std::max(longest, restarts[i].At - restarts[i - 1].At);
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

// dovrixd as a running process; its output is gathered as it comes.
class TDaemonProcess {
 public:
  TDaemonProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<char*> argv{const_cast<char*>(DOVRIXD_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(DOVRIXD_PATH, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    FOutReader = std::thread([this, fd = out[0]] { Gather(fd, FOut); });
    FErrReader = std::thread([this, fd = err[0]] { Gather(fd, FErr); });
  }
  ~TDaemonProcess() {
    if (FPid > 0) Finish(SIGKILL);
  }

  std::string Err() const {
    std::lock_guard lock(FMutex);
    return FErr;
  }
  // Waits until a line of stderr matches the pattern.
  bool Says(const std::string& pattern, std::chrono::milliseconds bound = 10s) {
    return WaitUntil([&] { return CountLines(Err(), pattern) > 0; }, bound);
  }
  bool Running() { return FPid > 0 && ::waitpid(FPid, &FStatus, WNOHANG) == 0; }
  void Signal(int signal) { ::kill(FPid, signal); }

  // Sends the signal (0: none), then waits for the end.
  TRun Finish(int signal = 0) {
    if (signal) ::kill(FPid, signal);
    FOutReader.join();
    FErrReader.join();
    if (::waitpid(FPid, &FStatus, 0) < 0 && errno != ECHILD) FStatus = -1;
    FPid = -1;
    TRun r;
    r.Exit = WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
    r.Out = FOut;
    r.Err = FErr;
    return r;
  }

 private:
  void Gather(int fd, std::string& into) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      std::lock_guard lock(FMutex);
      into.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  }

  pid_t FPid = -1;
  int FStatus = 0;
  mutable std::mutex FMutex;
  std::string FOut, FErr;
  std::thread FOutReader, FErrReader;
};

// The service manager's end of NOTIFY_SOCKET: every datagram dovrixd sends, in order.
class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& path) : FPath(path) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::pipe2(FStop, O_CLOEXEC), 0);
    FThread = std::thread([this] { Serve(); });
  }
  ~TNotifySocket() {
    [[maybe_unused]] auto n = ::write(FStop[1], "x", 1);
    FThread.join();
    ::close(FFd);
    ::close(FStop[0]);
    ::close(FStop[1]);
  }
  std::string Env() const { return "NOTIFY_SOCKET=" + FPath; }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(FMutex);
    return FMessages;
  }
  // Messages holding the text, counted from message `from` on.
  int Count(const std::string& text, size_t from = 0) const {
    std::lock_guard lock(FMutex);
    int n = 0;
    for (size_t i = from; i < FMessages.size(); ++i)
      n += FMessages[i].find(text) != std::string::npos;
    return n;
  }
  size_t Size() const {
    std::lock_guard lock(FMutex);
    return FMessages.size();
  }

 private:
  void Serve() {
    for (;;) {
      pollfd p[2] = {{FFd, POLLIN, 0}, {FStop[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      char buf[4096];
      const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
      if (n <= 0) continue;
      std::lock_guard lock(FMutex);
      FMessages.emplace_back(buf, static_cast<size_t>(n));
    }
  }

  std::string FPath;
  int FFd = -1;
  int FStop[2] = {-1, -1};
  mutable std::mutex FMutex;
  std::vector<std::string> FMessages;
  std::thread FThread;
};

// A simulated board registered as COM1 in a port folder of the test's own.
class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSim({}); }
  void StartSim(TSimConfig cfg) {
    Sim.reset();
    std::filesystem::remove(Cfg.Ports() / "COM1");
    Sim = std::make_unique<TSimBoard>(cfg);
    Cfg.Link(1, Sim->SlavePath());
  }
  // dovrixd on COM1 of the port folder; without --config among args it reads an empty file.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    const bool config = std::find(args.begin(), args.end(), "--config") != args.end();
    args.insert(args.begin(), {"--config-dir", Cfg.Dir().string(), "--port", "1"});
    if (!config) args.insert(args.end(), {"--config", "/dev/null"});
    return args;
  }
  std::unique_ptr<TDaemonProcess> Start(std::vector<std::string> args,
                                        std::vector<std::string> env = {}) {
    return std::make_unique<TDaemonProcess>(Args(std::move(args)), env);
  }
  TRun Run(std::vector<std::string> args) { return TDaemonProcess(Args(std::move(args))).Finish(); }
  std::vector<std::vector<uint8_t>> Sent(uint8_t cmd) const {
    std::vector<std::vector<uint8_t>> data;
    for (const auto& r : Sim->RequestsOf(cmd)) data.push_back(r.Data);
    return data;
  }
  // Waits until the board has received this many more restarts, while d runs.
  bool MoreRestarts(TDaemonProcess& d, int n) {
    const int target = Sim->WDT().Restarts + n;
    return WaitUntil([&] { return Sim->WDT().Restarts >= target || !d.Running(); }) &&
           Sim->WDT().Restarts >= target;
  }
  std::filesystem::path File(const std::string& name) const { return Cfg.Dir() / name; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name)) << text;
  }

  TTempConfig Cfg;
  std::unique_ptr<TSimBoard> Sim;
};

}  // namespace dovrixd_test
