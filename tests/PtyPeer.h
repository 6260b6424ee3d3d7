// TPtyPeer: the far end of a real pseudo-terminal for protocol tests. It reads each request up to
// ";" and answers with scripted text, so a test can put any answer on the line, well-formed or
// not. (The simulated board covers the real protocol; this covers what a board must never send.)
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"

class TPtyPeer {
 public:
  TPtyPeer() {
    TPseudoTerminal pty;
    std::string why;
    if (!OpenPseudoTerminal(pty, why, /*blockingMaster=*/true))
      throw std::runtime_error("pseudo-terminal: " + why);
    FMaster = pty.Master;
    FSlave = pty.Slave;  // ours: no hang-up between clients
    FSlavePath = pty.SlavePath;
    ::pipe2(FWake, O_CLOEXEC);
    FThread = std::thread([this] { Serve(); });
  }
  ~TPtyPeer() {
    ::write(FWake[1], "x", 1);
    FThread.join();
    ::close(FWake[0]);
    ::close(FWake[1]);
    ::close(FSlave);
    if (FMaster >= 0) ::close(FMaster);
  }

  const std::string& SlavePath() const { return FSlavePath; }
  // The line settings a client made, as the pseudo-terminal holds them.
  termios LineSettings() const {
    termios t{};
    ::tcgetattr(FSlave, &t);
    return t;
  }

  // The text sent back for every following request (empty: no answer).
  void Answer(std::string text) {
    std::lock_guard lock(FMutex);
    FAnswer = std::move(text);
  }
  // Requests received so far, each exactly as it came over the line.
  std::vector<std::string> Requests() {
    std::lock_guard lock(FMutex);
    return FRequests;
  }
  // Writes bytes to the line now, outside any exchange.
  void Send(const std::string& text) { ::write(FMaster, text.data(), text.size()); }
  // Writes bytes on the client's side of the line, behind whatever the client has written so far:
  // once the peer has them, it has had everything the client sent before.
  void SendAsClient(const std::string& text) { ::write(FSlave, text.data(), text.size()); }

 private:
  void Serve() {
    std::string pending;
    for (;;) {
      pollfd fds[2] = {{FMaster, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      char buf[4096];
      ssize_t n = ::read(FMaster, buf, sizeof buf);
      if (n <= 0) continue;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = pending.find(';')) != std::string::npos;) {
        std::string req = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        std::string answer;
        {
          std::lock_guard lock(FMutex);
          FRequests.push_back(req);
          answer = FAnswer;
        }
        if (!answer.empty()) ::write(FMaster, answer.data(), answer.size());
      }
    }
  }

  int FMaster = -1, FSlave = -1;
  int FWake[2] = {-1, -1};
  std::string FSlavePath;
  std::mutex FMutex;
  std::string FAnswer;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

// A temporary config folder with a ports/ folder, removed at the end.
class TTempConfig {
 public:
  TTempConfig() {
    char tmpl[] = "/tmp/dovrix-test-XXXXXX";
    FDir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(Ports());
  }
  ~TTempConfig() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  const std::filesystem::path& Dir() const { return FDir; }
  std::filesystem::path Ports() const { return FDir / "ports"; }
  void Link(int n, const std::string& target) {
    std::filesystem::create_symlink(target, Ports() / ("COM" + std::to_string(n)));
  }

 private:
  std::filesystem::path FDir;
};
