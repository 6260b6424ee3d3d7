// One description exchange and one full poll (commands 3, 4 and 2) against the simulated board on
// a pseudo-terminal.
#include <benchmark/benchmark.h>

#include "CommandSet.h"
#include "Device.h"
#include "SimBoard.h"

namespace {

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

}  // namespace

BENCHMARK_MAIN();
