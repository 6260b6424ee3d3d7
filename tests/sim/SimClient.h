// A client of the simulated board for its tests: the slave side of a line opened with plain POSIX
// calls, plus the small helpers the test files share.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "SimBoard.h"
#include "VirtualClock.h"
#include "WaitUntil.h"
#include "gtest/gtest.h"

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A client's end of the line: raw mode, non-blocking, every read bounded by a time-out.
class TLine {
 public:
  explicit TLine(const std::string& path) {
    FFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) return;
    termios tio{};
    tcgetattr(FFd, &tio);
    cfmakeraw(&tio);
    tcsetattr(FFd, TCSANOW, &tio);
  }
  ~TLine() {
    if (FFd >= 0) close(FFd);
  }
  TLine(const TLine&) = delete;
  TLine& operator=(const TLine&) = delete;

  int Fd() const { return FFd; }

  void Send(const std::string& text) {
    ASSERT_EQ(write(FFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Characters until ";" (included), until `limit` characters, or until the time-out: whatever
  // came by then.
  std::string Read(std::chrono::milliseconds timeout, size_t limit = 4096) {
    std::string got;
    auto deadline = SteadyClock::now() + timeout;
    while (got.size() < limit && (got.empty() || got.back() != ';')) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) break;
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c[512];
      ssize_t n = read(FFd, c, std::min(sizeof c, limit - got.size()));
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        got += c[i];
        if (c[i] == ';') {
          // Whatever follows ";" belongs to no answer; the board sends nothing after it.
          return got;
        }
      }
    }
    return got;
  }

  // What has come so far, without waiting for more.
  std::string Pending() {
    std::string got;
    char c[512];
    for (ssize_t n; (n = read(FFd, c, sizeof c)) > 0;) got.append(c, static_cast<size_t>(n));
    return got;
  }

  // `count` characters, whatever they are, waited for up to WaitBound: fewer only if they did not
  // come by then.
  std::string Take(size_t count) {
    std::string got;
    WaitUntil([&] {
      got += Pending();
      return got.size() >= count;
    });
    return got;
  }

  // One request and its answer ("" when the board says nothing within the time-out).
  std::string Exchange(const std::string& request, std::chrono::milliseconds timeout = 1s) {
    tcflush(FFd, TCIOFLUSH);
    Send(request);
    return Read(timeout);
  }

 private:
  int FFd = -1;
};

// One request the board must not answer, and whatever it has sent back once it has handled it
// (see TSimBoard::Sync). The kernel hands characters across a pseudo-terminal a moment after
// they are written, so what is expected to come is waited for instead (Ask, TLine::Read).
inline std::string Settled(const TSimBoard& board, TLine& line, const std::string& request) {
  tcflush(line.Fd(), TCIOFLUSH);
  line.Send(request);
  board.Sync();
  return line.Pending();
}

// One request and its answer, waited for when one is `answered`, and checked with Settled when
// none is.
inline std::string Ask(const TSimBoard& board, TLine& line, const std::string& request,
                       bool answered) {
  return answered ? line.Exchange(request, WaitBound) : Settled(board, line, request);
}

inline TSimConfig Bare() {
  TSimConfig c;
  c.Relays = 8;
  c.Inputs = 10;
  c.Name = "";
  c.HasClock = false;
  c.HasWDT = false;
  c.Temps = {};
  c.Channels = 0;
  return c;
}

inline std::string Relays8(const std::string& states) {
  return ":33" + states + ";";
}
