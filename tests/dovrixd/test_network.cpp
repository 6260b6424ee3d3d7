// dovrixd on the network, against a real MQTT broker (mosquitto, started by the test on a free
// loopback port with a config of its own): discovery and state topics, commands that reach the
// board as frames, changes at the board published, a broker restart, the last will of a killed
// dovrixd; and a shared line that carries dovrixctl's exchanges while the keep-alive runs on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "DaemonFixture.h"
#include "HaDiscovery.h"
#include "Instance.h"
#include "LoopbackPort.h"
#include "MqttTopics.h"

namespace dovrixd_test {
namespace {

bool Listening(int port) {
  const int s = ConnectLoopback(port);
  if (s >= 0) ::close(s);
  return s >= 0;
}

// mosquitto with nothing kept between its runs: what a subscriber sees after a restart was
// published anew.
class TBroker {
 public:
  // tls: the listener's cafile/certfile/keyfile lines; it then speaks TLS only (other settings
  // may come there too; Url() then names TLS all the same).
  explicit TBroker(const std::filesystem::path& dir, const std::string& tls = "")
      : FPort(FreeLoopbackPort()), FConf(dir / "mq.conf"), FTls(!tls.empty()) {
    // Started by root, mosquitto would turn into the user mosquitto, who may not read the test's
    // folder and files.
    std::ofstream(FConf) << "listener " << FPort << " 127.0.0.1\nallow_anonymous true\n"
                         << "persistence false\n"
                         << (::geteuid() == 0 ? "user root\n" : "") << tls;
    Start();
  }
  void Start() {
    FProcess = std::make_unique<TChildProcess>(MOSQUITTO_PATH,
                                               std::vector<std::string>{"-c", FConf.string()});
    EXPECT_TRUE(WaitUntil([&] { return Listening(FPort); })) << "mosquitto did not start";
  }
  void Stop() { FProcess->Finish(SIGTERM); }
  // mosquitto reads its password file again.
  void Reload() { FProcess->Signal(SIGHUP); }
  int Port() const { return FPort; }
  std::string Url() const {
    return (FTls ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(FPort);
  }
  // options: more of mosquitto_pub's, e.g. {"-r"} for a retained message ({"-f", FILE}: the
  // payload is the file's).
  void Publish(const std::string& topic, const std::string& payload,
               std::vector<std::string> options = {}) const {
    options.insert(options.end(), {"-h", "127.0.0.1", "-p", std::to_string(FPort), "-t", topic});
    if (std::find(options.begin(), options.end(), "-f") == options.end())
      options.insert(options.end(), {"-m", payload});
    const TRun r = TChildProcess(MOSQUITTO_PUB_PATH, options).Finish();
    EXPECT_EQ(r.Exit, 0) << r.Err;
  }

 private:
  int FPort;
  std::filesystem::path FConf;
  bool FTls;
  std::unique_ptr<TChildProcess> FProcess;
};

// Every message on every topic, one line "topic payload" each ("(null)" for an empty payload).
class TSubscriber : public TChildProcess {
  static std::vector<std::string> Args(const TBroker& b, std::vector<std::string> options) {
    options.insert(options.end(),
                   {"-h", "127.0.0.1", "-p", std::to_string(b.Port()), "-t", "#", "-v"});
    return options;
  }

 public:
  explicit TSubscriber(const TBroker& b, std::vector<std::string> options = {})
      : TChildProcess(MOSQUITTO_SUB_PATH, Args(b, std::move(options))) {}
  bool Sees(const std::string& line, std::chrono::milliseconds bound = 10s) {
    return WaitUntil([&] { return Lines(line) > 0; }, bound);
  }
  int Lines(const std::string& line) {
    std::istringstream in(Out());
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
  }
};

// A TCP relay on a loopback port of its own between dovrixd and the broker, steered by the test:
// Hold() keeps what dovrixd sends from then on (the broker receives and acknowledges none of it),
// Cut() ends the connection and turns new ones away until Open(). The broker and the subscriber
// stay up throughout, so the subscriber sees in order all that reaches the broker.
class TRelay {
 public:
  explicit TRelay(int target) : FTarget(target) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Address(0);
    EXPECT_EQ(::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(FListen, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    EXPECT_EQ(::pipe2(FWake, O_CLOEXEC), 0);
    FThread = std::thread([this] { Serve(); });
  }
  ~TRelay() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    Wake();
    FThread.join();
    ClosePair();
    for (int fd : {FListen, FWake[0], FWake[1]}) ::close(fd);
  }
  std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(FPort); }
  void Hold() {
    std::lock_guard lock(FMutex);
    FHeld = true;
  }
  // What dovrixd sent since Hold(), kept back.
  std::string Kept() const {
    std::lock_guard lock(FMutex);
    return FKept;
  }
  void Cut() {
    {
      std::lock_guard lock(FMutex);
      FDown = FCut = true;
      FHeld = false;
    }
    Wake();
  }
  void Open() {
    std::lock_guard lock(FMutex);
    FDown = false;
  }

 private:
  static sockaddr_in Address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  void Wake() { [[maybe_unused]] auto n = ::write(FWake[1], "x", 1); }
  void ClosePair() {
    for (int* fd : {&FClient, &FServer}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
  static bool WriteAll(int fd, const char* data, ssize_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, data, static_cast<size_t>(n));
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  }
  // One event at a time, the connection's data before a new connection.
  void Serve() {
    for (;;) {
      pollfd fds[4] = {
          {FWake[0], POLLIN, 0}, {FClient, POLLIN, 0}, {FServer, POLLIN, 0}, {FListen, POLLIN, 0}};
      ::poll(fds, 4, -1);
      std::lock_guard lock(FMutex);
      if (FStop) return;
      char buf[4096];
      if (fds[0].revents) {
        [[maybe_unused]] auto n = ::read(FWake[0], buf, sizeof buf);
        if (std::exchange(FCut, false)) ClosePair();
      } else if (fds[1].revents) {
        const ssize_t n = ::read(FClient, buf, sizeof buf);
        if (n > 0 && FHeld)
          FKept.append(buf, static_cast<size_t>(n));
        else if (n <= 0 || !WriteAll(FServer, buf, n))
          ClosePair();
      } else if (fds[2].revents) {
        const ssize_t n = ::read(FServer, buf, sizeof buf);
        if (n <= 0 || !WriteAll(FClient, buf, n)) ClosePair();
      } else if (fds[3].revents) {
        const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = Address(FTarget);
        if (!FDown && FClient < 0 && client >= 0 &&
            ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
          FClient = client;
          FServer = server;
        } else {
          ::close(client);
          ::close(server);
        }
      }
    }
  }

  const int FTarget;
  int FPort = 0;
  int FListen = -1, FClient = -1, FServer = -1;
  int FWake[2] = {-1, -1};
  mutable std::mutex FMutex;
  bool FStop = false, FHeld = false, FDown = false, FCut = false;
  std::string FKept;
  std::thread FThread;
};

class NetworkTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    Broker = std::make_unique<TBroker>(Cfg.Dir());
  }
  std::unique_ptr<TDaemonProcess> StartMqtt(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--period", "30",          "--relay", "4",
                                  "--mqtt",   Broker->Url(), "--id",    "t1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(args);
  }
  std::unique_ptr<TBroker> Broker;
};

const std::string Base = "dovrix/t1";

TEST_F(NetworkTest, PublishesTheBoardAndTakesCommands) {
  Sim->SetRelays({true, false, false, false, false, false, false, false});
  TSubscriber sub(*Broker);
  auto d = StartMqtt();
  ASSERT_TRUE(sub.Sees(Base + "/availability online")) << d->Err();
  EXPECT_TRUE(sub.Sees(Base + "/relay/1 ON"));
  EXPECT_TRUE(sub.Sees(Base + "/relay/4 OFF"));
  EXPECT_TRUE(sub.Sees(Base + "/input/8 OFF"));
  EXPECT_TRUE(sub.Sees(Base + "/temperature/1 25"));
  EXPECT_TRUE(sub.Sees(
      Base +
      R"(/watchdog {"armed": true, "period": 30, "count": 30, "relay": 4, "mode": "reset", "checks_passing": true, "resets": 0, "last_reset": null})"));
  EXPECT_TRUE(sub.Sees("homeassistant/switch/t1/relay5/config (null)"));
  EXPECT_TRUE(sub.Sees("homeassistant/binary_sensor/t1/input9/config (null)"));
  EXPECT_TRUE(sub.Sees(Base + "/link online"));
  EXPECT_TRUE(sub.Sees(Base + "/temperature/3 None")) << "a sensor without a reading";
  const std::string out = sub.Out();
  EXPECT_EQ(out.find(Base + "/relay/5 "), std::string::npos);
  // Relay 4 drives the watchdog dovrixd keeps: it shows its state only.
  EXPECT_TRUE(sub.Sees("homeassistant/switch/t1/relay4/config (null)"));
  EXPECT_TRUE(sub.Sees("homeassistant/button/t1/relay4_pulse/config (null)"));
  for (const char* entity :
       {"switch/t1/relay3", "button/t1/relay3_pulse", "binary_sensor/t1/relay4_state",
        "binary_sensor/t1/input8", "sensor/t1/temperature1", "sensor/t1/watchdog_count",
        "button/t1/sync_clock", "binary_sensor/t1/watchdog_armed", "binary_sensor/t1/checks",
        "binary_sensor/t1/link", "sensor/t1/last_error"}) {
    const std::string prefix = std::string("homeassistant/") + entity + "/config {";
    EXPECT_NE(out.find(prefix), std::string::npos) << entity;
  }
  EXPECT_NE(out.find(R"("unique_id": "t1_relay2")"), std::string::npos);
  EXPECT_NE(out.find(R"("default_entity_id": "switch.t1_relay2")"), std::string::npos);
  EXPECT_NE(out.find(R"("o": {"name": "dovrixd", "sw": "4.0.0.0"})"), std::string::npos);
  EXPECT_NE(out.find(R"("command_topic": "dovrix/t1/relay/3/set", "payload_press": "PULSE")"),
            std::string::npos);
  EXPECT_NE(
      out.find(
          R"("command_topic": "dovrix/t1/clock/set", "entity_category": "config", "payload_press": "SYNC")"),
      std::string::npos);
  EXPECT_NE(out.find(R"("state_topic": "dovrix/t1/link", "device_class": "connectivity")"),
            std::string::npos);
  EXPECT_NE(
      out.find(
          R"("value_template": "{{ 'OFF' if value_json.checks_passing else 'ON' }}", "device_class": "problem")"),
      std::string::npos);
  EXPECT_NE(out.find(R"("state_topic": "dovrix/t1/error", "entity_category": "diagnostic")"),
            std::string::npos);
  EXPECT_NE(
      out.find(
          R"("availability": [{"topic": "dovrix/t1/availability"}, {"topic": "dovrix/t1/link"}], "availability_mode": "all")"),
      std::string::npos);
  EXPECT_NE(out.find(R"("sw_version": "4.0.0.0")"), std::string::npos);
  EXPECT_NE(out.find(R"("command_topic": "dovrix/t1/relay/2/set")"), std::string::npos);

  // A command reaches the board as the whole relay state, and its result is published.
  Broker->Publish(Base + "/relay/2/set", "ON");
  ASSERT_TRUE(WaitUntil([&] { return !Sent(cmdSetRelays).empty(); })) << d->Err();
  EXPECT_EQ(Sent(cmdSetRelays).back(), (std::vector<uint8_t>{1, 1, 0, 0}));
  EXPECT_TRUE(sub.Sees(Base + "/relay/2 ON"));

  // A pulse: on, published while it lasts, and back.
  Broker->Publish(Base + "/relay/3/set", "PULSE 600");
  ASSERT_TRUE(WaitUntil([&] { return Sent(cmdSetRelays).size() == 3; })) << d->Err();
  EXPECT_EQ(Sent(cmdSetRelays)[1], (std::vector<uint8_t>{1, 1, 1, 0}));
  EXPECT_EQ(Sent(cmdSetRelays)[2], (std::vector<uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(sub.Lines(Base + "/relay/3 ON"), 1);
  EXPECT_TRUE(WaitUntil([&] { return sub.Lines(Base + "/relay/3 OFF") == 2; })) << sub.Out();

  // The armed watchdog's relay is refused, and so is what is no command. The first is refused
  // by the command's thread, the second at once: either may come first.
  Broker->Publish(Base + "/relay/4/set", "ON");
  Broker->Publish(Base + "/relay/1/set", "BLINK");
  const auto told = [&](const std::string& text) {
    return sub.Out().find(Base + "/error " + text) != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil([&] { return told("relay/1/set: takes ON, OFF, TOGGLE, PULSE"); }))
      << sub.Out();
  EXPECT_TRUE(WaitUntil([&] {
    return told("relay/4/set: relay 4 is driven by the armed watchdog");
  })) << sub.Out();
  EXPECT_EQ(Sent(cmdSetRelays).size(), 3u);

  // A change at the board is published.
  Sim->SetInputs({false, false, true, false, false, false, false, false, false, false});
  EXPECT_TRUE(sub.Sees(Base + "/input/3 ON"));

  // A stop says so itself, after the watchdog as the board reports it once disarmed.
  d->Finish(SIGTERM);
  ASSERT_TRUE(sub.Sees(Base + "/availability offline"));
  std::string lastWatchdog;
  std::istringstream in(sub.Out());
  for (std::string l; std::getline(in, l) && l != Base + "/availability offline";)
    if (l.rfind(Base + "/watchdog ", 0) == 0) lastWatchdog = l;
  EXPECT_NE(lastWatchdog.find(R"("armed": false)"), std::string::npos) << sub.Out();
}

// An idle board is quiet: its clock at most once a minute, its watchdog's count at most every 10 s;
// a clock that jumps goes out at once.
TEST_F(NetworkTest, AnIdleBoardPublishesLittle) {
  TSubscriber sub(*Broker);
  auto d = StartMqtt();
  ASSERT_TRUE(sub.Sees(Base + "/availability online")) << d->Err();
  const auto starting = [&](const std::string& prefix) {
    std::istringstream in(sub.Out());
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return starting(Base + "/clock ") >= 1; })) << sub.Out();
  // Each connection publishes everything anew (a loaded machine may see the broker drop one):
  // beyond that, a clock that merely ticks is not published again.
  const auto connections = [&] { return starting(Base + "/availability online"); };
  const int clock = starting(Base + "/clock ") - connections();
  const int watchdog = starting(Base + "/watchdog ") - connections();
  // The board left alone for a while: the keeper reads its clock, ticking, over more than 3 s.
  const auto since = Sim->Requests().size();
  ASSERT_TRUE(WaitUntil([&] {
    const auto all = Sim->Requests();
    std::vector<TSimRequest> reads;
    for (size_t i = since; i < all.size(); ++i)
      if (all[i].Cmd == cmdGetInfo || all[i].Cmd == cmdGetDateTime) reads.push_back(all[i]);
    return reads.size() >= 2 && reads.back().At - reads.front().At > 3s;
  })) << sub.Out();
  EXPECT_EQ(starting(Base + "/clock ") - connections(), clock) << sub.Out();
  EXPECT_LE(starting(Base + "/watchdog ") - connections(), watchdog + 1) << sub.Out();
  Sim->SetClock({15, 3, 25, 12, 34, 56});
  EXPECT_TRUE(WaitUntil([&] { return starting(Base + "/clock 2025-03-15T12:3") >= 1; }))
      << sub.Out();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// <base>/link tells whether the board answers: offline within 2 s of the line going silent.
TEST_F(NetworkTest, TheLinkTopicFollowsTheBoard) {
  TSubscriber sub(*Broker);
  auto d = StartMqtt();
  ASSERT_TRUE(sub.Sees(Base + "/link online")) << d->Err();
  const int offline = sub.Lines(Base + "/link offline");  // before the first answer, if at all
  Sim->SetFault(TSimFault::Silence);
  const auto silent = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return sub.Lines(Base + "/link offline") > offline; })) << d->Err();
  EXPECT_LT(std::chrono::steady_clock::now() - silent, 2500ms);
  Sim->SetFault(TSimFault::None);
  EXPECT_TRUE(WaitUntil([&] { return sub.Lines(Base + "/link online") == 2; })) << sub.Out();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// A command left retained on the broker is never sent to dovrixd, and one published retained
// while it listens is refused (told once per topic); commands beyond 32 waiting are refused.
TEST_F(NetworkTest, RetainedCommandsNeverRunAndWaitingOnesAreBounded) {
  Broker->Publish(Base + "/relay/2/set", "ON", {"-r"});
  TSubscriber sub(*Broker);
  auto d = StartMqtt();
  ASSERT_TRUE(sub.Sees(Base + "/availability online")) << d->Err();
  ASSERT_TRUE(sub.Sees(Base + "/relay/1 OFF")) << d->Err();
  Broker->Publish(Base + "/relay/1/set", "ON", {"-r"});
  Broker->Publish(Base + "/relay/1/set", "TOGGLE", {"-r"});
  Broker->Publish(Base + "/relay/3/set", "ON");
  // Commands are taken in order: once relay 3 is on, the retained ones have been met.
  ASSERT_TRUE(WaitUntil([&] { return !Sent(cmdSetRelays).empty(); })) << d->Err();
  EXPECT_EQ(Sent(cmdSetRelays), (std::vector<std::vector<uint8_t>>{{0, 0, 1, 0}}));
  const std::string refused = "relay/1/set: a retained command is not carried out";
  EXPECT_TRUE(WaitUntil([&] {
    return sub.Out().find(Base + "/error " + refused) != std::string::npos;
  })) << sub.Out();
  EXPECT_EQ(CountLines(d->Err(), ".*" + refused + ".*"), 1) << d->Err();

  // A long pulse holds the commands' thread; of 40 more, 32 wait and 8 are refused: the first
  // told, the others counted and told at the stop (within the minute).
  Broker->Publish(Base + "/relay/2/set", "PULSE 600000");
  ASSERT_TRUE(WaitUntil([&] { return Sent(cmdSetRelays).size() == 2; })) << d->Err();
  Broker->Publish(Base + "/relay/3/set", "TOGGLE", {"--repeat", "40"});
  const std::string full = "relay/3/set: refused, 32 commands are waiting already";
  EXPECT_TRUE(WaitUntil([&] { return CountLines(d->Err(), ".*" + full) == 1; })) << d->Err();
  // Messages reach dovrixd in the order the broker took them: once the refusal of a later one is
  // told, all 40 have come.
  Broker->Publish(Base + "/relay/5/set", "MARK");
  EXPECT_TRUE(d->Says(".*relay/5/set: takes ON.*not 'MARK'")) << d->Err();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
  EXPECT_EQ(Sent(cmdSetRelays).size(), 3u) << "a waiting command ran after the stop";
  EXPECT_EQ(Sim->Relays()[1], false);
  EXPECT_EQ(sub.Lines(Base + "/error " + full), 1) << sub.Out();
  EXPECT_EQ(sub.Lines(Base + "/error 7 more refused (relay/3/set: queue full) since the last told"),
            1)
      << sub.Out();
  EXPECT_EQ(sub.Lines(Base + "/error 1 more refused (relay/1/set: retained) since the last told"),
            1)
      << sub.Out();
}

// This host's short name, as dovrixd names it.
std::string ThisHost() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  std::string host = name;
  return host.substr(0, host.find('.'));
}

// The peak resident memory of a process in kB (VmHWM).
long PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The broker is told the largest message dovrixd takes: 60 MB on a command topic, or retained on
// the instance it reads at connecting, never reach it, and it does not grow.
TEST_F(NetworkTest, AHugeMessageNeverReachesDovrixd) {
  {
    std::ofstream big(File("huge"));
    const std::string block(1 << 20, 'A');
    for (int i = 0; i < 60; ++i) big << block;
  }
  Broker->Publish(Base + "/instance", "", {"-r", "-f", File("huge").string()});
  TSubscriber sub(*Broker, {"-T", Base + "/instance"});
  auto d = StartMqtt();
  ASSERT_TRUE(sub.Sees(Base + "/relay/1 OFF")) << d->Err();
  const long before = PeakKb(d->Pid());
  Broker->Publish(Base + "/relay/1/set", "", {"-f", File("huge").string()});
  Broker->Publish(Base + "/relay/5/set", "MARK");
  ASSERT_TRUE(d->Says(".*relay/5/set: takes ON.*not 'MARK'")) << d->Err();
  const long after = PeakKb(d->Pid());
  std::printf("dovrixd's peak resident memory: %ld kB before a 60 MB message, %ld kB after\n",
              before, after);
  // Under AddressSanitizer its shadow memory comes on top of dovrixd's own: only the growth counts.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(after, 20 * 1024);
#endif
  EXPECT_LT(after - before, 2 * 1024);
  EXPECT_EQ(CountLines(d->Err(), ".*another dovrixd.*"), 0) << d->Err();
  Broker->Publish(Base + "/relay/2/set", "ON");
  EXPECT_TRUE(sub.Sees(Base + "/relay/2 ON")) << d->Err();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// 20,000 bad commands in a burst: each kind told once and the rest counted. They come over one
// connection, and a good command behind them: the broker keeps their order, so once that one has
// run, dovrixd has had every one of the flood the broker did not drop (mosquitto drops messages
// for a client that reads too slowly; the figure printed says how many came).
TEST_F(NetworkTest, AFloodOfBadCommandsCostsAFewLines) {
  TSubscriber sub(*Broker, {"-t", Base + "/relay/1"});
  auto d = StartMqtt();
  ASSERT_TRUE(sub.Sees(Base + "/relay/1 OFF")) << d->Err();
  const std::string pub = std::string(MOSQUITTO_PUB_PATH) + " -h 127.0.0.1 -p " +
                          std::to_string(Broker->Port()) + " -t " + Base + "/relay/1/set -l";
  const TRun sent =
      TChildProcess("/bin/sh", {"-c", "{ yes BLINK | head -n 20000; echo ON; } | " + pub}).Finish();
  ASSERT_EQ(sent.Exit, 0) << sent.Err;
  ASSERT_TRUE(sub.Sees(Base + "/relay/1 ON", 60s)) << d->Err();
  const TRun r = d->Finish(SIGTERM);
  EXPECT_EQ(r.Exit, 0);
  const int lines = CountLines(r.Err, ".*MQTT command.*");
  std::smatch counted;
  const std::regex more("([0-9]+) more refused \\(relay/1/set: no such command\\)");
  const int took = std::regex_search(r.Err, counted, more) ? std::stoi(counted[1]) + 1 : 0;
  std::printf("under a flood of 20,000 bad commands dovrixd took %d, in %d log lines\n", took,
              lines);
  EXPECT_LE(lines, 3) << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*[0-9]+ more refused \\(relay/1/set: no such command\\).*"), 1)
      << r.Err;
  EXPECT_LE(CountLines(sub.Out(), Base + "/error .*"), 3);
}

// Home Assistant's birth draws discovery and state anew (an entry it cleared comes back); the
// discovery prefix is settable, and discovery can be turned off.
TEST_F(NetworkTest, HomeAssistantsBirthDrawsDiscoveryAnew) {
  {
    TSubscriber sub(*Broker);
    auto d = StartMqtt();
    const std::string config = "homeassistant/switch/t1/relay1/config {";
    ASSERT_TRUE(WaitUntil([&] { return sub.Out().find(config) != std::string::npos; })) << d->Err();
    ASSERT_TRUE(sub.Sees(Base + "/relay/1 OFF"));
    EXPECT_EQ(sub.Out().find(R"("object_id")"), std::string::npos);
    EXPECT_EQ(sub.Lines(Base + "/link offline"), 0) << "the link before the first poll";
    Broker->Publish("homeassistant/switch/t1/relay1/config", "", {"-r"});
    Broker->Publish("homeassistant/status", "online");
    EXPECT_TRUE(WaitUntil([&] { return CountLines(sub.Out(), ".*t1/relay1/config \\{.*") == 2; }))
        << sub.Out();
    EXPECT_TRUE(WaitUntil([&] { return sub.Lines(Base + "/relay/1 OFF") == 2; })) << sub.Out();
    EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
  }
  for (const bool off : {false, true}) {
    SCOPED_TRACE(off);
    TSubscriber sub(*Broker,
                    off ? std::vector<std::string>{"-R"} : std::vector<std::string>{"-t", "ha/#"});
    auto d = StartMqtt(off ? std::vector<std::string>{"--discovery", "off"}
                           : std::vector<std::string>{"--discovery-prefix", "ha"});
    ASSERT_TRUE(sub.Sees(Base + "/relay/1 OFF")) << d->Err();
    if (!off) {
      EXPECT_TRUE(WaitUntil([&] {
        return sub.Out().find("ha/switch/t1/relay1/config {") != std::string::npos;
      })) << sub.Out();
    }
    EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
    if (off) {
      EXPECT_EQ(sub.Out().find("/config {"), std::string::npos) << sub.Out();
    }
  }
}

// What a Home Assistant user looks for, as the broker carries it: every entry valid for its
// platform against the states published, names and a class from the settings, the device's page
// with the HTTP server on, all relays off but the watchdog's, a pulse of the length set (which a
// restart keeps), an input's change as an event, the clock as a timestamp with the local offset.
TEST_F(NetworkTest, HomeAssistantFindsEveryEntity) {
  const int http = FreeLoopbackPort();
  Write("names.conf",
        "relay-3-name = Pump\ninput-2-name = Door\ninput-2-class = door\n"
        "http-token = 0123456789abcdef0123\n");
  std::filesystem::permissions(File("names.conf"), std::filesystem::perms(0600));
  Sim->SetRelays({true, true, true, true, false, false, false, false});
  TSubscriber sub(*Broker);
  auto d =
      Start({"--period", "30", "--relay", "4", "--mqtt", Broker->Url(), "--id", "t1", "--config",
             File("names.conf").string(), "--http", "0.0.0.0:" + std::to_string(http)},
            {"TZ=UTC-3"});
  ASSERT_TRUE(sub.Sees(Base + "/pulse 1500")) << d->Err();
  ASSERT_TRUE(WaitUntil([&] {
    return sub.Out().find("homeassistant/sensor/t1/last_error/config {") != std::string::npos &&
           sub.Out().find(Base + "/clock ") != std::string::npos;
  })) << sub.Out();
  // The newest payload of every topic.
  std::map<std::string, std::string> last;
  {
    std::istringstream in(sub.Out());
    for (std::string l; std::getline(in, l);) {
      const size_t space = l.find(' ');
      last[l.substr(0, space)] = space == std::string::npos ? "" : l.substr(space + 1);
    }
  }
  int entries = 0;
  for (const auto& [topic, payload] : last) {
    if (topic.rfind("homeassistant/", 0) != 0 || payload == "(null)") continue;
    SCOPED_TRACE(topic);
    ++entries;
    const std::string platform = topic.substr(14, topic.find('/', 14) - 14);
    const auto problems = HaProblems(platform, payload, last);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\n" << payload;
  }
  EXPECT_EQ(entries, 35) << "4 relays (the 4th the watchdog's), 8 inputs, 3 temperatures";
  const auto entry = [&](const std::string& entity) {
    return last["homeassistant/" + entity + "/config"];
  };
  EXPECT_NE(entry("switch/t1/relay3").find(R"("name": "Pump")"), std::string::npos);
  EXPECT_NE(entry("binary_sensor/t1/input2").find(R"("name": "Door")"), std::string::npos);
  EXPECT_NE(entry("binary_sensor/t1/input2").find(R"("device_class": "door")"), std::string::npos);
  EXPECT_NE(entry("switch/t1/relay1").find(R"x("name": "Dovrix-SIM (t1)")x"), std::string::npos)
      << entry("switch/t1/relay1");
  EXPECT_NE(entry("switch/t1/relay1")
                .find("\"configuration_url\": \"http://" + ThisHost() + ":" + std::to_string(http) +
                      "/\""),
            std::string::npos)
      << entry("switch/t1/relay1");
  EXPECT_TRUE(std::regex_match(last[Base + "/clock"],
                               std::regex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\+03:00)")))
      << last[Base + "/clock"];

  // All off: the kept watchdog's relay keeps its state.
  Broker->Publish(Base + "/relay/all/set", "OFF");
  ASSERT_TRUE(WaitUntil([&] { return !Sent(cmdSetRelays).empty(); })) << d->Err();
  EXPECT_EQ(Sent(cmdSetRelays).back(), (std::vector<uint8_t>{0, 0, 0, 1}));

  // The pulse length set holds the pulse buttons' pulses: on, then off no sooner.
  Broker->Publish(Base + "/pulse/set", "2500");
  ASSERT_TRUE(sub.Sees(Base + "/pulse 2500")) << d->Err();
  Broker->Publish(Base + "/relay/2/set", "PULSE");
  ASSERT_TRUE(WaitUntil([&] { return Sim->RequestsOf(cmdSetRelays).size() == 3; }, 20s))
      << d->Err();
  const auto frames = Sim->RequestsOf(cmdSetRelays);
  EXPECT_EQ(frames[1].Data, (std::vector<uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(frames[2].Data, (std::vector<uint8_t>{0, 0, 0, 1}));
  EXPECT_GE(frames[2].At - frames[1].At, 2500ms);

  // An input's change is an event of it; nothing was one before.
  EXPECT_EQ(sub.Out().find("/event "), std::string::npos) << sub.Out();
  Sim->SetInputs({false, true, false, false, false, false, false, false, false, false});
  EXPECT_TRUE(sub.Sees(Base + R"(/input/2/event {"event_type": "on"})")) << sub.Out();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);

  // The length set outlives a restart: read back from the broker, never replaced by the default.
  auto again = Start({"--period", "30", "--relay", "4", "--mqtt", Broker->Url(), "--id", "t1"});
  ASSERT_TRUE(WaitUntil([&] { return sub.Lines(Base + "/availability online") == 2; }))
      << again->Err();
  EXPECT_TRUE(WaitUntil([&] { return sub.Lines(Base + "/pulse 2500") == 2; })) << sub.Out();
  EXPECT_EQ(sub.Lines(Base + "/pulse 1500"), 1) << sub.Out();
  EXPECT_EQ(again->Finish(SIGTERM).Exit, 0);
}

// A second dovrixd on a live one's id publishes nothing there and takes no commands; once the
// first goes offline it takes its place.
TEST_F(NetworkTest, OneIdHasOneKeeper) {
  TSimBoard other(TSimConfig{});
  Cfg.Link(2, other.SlavePath());
  TSubscriber sub(*Broker);
  auto first = StartMqtt();
  ASSERT_TRUE(sub.Sees(Base + "/relay/1 OFF")) << first->Err();
  auto second = StartMqtt({"--port", "2", "--state-dir", File("state2").string()});
  ASSERT_TRUE(second->Says(".*another dovrixd may be publishing on " + Base + ": dovrixd " +
                           std::to_string(first->Pid()) + " on .* publishes nothing there.*"))
      << second->Err();
  Broker->Publish(Base + "/relay/2/set", "ON");
  ASSERT_TRUE(sub.Sees(Base + "/relay/2 ON"));
  EXPECT_TRUE(other.RequestsOf(cmdSetRelays).empty()) << "the quiet keeper took a command";
  EXPECT_EQ(sub.Lines(Base + "/availability online"), 1) << sub.Out();

  EXPECT_EQ(first->Finish(SIGTERM).Exit, 0);
  const std::string mine = Base + "/instance {\"host\": \"" + ThisHost() +
                           "\", \"pid\": " + std::to_string(second->Pid()) + "}";
  EXPECT_TRUE(sub.Sees(mine)) << second->Err() << sub.Out();
  EXPECT_TRUE(WaitUntil([&] { return sub.Lines(Base + "/availability online") == 2; }))
      << sub.Out();
  Broker->Publish(Base + "/relay/3/set", "ON");
  EXPECT_TRUE(WaitUntil([&] { return !other.RequestsOf(cmdSetRelays).empty(); }));
  EXPECT_EQ(second->Finish(SIGTERM).Exit, 0);
}

// Without --id the board's id names the board (a Russian name in Latin letters), the host and the
// port; dovrixd tells who it is on the retained <base>/instance.
TEST_F(NetworkTest, TheDefaultIdNamesBoardHostAndPortAndTheInstanceIsTold) {
  TSimConfig cfg;
  cfg.Name = "Насос №1";
  StartSim(cfg);
  TSubscriber sub(*Broker);
  auto d = Start({"--period", "30", "--relay", "4", "--mqtt", Broker->Url()});
  const std::string id = "nasos_no1_" + TopicSafe(ThisHost()) + "_com1";
  ASSERT_TRUE(sub.Sees("dovrix/" + id + "/availability online")) << d->Err() << sub.Out();
  EXPECT_TRUE(WaitUntil([&] {
    return CountLines(sub.Out(), "dovrix/" + id + "/instance \\{\"host\": \"" + ThisHost() +
                                     "\", \"pid\": [0-9]+\\}") == 1;
  })) << sub.Out();
  EXPECT_TRUE(WaitUntil([&] {
    return sub.Out().find("homeassistant/switch/" + id + "/relay1/config {") != std::string::npos;
  })) << sub.Out();
  // Two boards of one name are two devices: the host and the port follow the name.
  EXPECT_NE(sub.Out().find("\"name\": \"Насос №1 (" + ThisHost() + " COM1)\""), std::string::npos)
      << sub.Out();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// An "online" left retained on the base is judged at connection by the retained instance: one left
// by another host, or by a publisher that did not say who it is, is warned of; one left by a
// dovrixd of this host that runs no more is taken over with a notice.
TEST_F(NetworkTest, AnotherKeeperOnTheSameBaseIsWarnedOf) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  int status = 0;
  ASSERT_TRUE(WaitChild(gone, status, "a process that ends at once"));
  const std::string warning = ".*another dovrixd may be publishing on " + Base + ".*";
  const struct {
    std::string Instance;  // empty: none retained
    std::string Said;      // the line awaited
    bool Warned;
  } cases[] = {
      {R"({"host": "elsewhere", "pid": 1})", ".*dovrixd 1 on elsewhere left it online.*", true},
      {"", ".*left online by a publisher that did not say who it is.*", true},
      {TInstance{ThisHost(), gone}.Json(),
       ".*left online by dovrixd " + std::to_string(gone) + " of this host, which runs no more.*",
       false},
  };
  for (const auto& c : cases) {
    Broker->Publish(Base + "/instance", c.Instance, {"-r"});
    Broker->Publish(Base + "/availability", "online", {"-r"});
    auto d = StartMqtt();
    EXPECT_TRUE(d->Says(c.Said)) << d->Err();
    EXPECT_EQ(CountLines(d->Err(), warning), c.Warned ? 1 : 0) << d->Err();
    EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
  }
}

// Payloads are taken with the whitespace around them ignored; what is refused is told naming the
// topic, with the payload quoted, cut and its control characters escaped, never copied.
TEST_F(NetworkTest, TextFromOutsideIsQuotedAndCutNeverCopied) {
  TSubscriber sub(*Broker);
  auto d = StartMqtt();
  ASSERT_TRUE(sub.Sees(Base + "/relay/1 OFF")) << d->Err();
  Broker->Publish(Base + "/relay/2/set", "\t on \r\n");
  ASSERT_TRUE(WaitUntil([&] { return !Sent(cmdSetRelays).empty(); })) << d->Err();
  EXPECT_EQ(Sent(cmdSetRelays).back(), (std::vector<uint8_t>{0, 1, 0, 0}));

  Write("big", std::string(8000, 'A') + "\n");
  Broker->Publish(Base + "/relay/1/set", "", {"-f", File("big").string()});
  Broker->Publish(Base + "/relay/6/set", "x\nstopped; disarmed");
  Broker->Publish(Base + "/relay/3/set", "PULSE 0");
  Broker->Publish(Base + "/clock/set", "NOW");
  const std::string last = Base + "/error clock/set: takes SYNC, not 'NOW'";
  ASSERT_TRUE(sub.Sees(last)) << sub.Out();
  EXPECT_EQ(
      sub.Lines(Base + "/error relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not '" +
                std::string(80, 'A') + "…'"),
      1)
      << sub.Out().substr(0, 2000);
  EXPECT_EQ(sub.Lines(Base + "/error relay/6/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, " +
                      "not 'x\\nstopped; disarmed'"),
            1)
      << sub.Out();
  EXPECT_EQ(sub.Lines(Base + "/error relay/3/set: PULSE takes 1 to 600000 ms, not 'PULSE 0'"), 1)
      << sub.Out();
  EXPECT_TRUE(d->Says(".*clock/set: takes SYNC, not 'NOW'"));
  EXPECT_EQ(CountLines(d->Err(), "stopped; disarmed"), 0) << "a forged log line";
  EXPECT_LT(d->Err().size(), 5000u);
  EXPECT_EQ(Sent(cmdSetRelays).size(), 1u);
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// A board whose watchdog fell back to disarmed is published so until it is armed again.
TEST_F(NetworkTest, AWatchdogThatFellBackIsPublishedDisarmedUntilArmedAgain) {
  TSubscriber sub(*Broker);
  auto d = StartMqtt();
  const std::string armed = Base + R"(/watchdog {"armed": true, "period": 30, )";
  const std::string disarmed = Base + R"(/watchdog {"armed": false, "period": 0, )";
  // The place of the first message starting so, from message `from` on (-1: none yet).
  const auto first = [&](const std::string& start, int from = 0) {
    std::istringstream in(sub.Out());
    int i = 0;
    for (std::string l; std::getline(in, l); ++i)
      if (i >= from && l.rfind(start, 0) == 0) return i;
    return -1;
  };
  ASSERT_TRUE(WaitUntil([&] { return first(armed) >= 0; })) << d->Err() << sub.Out();
  // Messages from the arming on: a disarmed state published before it (at the connection, when the
  // board was not armed yet) is not the fall-back.
  const int arming = first(armed);
  Sim->DisarmInPlace();
  ASSERT_TRUE(WaitUntil([&] {
    const int fellBack = first(disarmed, arming + 1);
    return fellBack >= 0 && first(armed, fellBack + 1) >= 0;
  })) << d->Err()
      << sub.Out();
  EXPECT_TRUE(Sim->WDT().Armed);
  EXPECT_TRUE(d->Says(".*the board reports its watchdog disarmed: arming it again.*")) << d->Err();
  EXPECT_EQ(CountLines(d->Err(), ".*the board reports its watchdog disarmed: arming it again.*"), 1)
      << d->Err();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// A stop during a long pulse ends it at once, its relay set back, and disarms the board.
TEST_F(NetworkTest, AStopEndsARunningPulseWithItsRelaySetBack) {
  Sim->SetRelays({false, true, false, false, false, false, false, false});
  TSubscriber sub(*Broker);
  auto d = StartMqtt();
  ASSERT_TRUE(sub.Sees(Base + "/relay/2 ON")) << d->Err();
  Broker->Publish(Base + "/relay/2/set", "PULSE 600000");
  Broker->Publish(Base + "/relay/3/set", "PULSE 600000");
  ASSERT_TRUE(sub.Sees(Base + "/relay/2 OFF")) << d->Err();

  d->Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return !d->Running(); })) << d->Err();
  const auto ended = std::chrono::steady_clock::now();
  const TRun r = d->Finish();
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(CountLines(r.Err, ".*disarmed; stopped"), 1) << r.Err;
  EXPECT_FALSE(Sim->WDT().Armed);
  EXPECT_TRUE(Sim->Relays()[1]) << "the pulsed relay is not set back";
  EXPECT_FALSE(Sim->Relays()[2]) << "a command queued behind the pulse ran";
  const auto arming = Sim->RequestsOf(cmdSetWDTPCReset);
  ASSERT_FALSE(arming.empty());
  EXPECT_EQ(arming.back().Data, (std::vector<uint8_t>{0, 0, 4}));
  EXPECT_LT(ended - arming.back().At, 2s);
}

TEST_F(NetworkTest, BrokerRestartRepublishesAndAKilledKeeperLeavesItsWill) {
  auto d = StartMqtt();
  {
    TSubscriber sub(*Broker);
    ASSERT_TRUE(sub.Sees(Base + "/relay/1 OFF")) << d->Err();
  }
  Broker->Stop();
  ASSERT_TRUE(d->Says(".*MQTT: lost the broker.*"));
  ASSERT_TRUE(MoreRestarts(*d, 5)) << "the keep-alive stopped with the broker";
  // Changes while the broker is away are not kept for it: its return hears the last state only.
  for (bool on : {true, false, true}) {
    Sim->SetInputs({false, false, on, false, false, false, false, false, false, false});
    const size_t polls = Sim->RequestsOf(cmdGetInputs).size();
    ASSERT_TRUE(WaitUntil([&] { return Sim->RequestsOf(cmdGetInputs).size() >= polls + 2; }));
  }
  Broker->Start();
  {
    TSubscriber sub(*Broker);  // the broker keeps nothing: all of it comes anew
    EXPECT_TRUE(sub.Sees(Base + "/availability online", 60s)) << d->Err();
    EXPECT_TRUE(sub.Sees(Base + "/relay/1 OFF"));
    EXPECT_TRUE(sub.Sees(Base + "/input/3 ON"));
    EXPECT_EQ(sub.Lines(Base + "/input/3 OFF"), 0) << sub.Out();
    EXPECT_NE(sub.Out().find("homeassistant/switch/t1/relay1/config {"), std::string::npos);

    d->Finish(SIGKILL);
    EXPECT_TRUE(sub.Sees(Base + "/availability offline", 60s)) << "no last will";
  }
  EXPECT_LT(LongestRestartGap(Sim->RequestsOf(cmdResetWDT)), 1000ms);
}

// A connection lost with a change unacknowledged, the board changing back meanwhile: the next
// connection publishes the board's present state, and nothing sent on the lost one comes after
// it (no subscriber hears the change the broker never took, and the retained state is current).
TEST_F(NetworkTest, AChangeLostWithItsConnectionIsNeverPublishedLate) {
  TRelay relay(Broker->Port());
  TSubscriber sub(*Broker);
  auto d = Start({"--period", "30", "--relay", "4", "--mqtt", relay.Url(), "--id", "t1"});
  const std::string input3 = Base + "/input/3 ";
  ASSERT_TRUE(sub.Sees(input3 + "OFF")) << d->Err();
  relay.Hold();
  Sim->SetInputs({false, false, true, false, false, false, false, false, false, false});
  ASSERT_TRUE(WaitUntil([&] { return relay.Kept().find(Base + "/input/3") != std::string::npos; }))
      << d->Err();
  relay.Cut();
  ASSERT_TRUE(d->Says(".*MQTT: lost the broker.*")) << d->Err();
  Sim->SetInputs({});
  const size_t polls = Sim->RequestsOf(cmdGetInputs).size();
  ASSERT_TRUE(WaitUntil([&] { return Sim->RequestsOf(cmdGetInputs).size() >= polls + 2; }));
  relay.Open();
  ASSERT_TRUE(WaitUntil([&] { return sub.Lines(Base + "/availability online") == 2; }, 60s))
      << d->Err() << sub.Out();
  // A change after the connection's own messages: whatever the connection sends first has come.
  Sim->SetInputs({false, false, false, false, true, false, false, false, false, false});
  ASSERT_TRUE(sub.Sees(Base + "/input/5 ON")) << sub.Out();
  EXPECT_EQ(sub.Lines(input3 + "ON"), 0) << sub.Out();
  EXPECT_EQ(sub.Lines(input3 + "OFF"), 2) << "not published anew: " << sub.Out();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
  EXPECT_LT(LongestRestartGap(Sim->RequestsOf(cmdResetWDT)), 1000ms);
}

TEST_F(NetworkTest, ThePasswordComesFromTheFileAndIsNeverTold) {
  Write("net.conf", "mqtt-user = panel\nmqtt-password = s3cr3t-word\n");
  std::filesystem::permissions(File("net.conf"), std::filesystem::perms(0644));
  auto d = StartMqtt({"--config", File("net.conf").string()});
  ASSERT_TRUE(d->Says(".*MQTT: connected to .*")) << d->Err();
  EXPECT_TRUE(d->Says(".*net.conf holds the MQTT password and every user may read it.*"));
  d->Finish(SIGTERM);
  EXPECT_EQ(d->Err().find("s3cr3t"), std::string::npos) << d->Err();
}

// Under systemd the password comes as the credential mqtt-password (LoadCredential=), out of the
// settings file.
TEST_F(DaemonTest, TheMqttPasswordComesFromASystemdCredential) {
  const std::string passwords = File("passwords").string();
  ASSERT_EQ(TChildProcess(MOSQUITTO_PASSWD_PATH, {"-c", "-b", passwords, "panel", "s3cr3t-word"})
                .Finish()
                .Exit,
            0);
  TBroker broker(Cfg.Dir(), "password_file " + passwords + "\nallow_anonymous false\n");
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.Port());
  Write("net.conf", "mqtt-user = panel\n");
  std::filesystem::create_directories(File("credentials"));
  Write("credentials/mqtt-password", "s3cr3t-word\n");
  const std::vector<std::string> args{
      "--period", "30",   "--relay", "4",        "--mqtt",
      url,        "--id", "t1",      "--config", File("net.conf").string()};
  auto d = Start(args, {"CREDENTIALS_DIRECTORY=" + File("credentials").string()});
  EXPECT_TRUE(d->Says(".*MQTT: connected to .*")) << d->Err();
  d->Finish(SIGTERM);
  EXPECT_EQ(d->Err().find("s3cr3t"), std::string::npos) << d->Err();
  EXPECT_EQ(d->Err().find("every user may read it"), std::string::npos) << d->Err();

  auto without = Start(args);
  EXPECT_TRUE(without->Says(".*MQTT: the broker refused the connection.*")) << without->Err();
}

// A certificate authority of the test's own, and what it signs.
class TCertificates {
 public:
  explicit TCertificates(const std::filesystem::path& dir) : FDir(dir) {}
  // A self-signed authority; its certificate is <name>.pem.
  void Authority(const std::string& name) {
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path(name + ".key"),
             "-out", Path(name + ".pem"), "-days", "2", "-subj", "/CN=" + name});
  }
  // A certificate for the broker at 127.0.0.1, signed by the authority.
  void Server(const std::string& authority) {
    std::ofstream(FDir / "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
    Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("server.key"), "-out",
             Path("server.csr"), "-subj", "/CN=127.0.0.1"});
    Openssl({"x509", "-req", "-in", Path("server.csr"), "-CA", Path(authority + ".pem"), "-CAkey",
             Path(authority + ".key"), "-CAcreateserial", "-out", Path("server.pem"), "-days", "2",
             "-extfile", Path("san.cnf")});
  }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }

 private:
  void Openssl(const std::vector<std::string>& args) {
    const TRun r = TChildProcess(OPENSSL_PATH, args).Finish();
    ASSERT_EQ(r.Exit, 0) << r.Err;
  }
  std::filesystem::path FDir;
};

// mqtts://: dovrixd trusts the broker its --mqtt-ca vouches for, and no other.
TEST_F(DaemonTest, TlsBrokerIsCheckedAgainstTheGivenAuthority) {
  TCertificates certs(Cfg.Dir());
  certs.Authority("test-ca");
  certs.Authority("other-ca");
  certs.Server("test-ca");
  TBroker broker(Cfg.Dir(), "cafile " + certs.Path("test-ca.pem") + "\ncertfile " +
                                certs.Path("server.pem") + "\nkeyfile " + certs.Path("server.key") +
                                "\n");
  TSubscriber sub(broker, {"--cafile", certs.Path("test-ca.pem")});
  auto d = Start({"--period", "30", "--relay", "4", "--mqtt", broker.Url(), "--mqtt-ca",
                  certs.Path("test-ca.pem"), "--id", "t1"});
  EXPECT_TRUE(sub.Sees(Base + "/availability online")) << d->Err();
  EXPECT_TRUE(sub.Sees(Base + "/relay/1 OFF"));
  d->Finish(SIGTERM);

  // A broker another authority vouches for is refused, said with the TLS library's reason, and
  // tried again: once the broker's certificate is one of that authority, it connects.
  auto stranger = Start({"--period", "30", "--relay", "4", "--mqtt", broker.Url(), "--mqtt-ca",
                         certs.Path("other-ca.pem"), "--id", "t2"});
  const std::string failed =
      ".*MQTT: the TLS connection to 127.0.0.1:[0-9]+ failed: .*certificate "
      "verify failed.*; trying again";
  ASSERT_TRUE(stranger->Says(failed)) << stranger->Err();
  ASSERT_TRUE(MoreRestarts(*stranger, 5));
  EXPECT_EQ(stranger->Err().find("MQTT: connected"), std::string::npos) << stranger->Err();
  EXPECT_EQ(sub.Out().find("dovrix/t2/"), std::string::npos) << sub.Out();
  broker.Stop();
  certs.Server("other-ca");
  broker.Start();
  EXPECT_TRUE(stranger->Says(".*MQTT: connected.*", 40s)) << stranger->Err();
  EXPECT_EQ(CountLines(stranger->Err(), failed), 1) << stranger->Err();
  EXPECT_EQ(stranger->Finish(SIGTERM).Exit, 0);

  // Without an authority of its own the system's store is asked, which knows neither.
  auto system = Start({"--period", "30", "--relay", "4", "--mqtt", broker.Url(), "--id", "t3"});
  EXPECT_TRUE(system->Says(failed)) << system->Err();
  EXPECT_EQ(system->Finish(SIGTERM).Exit, 0);
}

// A broker that refuses the password is told of once and tried again with back-off: the password
// set right at the broker is taken at the next attempt.
TEST_F(DaemonTest, ARefusedPasswordIsTriedAgainUntilTheBrokerTakesIt) {
  const std::string passwords = File("passwords").string();
  const auto setPassword = [&](const std::string& password) {
    ASSERT_EQ(TChildProcess(MOSQUITTO_PASSWD_PATH, {"-c", "-b", passwords, "panel", password})
                  .Finish()
                  .Exit,
              0);
  };
  setPassword("other-word");
  TBroker broker(Cfg.Dir(), "password_file " + passwords + "\nallow_anonymous false\n");
  Write("net.conf", "mqtt-user = panel\nmqtt-password = s3cr3t-word\n");
  std::filesystem::permissions(File("net.conf"), std::filesystem::perms(0600));
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.Port());
  auto d = Start({"--period", "30", "--relay", "4", "--mqtt", url, "--id", "t1", "--mqtt-client-id",
                  "dovrixd-t1", "--config", File("net.conf").string()});
  const std::string refused =
      ".*MQTT: the broker refused the connection: Not authorized; trying again";
  ASSERT_TRUE(d->Says(refused)) << d->Err();
  setPassword("s3cr3t-word");
  broker.Reload();
  const auto fixed = std::chrono::steady_clock::now();
  EXPECT_TRUE(d->Says(".*MQTT: connected to .*", 40s)) << d->Err();
  std::printf("reconnected %.1f s after the password was set right at the broker\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fixed).count());
  EXPECT_EQ(CountLines(d->Err(), refused), 1) << d->Err();
  // The broker names the client by the id given.
  TSubscriber sub(broker, {"-u", "panel", "-P", "s3cr3t-word"});
  EXPECT_TRUE(sub.Sees(Base + "/relay/1 OFF")) << d->Err();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

// Credentials in plain text to a broker on another host are warned of once.
TEST_F(DaemonTest, CredentialsInPlainTextToAnotherHostAreWarnedOf) {
  Write("net.conf", "mqtt-user = panel\nmqtt-password = s3cr3t-word\n");
  std::filesystem::permissions(File("net.conf"), std::filesystem::perms(0600));
  auto d = Start({"--period", "30", "--relay", "4", "--mqtt", "mqtt://192.0.2.1:1", "--id", "t1",
                  "--config", File("net.conf").string()});
  ASSERT_TRUE(d->Says(".*the user and password go to 192.0.2.1 in plain text.*")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 3));
  EXPECT_EQ(CountLines(d->Err(), ".*in plain text.*"), 1) << d->Err();
  EXPECT_EQ(d->Finish(SIGTERM).Exit, 0);
}

TEST_F(DaemonTest, SharedLineCarriesDovrixctlWhileTheKeepAliveRuns) {
  auto d = Start({"--period", "10", "--relay", "4", "--share", "2"});
  ASSERT_TRUE(d->Says(".*COM2 .* shares the board.*")) << d->Err();
  ASSERT_TRUE(MoreRestarts(*d, 2));
  struct stat line {};
  ASSERT_EQ(::stat((Cfg.Ports() / "COM2").c_str(), &line), 0);
  EXPECT_EQ(line.st_mode & 0777, 0660u) << "the shared line is for its owner and group only";
  for (int i = 0; i < 5; ++i) {
    const TRun info =
        TChildProcess(DOVRIXCTL_PATH, {"--config-dir", Cfg.Dir().string(), "--port", "2", "info"})
            .Finish();
    ASSERT_EQ(info.Exit, 0) << info.Err;
    EXPECT_NE(info.Out.find("Watchdog:     armed, period 10 s"), std::string::npos) << info.Out;
  }
  const TRun on = TChildProcess(DOVRIXCTL_PATH, {"--config-dir", Cfg.Dir().string(), "--port", "2",
                                                 "relay", "3", "on"})
                      .Finish();
  EXPECT_EQ(on.Exit, 0) << on.Err;
  ASSERT_FALSE(Sent(cmdSetRelays).empty());
  EXPECT_EQ(Sent(cmdSetRelays).back(), (std::vector<uint8_t>{0, 0, 1, 0}));
  EXPECT_LT(LongestRestartGap(Sim->RequestsOf(cmdResetWDT)), 1000ms);

  d->Finish(SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(Cfg.Ports() / "COM2")) << "the shared entry stays behind";
}

}  // namespace
}  // namespace dovrixd_test
