// dovrixd run as a process against the simulated board, which it reaches over a real
// pseudo-terminal through a port folder; what it tells the service manager is read from a
// notification socket of the test's own; a program on one of its shared lines is played by the
// test itself.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CommandSet.h"
#include "Frame.h"
#include "PtyPeer.h"
#include "SimPort.h"

namespace dovrixd_test {

using namespace std::chrono_literals;
using TInstant = std::chrono::steady_clock::time_point;

// The user nobody, for tests that run dovrixd as another user or give files to one (as root).
inline constexpr uid_t Nobody = 65534;

// The longest time between two restarts the board received.
inline std::chrono::milliseconds LongestRestartGap(const std::vector<TSimRequest>& restarts) {
  std::chrono::steady_clock::duration longest{};
  for (size_t i = 1; i < restarts.size(); ++i)
    longest = std::max(longest, restarts[i].At - restarts[i - 1].At);
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

// dovrixd as a running process; its output is gathered as it comes.
class TDaemonProcess : public TChildProcess {
 public:
  explicit TDaemonProcess(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {})
      : TChildProcess(DOVRIXD_PATH, args, env) {}
};

// A program run to its end, bounded: one that still runs after the bound is killed, and `ended`
// says it did not end by itself (a dovrixd that should have refused to start, or hangs).
inline TRun RunBounded(const std::string& program, const std::vector<std::string>& args,
                       bool& ended) {
  TChildProcess p(program.c_str(), args);
  ended = WaitUntil([&] { return !p.Running(); });
  return p.Finish(ended ? 0 : SIGKILL);
}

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
  // Waits, woken by each message, until more than `than` messages hold the text.
  bool WaitForMore(const std::string& text, int than, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(FMutex);
    return FArrived.wait_for(lock, bound, [&] {
      int n = 0;
      for (const std::string& m : FMessages) n += m.find(text) != std::string::npos;
      return n > than;
    });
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
      FArrived.notify_all();
    }
  }

  std::string FPath;
  int FFd = -1;
  int FStop[2] = {-1, -1};
  mutable std::mutex FMutex;
  std::condition_variable FArrived;
  std::vector<std::string> FMessages;
  std::thread FThread;
};

// A program on a shared line: one request at a time, the answer read as the panel reads it.
class TLineClient {
 public:
  explicit TLineClient(const std::filesystem::path& line) {
    FFd = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    if (FFd >= 0 && ::tcgetattr(FFd, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(FFd, TCSANOW, &t);
    }
  }
  ~TLineClient() {
    if (FFd >= 0) ::close(FFd);
  }
  TLineClient(const TLineClient&) = delete;
  TLineClient& operator=(const TLineClient&) = delete;
  bool Opened() const { return FFd >= 0; }

  void Send(uint8_t cmd, const std::vector<uint8_t>& data) {
    const std::string frame = EncodeRequest(cmd, data);
    EXPECT_EQ(::write(FFd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  // Characters as they stand, a frame or not.
  void SendText(const std::string& text) {
    EXPECT_EQ(::write(FFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next answer's frame; nothing when none came within the bound.
  std::optional<TDecodedAnswer> Read(std::chrono::milliseconds bound = 3s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (const size_t semi = FIn.find(';'); semi != std::string::npos) {
        TDecodedAnswer a = DecodeAnswer(FIn.substr(0, semi + 1));
        FIn.erase(0, semi + 1);
        return a;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(FFd, buf, sizeof buf);
      if (n > 0) FIn.append(buf, static_cast<size_t>(n));
    }
  }
  // Drops what has come and not been read: a late answer to a request given up on.
  void Drop() {
    char buf[256];
    while (::read(FFd, buf, sizeof buf) > 0) {
    }
    FIn.clear();
  }
  // Sends the request and reads its answer (a request the board did not confirm gets none).
  std::optional<TDecodedAnswer> Ask(uint8_t cmd, const std::vector<uint8_t>& data,
                                    std::chrono::milliseconds bound = 3s) {
    Send(cmd, data);
    return Read(bound);
  }

 private:
  std::string FIn;
  int FFd = -1;
};

// A simulated board registered as COM1 in a port folder of the test's own.
class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSim({}); }
  void StartSim(TSimConfig cfg) { StartSimAt(Sim, cfg, Cfg.Ports()); }
  // dovrixd on COM1 of the port folder; without --config among args it reads an empty file, and
  // without --state-dir it keeps its record in State() (never in the home's).
  std::vector<std::string> Args(std::vector<std::string> args) const {
    const bool config = std::find(args.begin(), args.end(), "--config") != args.end();
    const bool state = std::find(args.begin(), args.end(), "--state-dir") != args.end();
    args.insert(args.begin(), {"--config-dir", Cfg.Dir().string(), "--port", "1"});
    if (!config) args.insert(args.end(), {"--config", "/dev/null"});
    if (!state) args.insert(args.end(), {"--state-dir", State().string()});
    return args;
  }
  std::filesystem::path State() const { return Cfg.Dir() / "state"; }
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
  // The port entry made anew for the board's current line, as after it was plugged in again.
  void Relink() { LinkSim(*Sim, Cfg.Ports()); }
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
