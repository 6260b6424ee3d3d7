// One exchange repeated against a board, timed by the program itself: the same source on Linux and
// on Windows, so that the two builds can be set side by side against one simulated board
// (scripts/wine-exchange-ratio.sh). Prints the median and 99th percentile of a description request
// (command 3) and of a full poll (3, 4, 2).
//   bench_exchange_loop --port N | --device PATH [--count K]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandSet.h"
#include "Device.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TFigures {
  double Median = 0;
  double P99 = 0;
};

template <class F>
TFigures Measure(int count, F&& exchange, bool& failed) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    if (!exchange()) failed = true;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string device;
  int count = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--port")) port = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--device")) device = argv[i + 1];
    if (!std::strcmp(argv[i], "--count")) count = std::max(10, std::atoi(argv[i + 1]));
  }
  if (port < 1 && device.empty()) {
    std::fprintf(stderr, "usage: bench_exchange_loop --port N | --device PATH [--count K]\n");
    return 2;
  }
  TDovrix board = device.empty() ? TDovrix(static_cast<uint8_t>(port)) : TDovrix(device);
  if (!board.IsOpen()) {
    std::fprintf(stderr, "cannot open the port (errno %d)\n", board.OpenErrno());
    return 3;
  }
  bool failed = false;
  Measure(
      count / 10, [&] { return board.Exchange(cmdGetInfo).Ok(); }, failed);  // warm-up
  const TFigures info = Measure(
      count, [&] { return board.Exchange(cmdGetInfo).Ok(); }, failed);
  const TFigures poll = Measure(
      count,
      [&] {
        return board.Exchange(cmdGetInfo).Ok() && board.Exchange(cmdGetRelays).Ok() &&
               board.Exchange(cmdGetInputs).Ok();
      },
      failed);
  std::printf("GetInfo median %.1f us p99 %.1f us\n", info.Median, info.P99);
  std::printf("full poll median %.1f us p99 %.1f us\n", poll.Median, poll.P99);
  if (failed) std::fprintf(stderr, "some exchanges were not answered\n");
  return failed ? 1 : 0;
}
