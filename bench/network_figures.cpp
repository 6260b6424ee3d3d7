// dovrixd's network figures on loopback, measured against a real broker (mosquitto) and the
// simulated board: an MQTT command to the frame at the board, a change at the board to the message
// at a subscriber (p50 and p99 each), dovrixd's CPU, memory and messages a minute while idle with
// MQTT on, and one exchange through a shared line next to a direct one. The command's time is
// split where it goes: from the publish to the command's first request at the board (the broker,
// dovrixd's network and command threads, and the wait behind a poll or restart the session is
// sending), and from there to the relay frame (the command's own three exchanges). Prints the
// figures; no assertions.
//   bench_network_figures [--rounds N] [--idle-seconds S]
#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandSet.h"
#include "Device.h"
#include "LoopbackPort.h"
#include "ProcessFigures.h"
#include "SimBoard.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

void End(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%s: no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s (%zu samples): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, ms.size(),
              ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
}

// What the subscriber receives on one topic, with the moment.
struct TInbox {
  std::mutex M;
  std::condition_variable Came;
  std::vector<std::pair<std::string, Clock::time_point>> Messages;
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* box = static_cast<TInbox*>(self);
    const auto at = Clock::now();
    std::lock_guard lock(box->M);
    box->Messages.push_back(
        {m->topic + std::string(" ") +
             std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
         at});
    box->Came.notify_all();
  }
  std::optional<Clock::time_point> WaitFor(const std::string& line, size_t from) {
    std::unique_lock lock(M);
    std::optional<Clock::time_point> at;
    Came.wait_for(lock, 5s, [&] {
      for (size_t i = from; i < Messages.size(); ++i)
        if (Messages[i].first == line) at = Messages[i].second;
      return at.has_value();
    });
    return at;
  }
  size_t Size() {
    std::lock_guard lock(M);
    return Messages.size();
  }
};

double MedianExchangeUs(TDovrix& board, int rounds) {
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    if (board.Exchange(cmdGetInfo).Ok())
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (us.empty()) return 0;
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  int idleSeconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(10, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--idle-seconds")) idleSeconds = std::max(1, std::atoi(argv[i + 1]));
  }
  char tmpl[] = "/tmp/dovrix-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "ports");
  TSimConfig cfg;
  cfg.Lines = 2;
  TSimBoard sim(cfg);
  fs::create_symlink(sim.SlavePath(0), dir / "ports" / "COM1");

  const int port = FreeLoopbackPort();
  std::ofstream(dir / "mq.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n";
  const pid_t broker = Spawn({MOSQUITTO_PATH, "-c", (dir / "mq.conf").string()});
  std::this_thread::sleep_for(500ms);
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
  const pid_t daemon =
      Spawn({DOVRIXD_PATH, "--config", "/dev/null", "--config-dir", dir.string(), "--port", "1",
             "--period", "60", "--relay", "4", "--mqtt", url, "--id", "bench", "--share", "2"});

  mosquitto_lib_init();
  TInbox inbox;
  mosquitto* client = mosquitto_new(nullptr, true, &inbox);
  mosquitto_message_callback_set(client, TInbox::OnMessage);
  mosquitto_connect(client, "127.0.0.1", port, 30);
  mosquitto_subscribe(client, nullptr, "dovrix/bench/#", 1);
  mosquitto_loop_start(client);
  if (!inbox.WaitFor("dovrix/bench/availability online", 0)) {
    std::fprintf(stderr, "dovrixd did not come online\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);

  // MQTT command → the relay frame at the board.
  std::vector<double> command, reached, own, behindPoll, clear;
  for (int i = 0; i < rounds; ++i) {
    sim.ClearRequests();
    const char* payload = i % 2 ? "OFF" : "ON";
    const auto t0 = Clock::now();
    mosquitto_publish(client, nullptr, "dovrix/bench/relay/1/set",
                      static_cast<int>(std::strlen(payload)), payload, 1, false);
    if (!WaitFor([&] { return !sim.RequestsOf(cmdSetRelays).empty(); }, 5s)) continue;
    const auto requests = sim.Requests();
    size_t set = 0;
    while (requests[set].Cmd != cmdSetRelays) ++set;
    const double total = Ms(requests[set].At - t0);
    command.push_back(total);
    // The command's description and relay reads are the last two before its frame that are not
    // restarts (a restart may come between them).
    size_t first = set, found = 0;
    while (first > 0 && found < 2)
      if (requests[--first].Cmd != cmdResetWDT) ++found;
    if (found < 2) continue;
    const double toFirst = Ms(requests[first].At - t0);
    reached.push_back(toFirst);
    own.push_back(total - toFirst);
    // A poll's request before the command's own: the command waited behind that poll.
    bool poll = false;
    for (size_t k = 0; k < first; ++k) poll = poll || requests[k].Cmd != cmdResetWDT;
    (poll ? behindPoll : clear).push_back(total);
    std::this_thread::sleep_for(20ms);
  }

  // A change at the board → the message at the subscriber.
  std::vector<double> change;
  for (int i = 0; i < rounds; ++i) {
    const bool on = i % 2 == 0;
    const size_t from = inbox.Size();
    std::array<bool, 10> inputs{};
    inputs[0] = on;
    const auto t0 = Clock::now();
    sim.SetInputs(inputs);
    if (auto at = inbox.WaitFor(std::string("dovrix/bench/input/1 ") + (on ? "ON" : "OFF"), from))
      change.push_back(Ms(*at - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + (i * 37) % 200));
  }

  // Idle: nothing asked, the keep-alive and the polls running, the broker connected.
  std::this_thread::sleep_for(11s);  // the watchdog's count and the clock settle
  const double cpu0 = CpuSeconds(daemon);
  const size_t messages0 = inbox.Size();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double cpu = (CpuSeconds(daemon) - cpu0) / idleSeconds * 100;
  const double perMinute = static_cast<double>(inbox.Size() - messages0) * 60 / idleSeconds;
  const long rss = RssKb(daemon);

  // One exchange through the shared line, and one on the board's second line directly.
  double shared = 0, direct = 0;
  {
    TDovrix viaShare(2, TPortMap(dir / "ports"));
    shared = MedianExchangeUs(viaShare, rounds);
  }
  {
    TDovrix second(sim.SlavePath(1));
    direct = MedianExchangeUs(second, rounds);
  }

  Report("MQTT command -> frame at the board", command);
  Report("  publish -> the command's first request at the board", reached);
  Report("  the command's own exchanges (description, relays, frame)", own);
  Report("  commands that came while a poll was on the line", behindPoll);
  Report("  commands that found the line free", clear);
  Report("change at the board -> message at a subscriber (polls every 200 ms)", change);
  std::printf(
      "dovrixd idle with MQTT on: %.2f %% of one core over %d s, RSS %.1f MB, %.1f messages "
      "a minute\n",
      cpu, idleSeconds, static_cast<double>(rss) / 1024, perMinute);
  std::printf("GetInfo through the shared line: median %.0f us; direct: %.0f us (%.1fx)\n", shared,
              direct, direct > 0 ? shared / direct : 0.0);

  mosquitto_loop_stop(client, true);
  mosquitto_destroy(client);
  End(daemon);
  End(broker);
  fs::remove_all(dir);
  return 0;
}
