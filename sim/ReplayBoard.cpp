// The replayed board's thread: it waits in poll() on the pseudo-terminal's master and a wake pipe,
// cuts what comes into request frames, asks the script for each answer and writes the answers in
// order, each not before its time.
#include "ReplayBoard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Frame.h"
#include "PseudoTerminal.h"
#include "ReplayScript.h"
#include "RequestScanner.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the master is left out of poll() after it reported an error without data (no client
// has the line open: the slave this side keeps open stops a hang-up, not every error).
constexpr auto ReplayQuietTime = 50ms;

struct TOutgoing {
  std::string Text;
  SteadyClock::time_point NotBefore;
};

int ReplayMsUntil(SteadyClock::time_point when, SteadyClock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

}  // namespace

struct TReplayBoard::Impl {
  TReplayScript Script;
  TReplayOptions Options;
  TPseudoTerminal Pty;
  int WakeRead = -1, WakeWrite = -1;
  std::atomic<bool> Stop{false};
  std::atomic<long long> Requests{0};
  std::mutex LogLock;
  std::function<void(const std::string&)> Log;
  TRequestScanner Scanner;
  std::deque<TOutgoing> Output;
  SteadyClock::time_point Start = SteadyClock::now();
  SteadyClock::time_point QuietUntil{};
  std::thread Thread;

  Impl(const TCapture& capture, TReplayOptions options) : Script(capture), Options(options) {}
  void Run();
  void ReadMaster(std::vector<std::string>& logs);
  void WriteOutput(SteadyClock::time_point now);
};

void TReplayBoard::Impl::Run() {
  std::vector<std::string> logs;
  while (!Stop) {
    const auto now = SteadyClock::now();
    WriteOutput(now);
    int timeout = -1;
    pollfd fds[2] = {{WakeRead, POLLIN, 0}, {Pty.Master, 0, 0}};
    if (now >= QuietUntil)
      fds[1].events = POLLIN;
    else
      timeout = ReplayMsUntil(QuietUntil, now);
    if (!Output.empty()) {
      if (now < Output.front().NotBefore) {
        const int ms = ReplayMsUntil(Output.front().NotBefore, now);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      } else {
        fds[1].events |= POLLOUT;
      }
    }
    const int n = poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (read(WakeRead, buf, sizeof buf) > 0) {
      }
    }
    if (fds[1].revents & POLLIN)
      ReadMaster(logs);
    else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
      QuietUntil = SteadyClock::now() + ReplayQuietTime;
    if (!logs.empty()) {
      std::lock_guard lock(LogLock);
      if (Log)
        for (const std::string& line : logs) Log(line);
      logs.clear();
    }
  }
}

void TReplayBoard::Impl::ReadMaster(std::vector<std::string>& logs) {
  std::vector<std::string> frames;
  char buf[512];
  for (;;) {
    const ssize_t n = read(Pty.Master, buf, sizeof buf);
    if (n > 0) {
      for (std::string& f : Scanner.Feed({buf, static_cast<size_t>(n)})) frames.push_back(f);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      QuietUntil = SteadyClock::now() + ReplayQuietTime;
      Scanner.Clear();
    }
    break;
  }
  for (const std::string& raw : frames) {
    const auto request = DecodeRequest(raw);
    if (!request) continue;  // no request a board would take
    ++Requests;
    const auto now = SteadyClock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - Start);
    TReplayScript::TReply reply = Script.Answer(request->Cmd, request->Data, elapsed);
    logs.push_back(raw + " -> " + (reply.Text.empty() ? std::string("no answer") : reply.Text) +
                   " (" + reply.Why + ")");
    if (reply.Text.empty()) continue;
    Output.push_back({std::move(reply.Text), Options.Timing ? now + reply.Took : now});
  }
}

void TReplayBoard::Impl::WriteOutput(SteadyClock::time_point now) {
  while (!Output.empty() && now >= Output.front().NotBefore) {
    TOutgoing& o = Output.front();
    const ssize_t n = write(Pty.Master, o.Text.data(), o.Text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Output.clear();  // the line is broken
      return;
    }
    o.Text.erase(0, static_cast<size_t>(n));
    if (o.Text.empty()) Output.pop_front();
  }
}

TReplayBoard::TReplayBoard(const TCapture& capture, TReplayOptions options)
    : d(std::make_unique<Impl>(capture, options)) {
  std::string why;
  if (!OpenPseudoTerminal(d->Pty, why)) throw std::runtime_error(why);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::string reason = std::strerror(errno);
    close(d->Pty.Master);
    close(d->Pty.Slave);
    throw std::runtime_error("pipe: " + reason);
  }
  d->WakeRead = wake[0];
  d->WakeWrite = wake[1];
  d->Start = SteadyClock::now();
  d->Thread = std::thread([this] { d->Run(); });
}

TReplayBoard::~TReplayBoard() {
  d->Stop = true;
  const char c = 0;
  [[maybe_unused]] auto n = write(d->WakeWrite, &c, 1);
  d->Thread.join();
  for (int fd : {d->Pty.Master, d->Pty.Slave, d->WakeRead, d->WakeWrite}) close(fd);
}

std::string TReplayBoard::SlavePath() const {
  return d->Pty.SlavePath;
}

long long TReplayBoard::Requests() const {
  return d->Requests;
}

void TReplayBoard::SetLog(std::function<void(const std::string&)> log) {
  std::lock_guard lock(d->LogLock);
  d->Log = std::move(log);
}
