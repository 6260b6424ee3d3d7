// The description exchange (command 3) and a full poll (commands 3, 4 and 2) against the simulated
// board on a pseudo-terminal, three ways: bare (the request written to the line opened raw, the
// answer read with poll/read until ";"), through the board object (TDovrix, decoding what it
// reads), and through a board session's Call (its thread, queue and hand-over added). The bare
// runs are the floor the other two are measured against: the board object should stay within
// 1.15x of it. BM_Paired measures the three in turn for ratios that hold on a busy machine;
// scripts/exchange-ratios.sh prints them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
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

// One round of the exchanges each way. The board object decodes what it reads as the window's
// poll does: the description, the relay and the input states.
bool BareRound(TRawLine& line, const std::vector<std::string>& requests) {
  for (const std::string& r : requests)
    if (!line.Exchange(r)) return false;
  return true;
}

bool BoardRound(TDovrix& board, const std::vector<uint8_t>& cmds) {
  for (uint8_t cmd : cmds) {
    if (cmd == cmdGetInfo) {
      if (!board.GetInfo()) return false;
      continue;
    }
    if (!board.SendCmd(cmd)) return false;
    if (cmd == cmdGetRelays) benchmark::DoNotOptimize(ReadRelayStates(board));
    if (cmd == cmdGetInputs) benchmark::DoNotOptimize(ReadInputStates(board));
  }
  return true;
}

bool SessionRound(TBoardSession& session, const std::vector<uint8_t>& cmds) {
  for (uint8_t cmd : cmds)
    if (!session.Call(cmd).Ok()) return false;
  return true;
}

std::vector<std::string> Requests(const std::vector<uint8_t>& cmds) {
  std::vector<std::string> requests;
  for (uint8_t cmd : cmds) requests.push_back(EncodeRequest(cmd, {}));
  return requests;
}

// A session on the board's line that does not poll: it only runs the commands it is given.
std::unique_ptr<TBoardSession> QuietSession(const TSimBoard& sim) {
  TBoardPort port;
  port.Device = sim.SlavePath();
  TSessionOptions opt;
  opt.PollInterval = 0ms;
  return std::make_unique<TBoardSession>(port, TSessionCallbacks{}, opt);
}

void BM_Bare(benchmark::State& state, const std::vector<uint8_t>& cmds) {
  TSimBoard sim;
  TRawLine line(sim.SlavePath());
  if (!line.Open()) return state.SkipWithError("the line did not open");
  const auto requests = Requests(cmds);
  for (auto _ : state)
    if (!BareRound(line, requests)) return state.SkipWithError("no answer");
}
BENCHMARK_CAPTURE(BM_Bare, GetInfo, GetInfoCmds)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Bare, FullPoll, FullPollCmds)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BoardRuns(benchmark::State& state, const std::vector<uint8_t>& cmds) {
  TSimBoard sim;
  TDovrix board(sim.SlavePath());
  for (auto _ : state)
    if (!BoardRound(board, cmds)) return state.SkipWithError("no answer");
}
void BM_GetInfo(benchmark::State& state) {
  BoardRuns(state, GetInfoCmds);
}
BENCHMARK(BM_GetInfo)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_FullPoll(benchmark::State& state) {
  BoardRuns(state, FullPollCmds);
}
BENCHMARK(BM_FullPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same exchanges as commands to the session, each waited for with Call.
void BM_Session(benchmark::State& state, const std::vector<uint8_t>& cmds) {
  TSimBoard sim;
  auto session = QuietSession(sim);
  if (!session->Opened()) return state.SkipWithError("the line did not open");
  for (auto _ : state)
    if (!SessionRound(*session, cmds)) return state.SkipWithError("no answer");
}
BENCHMARK_CAPTURE(BM_Session, GetInfo, GetInfoCmds)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Session, FullPoll, FullPollCmds)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The three ways in turn, round by round, each against a board of its own: load on the machine
// that comes and goes falls on all three alike, so their ratios hold where separate runs drift
// apart. Counters: each way's median round in microseconds, and the board object's and the
// session's median over the bare one's (board_x, session_x).
void BM_Paired(benchmark::State& state, const std::vector<uint8_t>& cmds) {
  TSimBoard bareSim, boardSim, sessionSim;
  TRawLine line(bareSim.SlavePath());
  TDovrix board(boardSim.SlavePath());
  auto session = QuietSession(sessionSim);
  if (!line.Open() || !board.IsOpen() || !session->Opened())
    return state.SkipWithError("a line did not open");
  const auto requests = Requests(cmds);
  const std::function<bool()> ways[] = {
      [&] { return BareRound(line, requests); },
      [&] { return BoardRound(board, cmds); },
      [&] { return SessionRound(*session, cmds); },
  };
  std::vector<double> us[3];
  size_t round = 0;
  for (auto _ : state) {
    // The order turns every round, so no way always follows the same one.
    for (size_t k = 0; k < 3; ++k) {
      const size_t w = (round + k) % 3;
      const auto t0 = std::chrono::steady_clock::now();
      if (!ways[w]()) return state.SkipWithError("no answer");
      us[w].push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    ++round;
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double bare = median(us[0]), viaBoard = median(us[1]), viaSession = median(us[2]);
  state.counters["bare_us"] = bare;
  state.counters["board_us"] = viaBoard;
  state.counters["session_us"] = viaSession;
  state.counters["board_x"] = viaBoard / bare;
  state.counters["session_x"] = viaSession / bare;
}
BENCHMARK_CAPTURE(BM_Paired, GetInfo, GetInfoCmds)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Paired, FullPoll, FullPollCmds)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
