// dovrixd's MQTT bridge over libmosquitto's own network thread.
#include "MqttBridge.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cmath>

#include "Description.h"
#include "OutsideText.h"

using namespace std::chrono_literals;

namespace {

// What a connection publishes goes at QoS 0. libmosquitto keeps a QoS 1 message until the broker
// acknowledges it, across a lost connection, and sends it again once the next one is up (after
// on_connect, alongside the present state the bridge publishes anew there): a change sent as the
// connection was lost, and undone at the board since, would reach subscribers as news, or after
// the present state and so be left retained in its place. At QoS 0 what was sent on a lost
// connection is lost with it; each connection publishes everything anew anyway.
constexpr int StateQos = 0;
// The last word (the "offline" of a stop, whose acknowledgement is awaited, and the last will) and
// the commands' subscriptions.
constexpr int Qos = 1;
constexpr int KeepAliveSeconds = 30;
// Commands waiting behind the one that runs; more are refused.
constexpr size_t MaxQueuedCommands = 32;
// Polls kept for publishing while the bridge's thread is behind: a few seconds' worth.
constexpr size_t MaxQueuedPolls = 16;
// <base>/link goes offline when no poll has been answered for this long (polls come five times a
// second), or at once when the session tells the line is gone; the bridge's thread looks this
// often.
constexpr auto LinkSilence = 1500ms;
constexpr auto LinkLook = 250ms;
// Steady state volume: the watchdog's count goes out at most this often (a change of anything else
// in it at once); the clock at most once a minute unless it jumps by more than 2 s.
constexpr auto WatchdogCountEvery = 10s;
constexpr auto ClockEvery = 60s;
constexpr double ClockJumpSeconds = 2;

// The watchdog's JSON without its count: what makes a change worth telling at once.
std::string WithoutCount(std::string json) {
  const std::string key = "\"count\": ";
  if (const size_t at = json.find(key); at != std::string::npos)
    json.erase(at, json.find_first_not_of("-0123456789", at + key.size()) - at);
  return json;
}

// libmosquitto is set up once per process and left set up.
void InitLibrary() {
  static const int once = mosquitto_lib_init();
  (void)once;
}

// Whether two descriptions need different discovery entries.
bool SameEntities(const TBoardInfo& a, const TBoardInfo& b) {
  return a.RelaysCount == b.RelaysCount && a.InputsCount == b.InputsCount &&
         a.Temps.size() == b.Temps.size() && a.Info == b.Info;
}

}  // namespace

TMqttBridge::TMqttBridge(const TMqttSettings& settings, std::string portName, TJournal& log,
                         std::function<TKeeperView()> keeper)
    : FSettings(settings),
      FPortName(std::move(portName)),
      FLog(log),
      FKeeper(std::move(keeper)),
      FSelf(ThisInstance()) {
  InitLibrary();
  FMosq = mosquitto_new(nullptr, true, this);
  if (!FMosq) {
    FSetupError = "cannot make an MQTT client";
    return;
  }
  // MQTT 5, so that the broker can be told never to send a retained command; a broker that speaks
  // 3.1.1 only is met with 3.1.1, and its retained commands are refused as they come.
  mosquitto_int_option(FMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_callback_set(FMosq, OnConnect);
  mosquitto_disconnect_callback_set(FMosq, OnDisconnect);
  mosquitto_message_callback_set(FMosq, OnMessage);
  mosquitto_publish_callback_set(FMosq, OnPublish);
  mosquitto_reconnect_delay_set(FMosq, 1, 30, true);
  if (!FSettings.User.empty() &&
      mosquitto_username_pw_set(
          FMosq, FSettings.User.c_str(),
          FSettings.Password.empty() ? nullptr : FSettings.Password.c_str()) != MOSQ_ERR_SUCCESS)
    FSetupError = "cannot set the MQTT user";
  if (FSettings.Tls) {
    const int rc =
        mosquitto_tls_set(FMosq, FSettings.Ca.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
      FSetupError = "cannot use " + FSettings.Ca.string() + " for TLS: " + mosquitto_strerror(rc);
  }
}

TMqttBridge::~TMqttBridge() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  if (FCommandThread.joinable()) FCommandThread.join();
  if (!FMosq) return;
  if (FStarted) {
    // A stop says so itself; the last will is for a dovrixd that is gone without a word.
    std::unique_lock lock(FMutex);
    if (FConnected) {
      int mid = -1;
      lock.unlock();
      const bool sent = mosquitto_publish(FMosq, &mid, (FBase + "/availability").c_str(), 7,
                                          "offline", Qos, true) == MOSQ_ERR_SUCCESS;
      lock.lock();
      FLastPublished = mid;
      if (sent)
        FWake.wait_for(lock, 1s, [this] { return FAcked == FLastPublished || !FConnected; });
    }
    const bool connected = FConnected;
    lock.unlock();
    mosquitto_disconnect(FMosq);
    // Not connected, the network thread may be waiting out its back-off: it is ended instead.
    mosquitto_loop_stop(FMosq, !connected);
  }
  mosquitto_destroy(FMosq);
}

bool TMqttBridge::Usable(std::string& why) const {
  why = FSetupError;
  return FSetupError.empty();
}

void TMqttBridge::Attach(TBoardSession* session) {
  FSession = session;
  FThread = std::thread([this] { Run(); });
  FCommandThread = std::thread([this] { RunCommands(); });
}

void TMqttBridge::Polled(const TPollSnapshot& poll) {
  if (!poll.Answered) return;
  {
    std::lock_guard lock(FMutex);
    FAnswered = std::chrono::steady_clock::now();
    FLineGone = false;
    FPoll = poll;
    FPollsNew.push_back(poll);
    if (FPollsNew.size() > MaxQueuedPolls) FPollsNew.pop_front();
  }
  FWake.notify_all();
}

void TMqttBridge::Noted(const TSessionNote& note) {
  if (note.Event != TSessionEvent::LineGone) return;
  {
    std::lock_guard lock(FMutex);
    FLineGone = true;
  }
  FWake.notify_all();
}

void TMqttBridge::Final(const std::vector<uint8_t>& description) {
  {
    std::lock_guard lock(FMutex);
    if (!FPoll) return;
    DecodeDescription(description, FPoll->Info);
    FPollsNew.push_back(*FPoll);
  }
  FWake.notify_all();
}

void TMqttBridge::Connect(const TBoardInfo& info) {
  FId = FSettings.Id.empty() ? DefaultBoardId(info.Info, FSelf.Host, FPortName) : FSettings.Id;
  FBase = FSettings.Base.empty() ? "dovrix/" + FId : FSettings.Base;
  const std::string will = FBase + "/availability";
  mosquitto_will_set(FMosq, will.c_str(), 7, "offline", Qos, true);
  FLog.Write(TLevel::Notice, "MQTT: " + FSettings.Url + ", topics " + FBase + "/…");
  const int rc =
      mosquitto_connect_async(FMosq, FSettings.Host.c_str(), FSettings.Port, KeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    FLog.Write(TLevel::Warning, std::string("MQTT: cannot reach the broker yet (") +
                                    mosquitto_strerror(rc) + "); trying again");
    std::lock_guard lock(FMutex);
    FLostLogged = true;  // told once until a connection comes
  }
  FStarted = true;
  mosquitto_loop_start(FMosq);
  // A first connection that failed at once is tried again by the network thread.
  if (rc != MOSQ_ERR_SUCCESS) mosquitto_reconnect_async(FMosq);
}

// Only while connected, and never kept for a later connection (StateQos): a broker that is away
// hears the present state on its return, not what changed meanwhile or was on the way.
bool TMqttBridge::Publish(const std::string& topic, const std::string& payload, bool retain) {
  {
    std::lock_guard lock(FMutex);
    if (!FConnected) return false;
  }
  return mosquitto_publish(FMosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), StateQos, retain) == MOSQ_ERR_SUCCESS;
}

std::vector<TMqttMessage> TMqttBridge::Due(std::vector<TMqttMessage> messages, double clock) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<TMqttMessage> due;
  for (auto& message : messages) {
    const auto last = FPublished.find(message.first);
    const bool changed = last == FPublished.end() || last->second != message.second;
    if (changed && message.first == FBase + "/watchdog") {
      const std::string key = WithoutCount(message.second);
      if (key == FWatchdogKey && now - FWatchdogAt < WatchdogCountEvery) continue;
      FWatchdogKey = key;
      FWatchdogAt = now;
    } else if (changed && message.first == FBase + "/clock") {
      if (FClockAt) {
        const double expected =
            FClock + std::chrono::duration<double, std::ratio<86400>>(now - *FClockAt).count();
        const bool jumped = std::abs(clock - expected) * 86400 > ClockJumpSeconds;
        if (!jumped && now - *FClockAt < ClockEvery) continue;
      }
      FClock = clock;
      FClockAt = now;
    }
    due.push_back(std::move(message));
  }
  return due;
}

// Publishes the messages whose payload differs from the one last published on their topic.
void TMqttBridge::PublishChanged(const std::vector<TMqttMessage>& messages, bool retain) {
  for (const auto& [topic, payload] : messages) {
    auto it = FPublished.find(topic);
    if (it != FPublished.end() && it->second == payload) continue;
    if (Publish(topic, payload, retain)) FPublished[topic] = payload;
  }
}

std::string TMqttBridge::Relative(const std::string& topic) const {
  const std::string prefix = FBase + "/";
  return topic.rfind(prefix, 0) == 0 ? topic.substr(prefix.size()) : topic;
}

void TMqttBridge::Error(const std::string& text) {
  FLog.Write(TLevel::Warning, "MQTT command: " + text);
  if (FStarted) Publish(FBase + "/error", text, false);
}

void TMqttBridge::RunCommand(const TQueued& queued) {
  const TMqttCommand& c = queued.Command;
  const uint8_t kept = FKeeper().WatchdogRelay;
  if (c.Kind != TMqttCommand::SyncClock && kept != 0 && c.Relay == kept)
    return Error(queued.Topic + ": relay " + std::to_string(kept) +
                 " is driven by the armed watchdog and is left alone");
  TBoardOps ops(*FSession);
  const auto failed = [&](const auto& r) {
    if (!r.Ok()) Error(queued.Topic + ": " + OpFailureText(r.Status, r.Info, r.Detail, c.Relay));
  };
  switch (c.Kind) {
    case TMqttCommand::Switch:
      return failed(ops.Switch(c.Relay, c.Action));
    case TMqttCommand::Pulse:
      // Held for its time or until the stop, then set back as it was.
      return failed(ops.Pulse(c.Relay, c.Hold, nullptr, [this](std::chrono::milliseconds hold) {
        std::unique_lock lock(FMutex);
        FWake.wait_for(lock, hold, [this] { return FStop || FClosed; });
      }));
    case TMqttCommand::SyncClock:
      return failed(ops.SyncClock());
  }
}

void TMqttBridge::CloseCommands() {
  {
    std::lock_guard lock(FMutex);
    FClosed = true;
    FCommands.clear();
  }
  FWake.notify_all();
}

void TMqttBridge::RunCommands() {
  std::unique_lock lock(FMutex);
  while (!FStop && !FClosed) {
    FWake.wait(lock, [this] { return FStop || FClosed || !FCommands.empty(); });
    if (FStop || FClosed) break;
    const TQueued command = std::move(FCommands.front());
    FCommands.pop_front();
    lock.unlock();
    RunCommand(command);
    lock.lock();
  }
}

void TMqttBridge::Run() {
  std::unique_lock lock(FMutex);
  const bool idKnown = !FSettings.Id.empty();
  for (;;) {
    FWake.wait_for(lock, LinkLook, [&] {
      return FStop || !FPollsNew.empty() || FFreshConnection || (!FStarted && idKnown);
    });
    // At the stop, what the board last said (the watchdog after its disarming) still goes out.
    if (FStop && (!FStarted || FPollsNew.empty())) break;
    if (!FStarted && (FPoll || idKnown)) {
      const TBoardInfo info = FPoll ? FPoll->Info : TBoardInfo();
      lock.unlock();
      Connect(info);
      lock.lock();
    }
    if (!FStarted) {
      FPollsNew.clear();
      continue;
    }
    const bool fresh = std::exchange(FFreshConnection, false);
    // Every poll in turn, so that a state the board held for one poll only (a watchdog that fell
    // back and was armed again at once) is published too; a connection starts from the newest.
    std::deque<TPollSnapshot> polls;
    polls.swap(FPollsNew);
    if (fresh && polls.empty() && FPoll) polls.push_back(*FPoll);
    const bool linkUp =
        FAnswered && !FLineGone && std::chrono::steady_clock::now() - *FAnswered < LinkSilence;
    lock.unlock();

    if (fresh) {
      FPublished.clear();
      FWatchdogKey.clear();
      FClockAt.reset();
      FDiscovered.reset();
      // Retained commands are never sent (MQTT 5), and one published retained meanwhile comes
      // with its flag, to be refused.
      for (const char* t : {"/relay/+/set", "/clock/set"}) {
        const std::string topic = FBase + t;
        if (FProtocolV5)
          mosquitto_subscribe_v5(FMosq, nullptr, topic.c_str(), Qos,
                                 MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                                 nullptr);
        else
          mosquitto_subscribe(FMosq, nullptr, topic.c_str(), Qos);
      }
      // Who published here before: the retained instance, then the retained availability, both
      // sent by the broker for these subscriptions before it takes this keeper's own (the
      // subscriptions go out first). Live messages there are not taken (no-local, or without
      // the retain flag under MQTT 3.1.1).
      for (const char* t : {"/instance", "/availability"}) {
        const std::string topic = FBase + t;
        if (FProtocolV5)
          mosquitto_subscribe_v5(FMosq, nullptr, topic.c_str(), Qos, MQTT_SUB_OPT_NO_LOCAL,
                                 nullptr);
        else
          mosquitto_subscribe(FMosq, nullptr, topic.c_str(), Qos);
      }
      Publish(FBase + "/availability", "online", true);
      Publish(FBase + "/instance", FSelf.Json(), true);
    }
    for (const TPollSnapshot& poll : polls) {
      if (!FDiscovered || !SameEntities(*FDiscovered, poll.Info)) {
        PublishChanged(
            DiscoveryMessages(FBase, FId, poll.Info, DOVRIXD_VERSION, FKeeper().WatchdogRelay),
            true);
        FDiscovered = poll.Info;
      }
      PublishChanged(Due(StateMessages(FBase, poll, FKeeper()), poll.Info.DateTime), true);
    }
    PublishChanged({{FBase + "/link", linkUp ? "online" : "offline"}}, true);
    lock.lock();
  }
}

void TMqttBridge::OnConnect(mosquitto*, void* self, int rc) {
  auto* b = static_cast<TMqttBridge*>(self);
  if (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION && b->FProtocolV5) {
    // The next attempt of the network thread speaks 3.1.1.
    b->FProtocolV5 = false;
    mosquitto_int_option(b->FMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    b->FLog.Write(TLevel::Notice,
                  "MQTT: the broker speaks MQTT 3.1.1 only; retained commands are refused as "
                  "they come");
    return;
  }
  if (rc != 0) {
    b->FLog.Write(TLevel::Warning, std::string("MQTT: the broker refused the connection: ") +
                                       (b->FProtocolV5 ? mosquitto_reason_string(rc)
                                                       : mosquitto_connack_string(rc)));
    return;
  }
  b->FLog.Write(TLevel::Notice, "MQTT: connected to " + b->FSettings.Host + ":" +
                                    std::to_string(b->FSettings.Port));
  {
    std::lock_guard lock(b->FMutex);
    b->FConnected = true;
    b->FFreshConnection = true;
    b->FLostLogged = false;
  }
  b->FSeenInstance.reset();
  b->FWake.notify_all();
}

void TMqttBridge::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* b = static_cast<TMqttBridge*>(self);
  bool log = false;
  {
    std::lock_guard lock(b->FMutex);
    b->FConnected = false;
    log = rc != 0 && !b->FLostLogged;
    b->FLostLogged = b->FLostLogged || rc != 0;
  }
  b->FWake.notify_all();
  if (log)
    b->FLog.Write(TLevel::Warning, std::string("MQTT: lost the broker (") + mosquitto_strerror(rc) +
                                       "); reconnecting");
}

void TMqttBridge::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* b = static_cast<TMqttBridge*>(self);
  const std::string payload(static_cast<const char*>(m->payload),
                            static_cast<size_t>(std::max(0, m->payloadlen)));
  const std::string topic = OutsideText(b->Relative(m->topic));
  if (m->topic == b->FBase + "/instance" || m->topic == b->FBase + "/availability") {
    if (m->retain) b->Retained(m->topic, payload);
    return;
  }
  if (m->retain) {
    // A command left retained on the broker would run again at every connection.
    if (b->FRetainedTold.insert(m->topic).second)
      b->Error(OutsideText(b->Relative(m->topic)) +
               ": a retained command is not carried out (it would run again at every "
               "connection); publish it without the retain flag, and clear the retained one");
    return;
  }
  std::string why;
  const auto command = MqttCommand(b->FBase, m->topic, payload, why);
  if (!command) {
    b->Error(why);
    return;
  }
  {
    std::unique_lock lock(b->FMutex);
    if (b->FClosed) return;
    if (b->FCommands.size() >= MaxQueuedCommands) {
      lock.unlock();
      b->Error(topic + ": refused, " + std::to_string(MaxQueuedCommands) +
               " commands are waiting already");
      return;
    }
    b->FCommands.push_back({*command, topic});
  }
  b->FWake.notify_all();
}

void TMqttBridge::Retained(const std::string& topic, const std::string& payload) {
  if (topic == FBase + "/instance") {
    FSeenInstance = TInstance::Parse(payload);
    if (!FSeenInstance) FSeenInstance = TInstance{"", 0};  // said something, not who
    return;
  }
  if (payload != "online") return;
  const std::optional<TInstance> seen =
      FSeenInstance && !FSeenInstance->Host.empty() ? FSeenInstance : std::nullopt;
  switch (JudgeRetainedOnline(seen, FSelf, DovrixdRunning)) {
    case TRetainedOnline::Ours:
      break;
    case TRetainedOnline::Earlier:
      FLog.Write(TLevel::Notice, "MQTT: " + FBase + "/availability was left online by dovrixd " +
                                     std::to_string(seen->Pid) +
                                     " of this host, which runs no more; taking its place");
      break;
    case TRetainedOnline::Another:
      FLog.Write(TLevel::Warning,
                 "MQTT: another dovrixd may be publishing on " + FBase + ": " +
                     (seen ? "dovrixd " + std::to_string(seen->Pid) + " on " +
                                 OutsideText(seen->Host, 64) + " left it online"
                           : std::string("it was left online by a publisher that did not say "
                                         "who it is")) +
                     "; give each board an id of its own (--id or id =)");
      break;
  }
}

void TMqttBridge::OnPublish(mosquitto*, void* self, int mid) {
  auto* b = static_cast<TMqttBridge*>(self);
  {
    std::lock_guard lock(b->FMutex);
    b->FAcked = mid;
  }
  b->FWake.notify_all();
}
