// The description exchange (command 3) and a full poll (commands 3, 4 and 2) against the simulated
// board on a pseudo-terminal, three ways: bare (the request written to the line opened raw, the
// answer read with poll/read until ";"), through the board object (TDovrix), and through a board
// session's Call (its thread, queue and hand-over added). The bare runs are the floor the other two
// are measured against: the board object should stay within 1.15x of it.
// scripts/exchange-ratios.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "BoardSession.h"
#include "CommandSet.h"
#include "Device.h"
#include "Frame.h"
#include "SimBoard.h"

namespace {

using namespace std::chrono_literals;

const std::vector<uint8_t> GetInfoCmds = {cmdGetInfo};
const std::vector<uint8_t> FullPollCmds = {cmdGetInfo, cmdGetRelays, cmdGetInputs};

// The slave side opened raw and non-blocking, nothing else.
class TRawLine {
 public:
  explicit TRawLine(const std::string& path)
      : FFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    termios t{};
    if (FFd >= 0 && ::tcgetattr(FFd, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(FFd, TCSANOW, &t);
    }
  }
  ~TRawLine() {
    if (FFd >= 0) ::close(FFd);
  }
  TRawLine(const TRawLine&) = delete;
  TRawLine& operator=(const TRawLine&) = delete;
  bool Open() const { return FFd >= 0; }

  // Writes the request and reads until the answer's ";" (or 500 ms of nothing).
  bool Exchange(std::string_view request) {
    if (::write(FFd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      return false;
    for (;;) {
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) return false;
      const ssize_t n = ::read(FFd, FBuf, sizeof FBuf);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      if (std::memchr(FBuf, ';', static_cast<size_t>(n))) return true;
    }
  }

 private:
  int FFd;
  char FBuf[512];
};

void BM_Bare(benchmark::State& state, const std::vector<uint8_t>& cmds) {
  TSimBoard sim;
  TRawLine line(sim.SlavePath());
  if (!line.Open()) return state.SkipWithError("the line did not open");
  std::vector<std::string> requests;
  for (uint8_t cmd : cmds) requests.push_back(EncodeRequest(cmd, {}));
  for (auto _ : state) {
    for (const std::string& r : requests)
      if (!line.Exchange(r)) {
        state.SkipWithError("no answer");
        return;
      }
  }
}
BENCHMARK_CAPTURE(BM_Bare, GetInfo, GetInfoCmds)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Bare, FullPoll, FullPollCmds)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetInfo(benchmark::State& state) {
  TSimBoard sim;
  TDovrix board(sim.SlavePath());
  for (auto _ : state) {
    if (!board.GetInfo()) state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_GetInfo)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FullPoll(benchmark::State& state) {
  TSimBoard sim;
  TDovrix board(sim.SlavePath());
  for (auto _ : state) {
    bool ok = board.GetInfo() && board.SendCmd(cmdGetRelays);
    if (ok) benchmark::DoNotOptimize(ReadRelayStates(board));
    ok = ok && board.SendCmd(cmdGetInputs);
    if (!ok) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(ReadInputStates(board));
  }
}
BENCHMARK(BM_FullPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same exchanges as commands to a session that does not poll, waited for with Call.
void BM_Session(benchmark::State& state, const std::vector<uint8_t>& cmds) {
  TSimBoard sim;
  TBoardPort port;
  port.Device = sim.SlavePath();
  TSessionOptions opt;
  opt.PollInterval = 0ms;
  TBoardSession session(port, {}, opt);
  if (!session.Opened()) return state.SkipWithError("the line did not open");
  for (auto _ : state) {
    for (uint8_t cmd : cmds)
      if (!session.Call(cmd).Ok()) {
        state.SkipWithError("no answer");
        return;
      }
  }
}
BENCHMARK_CAPTURE(BM_Session, GetInfo, GetInfoCmds)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Session, FullPoll, FullPollCmds)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
