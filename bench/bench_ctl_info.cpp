// `dovrixctl info` as a whole process (started, run, waited for) beside a one-shot script that
// makes the same exchange with the same simulated board: bench/describe_once.sh opens the line,
// writes the description request, reads the whole answer and closes it. The two run in turn, round
// by round, so load on the machine falls on both alike. Counters: each one's median in
// milliseconds (ctl_ms, script_ms) and dovrixctl's over the script's (ctl_x); the goal is a
// dovrixctl faster than the script (ctl_x below 1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "CommandSet.h"
#include "SimBoard.h"

extern char** environ;

namespace {

// Starts the program with its output thrown away and waits for it: its exit code, or -1 when it
// did not start or did not exit.
int RunToExit(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_InfoBesideScript(benchmark::State& state) {
  TSimBoard sim;
  const std::string device = sim.SlavePath();
  const std::vector<std::string> ways[] = {
      {DOVRIXCTL_PATH, "--device", device, "info"},
      {BASH_PATH, DESCRIBE_SCRIPT, device},
  };
  std::vector<double> ms[2];
  size_t round = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < 2; ++k) {
      const size_t w = (round + k) % 2;  // neither always goes first
      const size_t asked = sim.RequestsOf(cmdGetInfo).size();
      const auto t0 = std::chrono::steady_clock::now();
      const int exit = RunToExit(ways[w]);
      const auto t1 = std::chrono::steady_clock::now();
      if (exit != 0) {
        static std::string why;  // kept past the run for the report
        why = std::string(w == 0 ? "dovrixctl info" : "the script") + " ended with " +
              std::to_string(exit);
        return state.SkipWithError(why.c_str());
      }
      if (sim.RequestsOf(cmdGetInfo).size() != asked + 1)
        return state.SkipWithError("not one description request a run");
      ms[w].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    ++round;
  }
  const double ctl = Median(ms[0]), script = Median(ms[1]);
  state.counters["ctl_ms"] = ctl;
  state.counters["script_ms"] = script;
  state.counters["ctl_x"] = ctl / script;
  state.SetLabel(ctl < script ? "dovrixctl faster than the script"
                              : "dovrixctl slower than the script (goal: faster)");
}
BENCHMARK(BM_InfoBesideScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
