// dovrixd's HTTP server against the simulated board, through a plain HTTP client of the test's
// own over a socket: the API and its errors, the token, the event stream, the metrics checked by
// Prometheus's promtool, the bounds (oversized requests, many idle connections, a silent client),
// and a flood of requests that never widens the gaps between the watchdog's restarts, on a good
// line or a faulty one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <iostream>

#include "DaemonFixture.h"
#include "LoopbackPort.h"

namespace dovrixd_test {
namespace {

// SetUp writes this into http.conf and Ask sends it unless told otherwise; the log is later
// searched for the same string.
const std::string Token = "0123456789abcdef0123456789abcdef";

struct TReply {
  int Status = 0;  // 0: no answer
  std::string Head, Body;
};

// Reads until the server closes or `enough` says the text so far will do, within bound.
std::string ReadFrom(int s, std::chrono::milliseconds bound,
                     const std::function<bool(const std::string&)>& enough = nullptr) {
  // The time limit and `enough` are checked before each wait, so a call can overrun its bound by
  // about one poll of 100 ms. The caller gets whatever came in and cannot tell a timeout from a
  // closed connection.
  std::string in;
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end && !(enough && enough(in))) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(s, buf, sizeof buf);
    // Zero is the server closing and a negative value an error: both end the reading and keep the
    // text so far.
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return in;
}

// Only an answer with a complete head counts; anything else keeps Status 0. The body is taken as
// it came and not checked against a Content-Length.
TReply Parse(const std::string& in) {
  TReply r;
  const size_t end = in.find("\r\n\r\n");
  if (in.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return r;
  // The status starts after "HTTP/1.", one digit and a space, at offset 9: "HTTP/1.1 200 OK" gives
  // 200.
  r.Status = std::atoi(in.c_str() + 9);
  r.Head = in.substr(0, end);
  r.Body = in.substr(end + 4);
  return r;
}

// One request on a connection of its own (Connection: close); token empty: none sent.
TReply Ask(int port, const std::string& method, const std::string& path,
           const std::string& body = "", const std::string& token = Token,
           const std::string& moreHeaders = "") {
  const int s = ConnectLoopback(port);
  if (s < 0) return {};
  // With Connection: close the server's closing ends ReadFrom; on a connection kept open each
  // request would wait out its 10 s.
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  req += moreHeaders;
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // The result is ignored because the server may refuse and close before it has read the whole
  // request, and the reply is what counts. MSG_NOSIGNAL keeps such a close from ending the test
  // with SIGPIPE.
  [[maybe_unused]] auto n = ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
  const std::string in = ReadFrom(s, 10s);
  ::close(s);
  return Parse(in);
}

// Six clients asking the server as fast as it answers (metrics, a relay toggle, the state), until
// the flood ends.
class TFlood {
 public:
  explicit TFlood(int port) {
    for (int n = 0; n < 6; ++n)
      FClients.emplace_back([this, port, n] {
        // The remainder of n by 3 picks the request: clients 0 and 3 read the metrics, 1 and 4
        // toggle relay 3, 2 and 5 read the state. FStop is looked at only between requests, so End
        // may wait for one Ask to finish.
        while (!FStop) {
          const TReply r = n % 3 == 0   ? Ask(port, "GET", "/metrics")
                           : n % 3 == 1 ? Ask(port, "POST", "/api/relay/3", "toggle")
                                        : Ask(port, "GET", "/api/state");
          // A request without an answer has Status 0 and enters neither count; an error reply
          // counts as replied but not as answered.
          FReplied += r.Status != 0;
          FAnswered += r.Status == 200;
        }
      });
  }
  ~TFlood() { End(); }
  // Tests call this before they judge the results, and the destructor calls it again; joinable()
  // makes the second call do nothing.
  void End() {
    FStop = true;
    for (auto& t : FClients)
      if (t.joinable()) t.join();
  }
  int Answered() const { return FAnswered; }  // with 200
  int Replied() const { return FReplied; }    // with any status

 private:
  std::atomic<bool> FStop = false;
  std::atomic<int> FAnswered = 0, FReplied = 0;
  std::vector<std::thread> FClients;
};

class HttpTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    Port = FreeLoopbackPort();
    Write("http.conf", "http-token = " + Token + "\n");
  }
  std::unique_ptr<TDaemonProcess> StartServing(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {
        "--period",          "30", "--relay", "2", "--config", File("http.conf").string(), "--http",
        std::to_string(Port)};
    args.insert(args.end(), more.begin(), more.end());
    auto d = Start(args);
    // The server may answer before the board has been read, so the wait is for the link to be
    // online, not for any reply. It is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(WaitUntil([&] {
      return Ask(Port, "GET", "/api/state").Body.find("\"link\": \"online\"") != std::string::npos;
    })) << d->Err();
    return d;
  }
  int Port = 0;
};

TEST_F(HttpTest, TheApiSwitchesTheBoardAndSaysWhatWentWrong) {
  // Replaces the file from SetUp, so it must come before StartServing and repeat the token. The
  // quotes in the pump's name check the JSON escaping, and relays without a name must show as
  // null.
  Write("http.conf",
        "http-token = " + Token + "\nrelay-2-name = Pump \"A\"\ninput-8-name = Door\n");
  auto d = StartServing();
  // Sent without a token: reading the state needs none.
  const TReply state = Ask(Port, "GET", "/api/state", "", "");
  EXPECT_EQ(state.Status, 200);
  EXPECT_NE(state.Body.find("\"name\": \"Dovrix-SIM\""), std::string::npos) << state.Body;
  EXPECT_NE(state.Body.find(R"("relay_names": [null, "Pump \"A\"", null, null])"),
            std::string::npos)
      << state.Body;
  EXPECT_NE(state.Body.find(R"("input_names": [null, null, null, null, null, null, null, "Door"])"),
            std::string::npos)
      << state.Body;
  EXPECT_NE(state.Body.find("\"watchdog_relay\": 2"), std::string::npos) << state.Body;

  // Changes need the token; a wrong one waits before its 401.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(Port, "POST", "/api/relay/1", "on", "wrong-token-wrong-token").Status, 401);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);
  EXPECT_EQ(Ask(Port, "POST", "/api/relay/1", "on", "").Status, 401);
  // Neither refused request may have reached the board.
  EXPECT_FALSE(Sim->Relays()[0]);

  struct TCase {
    std::string Path, Body;
    int Status;
    std::string Says;
  };
  // The cases run in this order on one board and build on each other. Relay 1 is switched on and
  // relay 3 toggled on, the refused ones change nothing, so the pulse of relay 4 must show [true,
  // false, true, true], with the watchdog's relay 2 off. " TOGGLE\n" shows that case and
  // surrounding white space do not matter.
  const std::vector<TCase> cases = {
      {"/api/relay/1", "on", 200, "\"on\": true"},
      {"/api/relay/3", " TOGGLE\n", 200, "\"changed\": [3]"},
      {"/api/relay/2", "off", 409, "driven by the armed watchdog"},
      {"/api/relay/2", "pulse 100", 409, "driven by the armed watchdog"},
      {"/api/relay/9", "on", 404, "there is no relay 9"},
      {"/api/relay/1", "maybe", 400, "on, off, toggle or pulse"},
      {"/api/relay/1", "pulse 0", 400, "1 to 600000"},
      {"/api/relay/x", "on", 404, "no such relay"},
      {"/api/watchdog", "", 404, "no such command"},
      {"/api/relay/4", "pulse 50", 200, "\"during\": [true, false, true, true]"},
      {"/api/clock/sync", "", 200, "\"clock\": "},
  };
  for (const TCase& c : cases) {
    const TReply r = Ask(Port, "POST", c.Path, c.Body);
    EXPECT_EQ(r.Status, c.Status) << c.Path << " " << c.Body << ": " << r.Body;
    EXPECT_NE(r.Body.find(c.Says), std::string::npos) << c.Path << " " << c.Body << ": " << r.Body;
  }
  // Relays() counts from 0, so these are relays 1, 3 and 4.
  EXPECT_TRUE(Sim->Relays()[0]);
  EXPECT_TRUE(Sim->Relays()[2]);
  EXPECT_FALSE(Sim->Relays()[3]) << "the pulse did not set its relay back";
  const TReply off = Ask(Port, "POST", "/api/relays/off");
  EXPECT_EQ(off.Status, 200) << off.Body;
  // Switching everything off passes over the relay the watchdog drives, and the reply says so.
  EXPECT_NE(off.Body.find("\"left_alone\": 2"), std::string::npos) << off.Body;
  EXPECT_FALSE(Sim->Relays()[0]);
  EXPECT_TRUE(Sim->WDT().Armed) << "a command reached the watchdog";
  EXPECT_EQ(Ask(Port, "DELETE", "/api/state").Status, 405);
  EXPECT_EQ(Ask(Port, "GET", "/nothing").Status, 404);

  const TReply page = Ask(Port, "GET", "/", "", "");
  EXPECT_EQ(page.Status, 200);
  EXPECT_NE(page.Body.find("/api/events"), std::string::npos);
  EXPECT_EQ(page.Body.find("http://"), std::string::npos)
      << "the page loads something from elsewhere";

  const std::string log = d->Err();
  EXPECT_EQ(log.find(Token), std::string::npos) << "the token is in the log";
  // The hyphen matters: the log's own words "a wrong token" have a space there, so only the token
  // as it was sent can match.
  EXPECT_EQ(log.find("wrong-token"), std::string::npos) << "a token given is in the log";
  EXPECT_NE(log.find("HTTP: a wrong token from 127.0.0.1"), std::string::npos) << log;
}

TEST_F(HttpTest, TheEventStreamTellsAChangeAtTheBoard) {
  auto d = StartServing();
  const int s = ConnectLoopback(Port);
  ASSERT_GE(s, 0);
  const std::string req = "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Waits for a whole event, up to the blank line that ends it, so that the checks below don't
  // look at half of one.
  const std::string first = ReadFrom(s, 5s, [](const std::string& in) {
    return in.find("event: state\ndata: ") != std::string::npos && in.find("}\n\n") != in.npos;
  });
  EXPECT_NE(first.find("text/event-stream"), std::string::npos) << first;
  EXPECT_NE(first.find("\"inputs\": [false, false, false"), std::string::npos) << first;
  // Only the third input changes. What is left over from earlier events still shows it as false
  // and cannot satisfy the next wait.
  Sim->SetInputs({false, false, true, false, false, false, false, false, false, false});
  const std::string next = ReadFrom(s, 5s, [](const std::string& in) {
    return in.find("\"inputs\": [false, false, true") != std::string::npos;
  });
  EXPECT_NE(next.find("\"inputs\": [false, false, true"), std::string::npos) << next;

  // Restarts alone are no change to tell: an event a second for the clock, not one a restart.
  ReadFrom(s, 100ms);
  const int from = Sim->WDT().Restarts;
  std::string quiet;
  // Twelve restarts at one every 300 ms take about 3.6 s. An event a second makes about four in
  // that time, an event a restart at least twelve, and the limit of 8 lies between the two.
  ASSERT_TRUE(WaitUntil([&] {
    quiet += ReadFrom(s, 50ms);
    return Sim->WDT().Restarts >= from + 12;
  }));
  size_t events = 0;
  for (size_t at = 0; (at = quiet.find("event: state\n", at)) != std::string::npos; ++at) ++events;
  EXPECT_LT(events, 8u) << quiet;
  ::close(s);
}

TEST_F(HttpTest, MetricsPassPromtool) {
  auto d = StartServing();
  // One refused request, so that the counter of failed authorisations must read exactly 1 and
  // relay 1 must still be off.
  Ask(Port, "POST", "/api/relay/1", "on", "bad-token-bad-token");
  const TReply m = Ask(Port, "GET", "/metrics", "", "");
  ASSERT_EQ(m.Status, 200);
  EXPECT_NE(m.Head.find("text/plain; version=0.0.4"), std::string::npos);
  // The temperature is matched without its value, only by name and label.
  for (const char* line :
       {"dovrix_relay_on{relay=\"1\"} 0", "dovrix_watchdog_armed 1",
        "dovrix_watchdog_period_seconds 30", "dovrix_link_up 1",
        "dovrixd_http_auth_failures_total 1", "dovrix_temperature_celsius{sensor=\"1\"}"})
    EXPECT_NE(m.Body.find(line), std::string::npos) << line << "\n" << m.Body;
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the shell reads it.
  std::ofstream(File("metrics.txt")) << m.Body;
  const TRun check =
      TChildProcess("/bin/sh", {"-c", std::string(PROMTOOL_PATH) + " check metrics < " +
                                          File("metrics.txt").string()})
          .Finish();
  EXPECT_EQ(check.Exit, 0) << check.Out << check.Err;
  EXPECT_EQ(check.Err.find("problem"), std::string::npos) << check.Err;
}

TEST_F(HttpTest, BoundsRefuseOversizedRequestsAndIdleClients) {
  auto d = StartServing();
  EXPECT_EQ(
      Ask(Port, "GET", "/api/state", "", "", "X-Big: " + std::string(9000, 'a') + "\r\n").Status,
      431);
  EXPECT_EQ(Ask(Port, "POST", "/api/relay/1", std::string(9000, 'a')).Status, 413);

  // 200 connections that say nothing: those over the cap are closed at once, the rest once idle.
  std::vector<int> idle;
  for (int n = 0; n < 200; ++n)
    if (const int s = ConnectLoopback(Port); s >= 0) idle.push_back(s);
  // The restarts have to go on while the idle connections are still held.
  ASSERT_TRUE(MoreRestarts(*d, 5));
  const auto closed = [&] {
    for (int s : idle) {
      char c;
      // Only 0 means that the server has closed. An open, silent connection gives -1, and a byte
      // still waiting is taken out and counts as open, so a later round gets past it.
      if (::recv(s, &c, 1, MSG_DONTWAIT) != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitUntil(closed, 30s)) << "idle connections are kept open";
  for (int s : idle) ::close(s);
  // Once the idle connections are gone, a new client is served again.
  EXPECT_EQ(Ask(Port, "GET", "/api/state").Status, 200);
  EXPECT_LT(LongestRestartGap(Sim->RequestsOf(cmdResetWDT)), 1000ms);
  EXPECT_NE(d->Err().find("HTTP: refused a connection"), std::string::npos) << d->Err();
}

TEST_F(HttpTest, AFloodOfRequestsNeverDelaysARestart) {
  auto d = StartServing();
  TFlood flood(Port);
  ASSERT_TRUE(MoreRestarts(*d, 20));
  // Without a minimum of answered requests, the gap below could pass on a server that was hardly
  // loaded.
  ASSERT_TRUE(WaitUntil([&] { return flood.Answered() >= 100; }, 30s));
  flood.End();
  EXPECT_LT(LongestRestartGap(Sim->RequestsOf(cmdResetWDT)), 1000ms);
}

// The same flood, with event-stream clients listening, while the line goes through the board's
// faults one after another: each phase's restart gaps stay those of a keeper nobody asks anything.
TEST_F(HttpTest, AFloodDuringLineFaultsNeverWidensARestartGap) {
  auto d = StartServing();
  TFlood flood(Port);
  std::atomic<bool> stop = false;
  std::vector<std::thread> listeners;
  std::vector<int> streams;
  for (int n = 0; n < 2; ++n) {
    const int s = ConnectLoopback(Port);
    ASSERT_GE(s, 0);
    const std::string req = "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    streams.push_back(s);
  }
  // The thread starts after `streams` is filled, and nothing changes the list while it runs, so no
  // lock is needed. It throws the events away; they are read only to keep the streams drained.
  listeners.emplace_back([&] {
    while (!stop)
      for (int s : streams) ReadFrom(s, 50ms);
  });

  const struct {
    const char* Name;
    std::function<void(TSimBoard&)> Break;
  } phases[] = {
      {"no fault", [](TSimBoard&) {}},
      {"drip", [](TSimBoard& b) { b.SetFault(TSimFault::Drip); }},
      {"bad hex", [](TSimBoard& b) { b.SetFault(TSimFault::BadHex); }},
      {"silence", [](TSimBoard& b) { b.SetFault(TSimFault::Silence); }},
      {"wrong marker", [](TSimBoard& b) { b.SetFault(TSimFault::WrongMarker); }},
      {"restarts unconfirmed", [](TSimBoard& b) { b.SetGarble({cmdResetWDT}, TSimGarble::Lost); }},
      {"late answers", [](TSimBoard& b) { b.SetLate(5, 200ms); }},
  };
  for (const auto& p : phases) {
    SCOPED_TRACE(p.Name);
    // Cleared before the fault is set, so that the longest gap read below belongs to this phase
    // alone.
    Sim->ResetGapRecord();
    p.Break(*Sim);
    const int before = flood.Replied();
    ASSERT_TRUE(MoreRestarts(*d, 8)) << d->Err();
    // Replied and not Answered: while the line is faulty an error status is an answer too, and
    // only silence from the server fails here.
    EXPECT_TRUE(WaitUntil([&] { return flood.Replied() > before + 10; }))
        << "the server stopped answering";
    // All three kinds of fault are cleared whichever the phase had set, so none carries over into
    // the next.
    Sim->SetFault(TSimFault::None);
    Sim->SetGarble({}, TSimGarble::None);
    Sim->SetLate(0, 0ms);
    const auto gap = Sim->WDT().LongestGap;
    EXPECT_LT(gap, 1000ms);
    std::cout << "flood, " << p.Name << ": longest restart gap " << gap.count() << " ms\n";
  }

  // Unplugged and back: the keeper finds the board again and goes on restarting it.
  Sim->ResetGapRecord();
  Sim->Unplug();
  // The board comes back only after the keeper has noticed the loss; otherwise the reopening might
  // not be exercised at all.
  ASSERT_TRUE(d->Says(".*line gone.*")) << d->Err();
  Sim->Replug();
  Relink();
  ASSERT_TRUE(MoreRestarts(*d, 8)) << d->Err();
  flood.End();
  // The listener must have ended before the sockets are closed, or it would go on reading from
  // closed descriptors.
  stop = true;
  for (auto& t : listeners) t.join();
  for (int s : streams) ::close(s);
  EXPECT_LT(Sim->WDT().LongestGap, 1000ms);
  // Unlike the gap, this covers the whole test: the board's watchdog may not have acted in any
  // phase.
  EXPECT_EQ(Sim->WDT().Fired, 0);
  EXPECT_TRUE(d->Running());
}

TEST_F(HttpTest, ANetworkAddressNeedsAToken) {
  // A settings file of its own, because the http.conf from SetUp already holds a token.
  Write("empty.conf", "");
  const TRun r = Run({"--period", "30", "--relay", "2", "--config", File("empty.conf").string(),
                      "--http", "0.0.0.0:" + std::to_string(Port)});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("needs a token"), std::string::npos) << r.Err;
  // A token on the command line is refused even where it is valid, and the error must not repeat
  // it.
  const TRun line =
      Run({"--period", "30", "--relay", "2", "--http", "8080", "--http-token", Token});
  EXPECT_EQ(line.Exit, 2);
  EXPECT_NE(line.Err.find("config file only"), std::string::npos) << line.Err;
  EXPECT_EQ(line.Err.find(Token), std::string::npos);
}

}  // namespace
}  // namespace dovrixd_test
