// dovrixd's HTTP server on loopback against the simulated board: a POST that switches a relay to
// its frame at the board (counters p50_ms and p99_ms, each POST on a connection of its own), and
// dovrixd's idle cost (share of one core, resident memory) without the server, with the server and
// no client, and with the server and one event-stream client reading along. The idle span is
// DOVRIX_BENCH_IDLE_SECONDS (default 10) after a settling of 3 s.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandSet.h"
#include "LoopbackPort.h"
#include "ProcessFigures.h"
#include "SimBoard.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string Token = "bench-token-0123456789abcdef0123";

// A connection to the server with the request sent; -1 when it could not be made.
int Send(int port, const std::string& request) {
  const int s = ConnectLoopback(port);
  if (s < 0) return -1;
  if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(s);
    return -1;
  }
  return s;
}

// What the server sends until it closes the connection (bounded).
std::string ReadAll(int s) {
  std::string in;
  char buf[4096];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::read(s, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return in;
}

std::string Request(const std::string& method, const std::string& path, const std::string& body) {
  return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
         "Authorization: Bearer " + Token + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// dovrixd keeping the simulated board (watchdog armed, relay 4), serving HTTP or not.
class TServed {
 public:
  explicit TServed(bool http) : FPort(http ? FreeLoopbackPort() : 0) {
    char tmpl[] = "/tmp/dovrix-bench-XXXXXX";
    FDir = ::mkdtemp(tmpl);
    fs::create_directories(FDir / "ports");
    fs::create_symlink(Sim.SlavePath(), FDir / "ports" / "COM1");
    // The token only with the server: dovrixd refuses a settings file with a token it cannot use.
    std::ofstream(FDir / "http.conf") << (http ? "http-token = " + Token + "\n" : "");
    std::vector<std::string> args = {DOVRIXD_PATH,
                                     "--config",
                                     (FDir / "http.conf").string(),
                                     "--config-dir",
                                     FDir.string(),
                                     "--state-dir",
                                     (FDir / "state").string(),
                                     "--port",
                                     "1",
                                     "--period",
                                     "60",
                                     "--relay",
                                     "4"};
    if (http) args.insert(args.end(), {"--http", std::to_string(FPort)});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~TServed() {
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
    fs::remove_all(FDir);
  }
  // The board armed and restarted, and the server (if any) answering with the board online.
  bool Ready() {
    if (!WaitFor([&] { return Sim.WDT().Restarts >= 3; }, 10s)) return false;
    if (FPort == 0) return true;
    return WaitFor(
        [&] {
          const int s = Send(FPort, Request("GET", "/api/state", ""));
          const bool online =
              s >= 0 && ReadAll(s).find("\"link\": \"online\"") != std::string::npos;
          if (s >= 0) ::close(s);
          return online;
        },
        10s);
  }
  int Port() const { return FPort; }
  pid_t Pid() const { return FPid; }

  TSimBoard Sim;

 private:
  fs::path FDir;
  int FPort;
  pid_t FPid = -1;
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * p))];
}

void BM_PostToFrame(benchmark::State& state) {
  TServed d(true);
  if (!d.Ready()) return state.SkipWithError("dovrixd did not come up");
  std::vector<double> ms;
  bool on = true;
  for (auto _ : state) {
    d.Sim.ClearRequests();
    const auto t0 = Clock::now();
    const int s = Send(d.Port(), Request("POST", "/api/relay/1", on ? "on" : "off"));
    if (s < 0) return state.SkipWithError("no connection");
    const bool framed = WaitFor([&] { return !d.Sim.RequestsOf(cmdSetRelays).empty(); }, 5s);
    const std::string answer = ReadAll(s);
    ::close(s);
    if (!framed || answer.rfind("HTTP/1.1 200", 0) != 0)
      return state.SkipWithError("a POST did not switch the relay");
    const double took =
        std::chrono::duration<double, std::milli>(d.Sim.RequestsOf(cmdSetRelays)[0].At - t0)
            .count();
    ms.push_back(took);
    state.SetIterationTime(took / 1000);
    on = !on;
  }
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
}
BENCHMARK(BM_PostToFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

// Arg 0: no server; 1: the server, no client; 2: the server and one event-stream client.
void BM_IdleCost(benchmark::State& state) {
  const int how = static_cast<int>(state.range(0));
  const char* env = std::getenv("DOVRIX_BENCH_IDLE_SECONDS");
  const int seconds = std::max(1, env ? std::atoi(env) : 10);
  TServed d(how > 0);
  if (!d.Ready()) return state.SkipWithError("dovrixd did not come up");
  std::atomic<bool> stop = false;
  std::atomic<long> events = 0;
  std::thread reader;
  if (how == 2) {
    const int s = Send(d.Port(), "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    if (s < 0) return state.SkipWithError("no event stream");
    reader = std::thread([&, s] {
      char buf[8192];
      while (!stop) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(s, buf, sizeof buf);
        if (n <= 0) break;
        events += std::count(buf, buf + n, '\n') / 3;  // "event:", "data:", blank
      }
      ::close(s);
    });
  }
  std::this_thread::sleep_for(3s);  // start-up is not idle
  for (auto _ : state) {
    const double cpu0 = CpuSeconds(d.Pid());
    const long events0 = events;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_percent"] = (CpuSeconds(d.Pid()) - cpu0) / span * 100;
    state.counters["rss_mb"] = static_cast<double>(RssKb(d.Pid())) / 1024;
    if (how == 2)
      state.counters["events_a_minute"] = static_cast<double>(events - events0) * 60 / span;
  }
  state.SetLabel(how == 0   ? "no server"
                 : how == 1 ? "server, no client"
                            : "server, one event stream");
  stop = true;
  if (reader.joinable()) reader.join();
}
BENCHMARK(BM_IdleCost)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
