// dovrixd's MQTT bridge over libmosquitto's own network thread.
#include "MqttBridge.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>

#include <cerrno>
#include <cmath>
#include <cstring>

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
// The largest packet taken from the broker, as it is told at connecting (MQTT 5): commands and the
// records read are a few bytes, so a message of megabytes never reaches dovrixd. One that comes
// all the same (a broker of MQTT 3.1.1) is dropped and counted.
constexpr int MaxPacketBytes = 16384;
// Between connection attempts: from the first, doubled after each failed one, up to the last.
constexpr auto RetryFirst = 1s;
constexpr auto RetryMost = 30s;
// libmosquitto's loop waits this long at most for the network; publishing wakes it at once.
constexpr int LoopWaitMs = 200;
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

// A broker on this host: credentials sent to it in plain text stay on the host.
bool Loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Whether two descriptions need different discovery entries.
bool SameEntities(const TBoardInfo& a, const TBoardInfo& b) {
  return a.RelaysCount == b.RelaysCount && a.InputsCount == b.InputsCount &&
         a.Temps.size() == b.Temps.size() && a.Info == b.Info && a.NoDateTime == b.NoDateTime;
}

}  // namespace

TMqttBridge::TMqttBridge(const TKeeperOptions& options, std::string portName, TJournal& log,
                         std::function<TKeeperView()> keeper)
    : FSettings(options.Mqtt),
      FPortName(std::move(portName)),
      FLog(log),
      FKeeper(std::move(keeper)),
      FSelf(ThisInstance()),
      FNames(options.Names),
      FConfigurationUrl(ConfigurationUrl(options.Http, FSelf.Host)) {
  InitLibrary();
  FMosq =
      mosquitto_new(FSettings.ClientId.empty() ? nullptr : FSettings.ClientId.c_str(), true, this);
  if (!FMosq) {
    FSetupError = "cannot make an MQTT client";
    return;
  }
  // MQTT 5, so that the broker can be told never to send a retained command nor a message larger
  // than MaxPacketBytes; a broker that speaks 3.1.1 only is met with 3.1.1, and its retained
  // commands and big messages are refused as they come.
  mosquitto_int_option(FMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // The network thread is the bridge's own: publishing from the other threads only queues.
  mosquitto_threaded_set(FMosq, true);
  mosquitto_connect_callback_set(FMosq, OnConnect);
  mosquitto_disconnect_callback_set(FMosq, OnDisconnect);
  mosquitto_message_callback_set(FMosq, OnMessage);
  mosquitto_publish_callback_set(FMosq, OnPublish);
  if (!FSettings.User.empty() &&
      mosquitto_username_pw_set(
          FMosq, FSettings.User.c_str(),
          FSettings.Password.empty() ? nullptr : FSettings.Password.c_str()) != MOSQ_ERR_SUCCESS)
    FSetupError = "cannot set the MQTT user";
  if (FSettings.Tls) {
    // Without a certificate authority of its own the system's store vouches for the broker.
    const bool own = !FSettings.Ca.empty();
    {
      const std::string ca = FSettings.Ca.string(), cert = FSettings.Cert.string(),
                        key = FSettings.Key.string();
      const int rc = mosquitto_tls_set(
          FMosq, own ? ca.c_str() : nullptr, own ? nullptr : "/etc/ssl/certs",
          cert.empty() ? nullptr : cert.c_str(), key.empty() ? nullptr : key.c_str(), nullptr);
      if (rc != MOSQ_ERR_SUCCESS)
        FSetupError = "cannot use " +
                      (own            ? ca
                       : cert.empty() ? "/etc/ssl/certs"
                                      : cert) +
                      " for TLS: " + mosquitto_strerror(rc);
    }
    if (!own && FSetupError.empty()) mosquitto_int_option(FMosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
  }
  if (!FSettings.User.empty() && !FSettings.Tls && !Loopback(FSettings.Host))
    FLog.Write(TLevel::Warning, "MQTT: the user and password go to " + FSettings.Host +
                                    " in plain text (mqtt://), readable on the way: use "
                                    "mqtts:// for a broker on another host");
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
    TellCounts(true);
    // A stop says so itself; the last will is for a dovrixd that is gone without a word. One that
    // kept quiet for another dovrixd on its base says nothing there.
    std::unique_lock lock(FMutex);
    if (FConnected && !FHeld) {
      int mid = -1;
      lock.unlock();
      const bool sent = mosquitto_publish(FMosq, &mid, (FBase + "/availability").c_str(), 7,
                                          "offline", Qos, true) == MOSQ_ERR_SUCCESS;
      lock.lock();
      FLastPublished = mid;
      if (sent)
        FWake.wait_for(lock, 1s, [this] { return FAcked == FLastPublished || !FConnected; });
    }
    FQuitting = true;
    if (FConnected) {
      lock.unlock();
      mosquitto_disconnect(FMosq);
      lock.lock();
      FWake.wait_for(lock, 1s, [this] { return FNetEnded; });
    }
    FNetStop = true;
    lock.unlock();
    FWake.notify_all();
    if (FNetThread.joinable()) FNetThread.join();
  }
  mosquitto_destroy(FMosq);
}

bool TMqttBridge::Usable(std::string& why) const {
  why = FSetupError;
  return FSetupError.empty();
}

void TMqttBridge::Attach(TBoardSession* session) {
  FSession = session;
  FAttachedAt = std::chrono::steady_clock::now();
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
  FHello = FSelf.Json();
  const std::string will = FBase + "/availability";
  mosquitto_will_set(FMosq, will.c_str(), 7, "offline", Qos, true);
  FLog.Write(TLevel::Notice, "MQTT: " + FSettings.Url + ", topics " + FBase + "/…");
  FStarted = true;
  FNetThread = std::thread([this] { RunNetwork(); });
}

std::string TMqttBridge::Ended(int rc, int error, bool cameUp) {
  std::string refusal, library;
  {
    std::lock_guard lock(FMutex);
    refusal = FRefusal;
    library = FLibError;
  }
  const std::string broker = FSettings.Host + ":" + std::to_string(FSettings.Port);
  if (!refusal.empty()) return "the broker refused the connection: " + refusal;
  const std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(rc);
  if (rc == MOSQ_ERR_TLS || (!library.empty() && !cameUp))
    return "the TLS connection to " + broker + " failed: " + (library.empty() ? why : library);
  if (cameUp) return "lost the broker (" + why + ")";
  return "cannot reach the broker at " + broker + " (" + why + ")";
}

void TMqttBridge::RunNetwork() {
  // libmosquitto keeps the properties given to mosquitto_connect_bind_v5 for every later
  // connection, and has no asynchronous form of it: they are set by a call it refuses before it
  // connects (a keep-alive of 1 s is out of its range), and the asynchronous connections use them.
  mosquitto_property* properties = nullptr;
  mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, MaxPacketBytes);
  mosquitto_connect_bind_v5(FMosq, FSettings.Host.c_str(), FSettings.Port, 1, nullptr, properties);
  mosquitto_property_free_all(&properties);
  auto delay = std::chrono::duration_cast<std::chrono::seconds>(RetryFirst);
  std::string told;  // the failure told since the last connection
  bool first = true;
  std::unique_lock lock(FMutex);
  while (!FNetStop && !FQuitting) {
    FRefusal.clear();
    FLibError.clear();
    FCameUp = false;
    lock.unlock();
    // The library's words are wanted for a failed attempt (TLS); on a connection they would cost
    // a formatted line for every message.
    mosquitto_log_callback_set(FMosq, OnLog);
    int rc = first ? mosquitto_connect_bind_async(FMosq, FSettings.Host.c_str(), FSettings.Port,
                                                  KeepAliveSeconds, nullptr)
                   : mosquitto_reconnect_async(FMosq);
    first = false;
    int error = errno;
    if (rc == MOSQ_ERR_SUCCESS) {
      for (;;) {
        rc = mosquitto_loop(FMosq, LoopWaitMs, 1);
        // libmosquitto's loop reads one packet a turn: what else has come is read at once, so
        // that a burst is taken as fast as it comes and the broker's queue for this client never
        // fills (it would drop messages for it).
        for (int more = 0; rc == MOSQ_ERR_SUCCESS && more < 1000; ++more) {
          pollfd in{mosquitto_socket(FMosq), POLLIN, 0};
          if (in.fd < 0 || ::poll(&in, 1, 0) != 1 || !(in.revents & POLLIN)) break;
          rc = mosquitto_loop_read(FMosq, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(FMosq))
          rc = mosquitto_loop_write(FMosq, 1);
        error = errno;
        if (rc != MOSQ_ERR_SUCCESS) break;
        std::lock_guard stop(FMutex);
        if (FNetStop) break;
      }
    }
    lock.lock();
    FConnected = false;
    if (FNetStop || FQuitting) break;
    const bool cameUp = FCameUp;
    const bool now = std::exchange(FRetryNow, false);
    lock.unlock();
    FWake.notify_all();
    if (now) {
      // MQTT 3.1.1 takes no properties.
      mosquitto_connect_bind_v5(FMosq, FSettings.Host.c_str(), FSettings.Port, 1, nullptr, nullptr);
    } else {
      if (cameUp) {
        delay = std::chrono::duration_cast<std::chrono::seconds>(RetryFirst);
        told.clear();
      }
      const std::string why = Ended(rc, error, cameUp);
      if (why != told)
        FLog.Write(TLevel::Warning,
                   "MQTT: " + why + (cameUp ? "; reconnecting" : "; trying again"));
      told = why;
    }
    lock.lock();
    if (!now) FWake.wait_for(lock, delay, [this] { return FNetStop || FQuitting; });
    if (!now && !cameUp) delay = std::min<std::chrono::seconds>(delay * 2, RetryMost);
  }
  FNetEnded = true;
  lock.unlock();
  FWake.notify_all();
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

std::string TMqttBridge::KindOf(const std::string& topic, const std::string& what) const {
  const std::string sub = Relative(topic);
  const bool command = sub == "clock/set" || sub == "pulse/set" || sub == "relay/all/set" ||
                       (sub.size() == 11 && sub.rfind("relay/", 0) == 0 && sub[6] >= '1' &&
                        sub[6] <= '8' && sub.compare(7, 4, "/set") == 0);
  return (command ? sub : std::string("other topics")) + ": " + what;
}

void TMqttBridge::Refuse(const std::string& kind, const std::string& text) {
  {
    std::lock_guard lock(FMutex);
    if (!FLimit.Tell(kind, std::chrono::steady_clock::now())) return;
  }
  FLog.Write(TLevel::Warning, "MQTT command: " + text);
  if (FStarted) Publish(FBase + "/error", StateText(text), false);
}

void TMqttBridge::TellCounts(bool all) {
  TTellLimit::TCounts counts;
  {
    std::lock_guard lock(FMutex);
    counts = all ? FLimit.Flush() : FLimit.Due(std::chrono::steady_clock::now());
  }
  for (const auto& [kind, n] : counts) {
    const std::string text = std::to_string(n) + " more refused (" + kind + ")" +
                             (all ? " since the last told" : " in the last minute");
    FLog.Write(TLevel::Warning, "MQTT command: " + text);
    Publish(FBase + "/error", StateText(text), false);
  }
}

void TMqttBridge::RunCommand(const TQueued& queued) {
  const TMqttCommand& c = queued.Command;
  const uint8_t kept = FKeeper().WatchdogRelay;
  const std::string topic = FBase + "/" + queued.Topic;
  if (c.Kind != TMqttCommand::SyncClock && kept != 0 && c.Relay == kept)
    return Refuse(KindOf(topic, "the watchdog's relay"),
                  queued.Topic + ": relay " + std::to_string(kept) +
                      " is driven by the armed watchdog and is left alone");
  TBoardOps ops(*FSession);
  const auto failed = [&](const auto& r) {
    if (!r.Ok())
      Refuse(KindOf(topic, "failed"),
             queued.Topic + ": " + OpFailureText(r.Status, r.Info, r.Detail, c.Relay));
  };
  switch (c.Kind) {
    case TMqttCommand::Switch:
      return failed(ops.Switch(c.Relay, c.Action));
    case TMqttCommand::Pulse: {
      std::chrono::milliseconds hold;
      {
        std::lock_guard lock(FMutex);
        hold = c.Hold.value_or(FPulseLength);
      }
      // Held for its time or until the stop, then set back as it was.
      return failed(ops.Pulse(c.Relay, hold, nullptr, [this](std::chrono::milliseconds hold) {
        std::unique_lock lock(FMutex);
        FWake.wait_for(lock, hold, [this] { return FStop || FClosed; });
      }));
    }
    case TMqttCommand::PulseLength:  // taken as it comes, never queued
      return;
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

void TMqttBridge::Subscribe() {
  // Retained commands are never sent (MQTT 5), and one published retained meanwhile comes with
  // its flag, to be refused.
  for (const char* t : {"/relay/+/set", "/clock/set", "/pulse/set"}) {
    const std::string topic = FBase + t;
    if (FProtocolV5)
      mosquitto_subscribe_v5(FMosq, nullptr, topic.c_str(), Qos,
                             MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                             nullptr);
    else
      mosquitto_subscribe(FMosq, nullptr, topic.c_str(), Qos);
  }
  // Home Assistant's birth: it lost what it knew (a restart, a device deleted), and hears it all
  // again.
  if (FSettings.Discovery)
    mosquitto_subscribe(FMosq, nullptr, (FSettings.DiscoveryPrefix + "/status").c_str(), Qos);
  // Who published here before: the retained instance and availability. Live messages there are
  // not taken but an "offline" while this one keeps quiet (no-local, or the retain flag under
  // MQTT 3.1.1, keeps this keeper's own out).
  // And the pulse length this keeper's base last held, retained.
  for (const char* t : {"/instance", "/availability", "/pulse"}) {
    const std::string topic = FBase + t;
    if (FProtocolV5)
      mosquitto_subscribe_v5(FMosq, nullptr, topic.c_str(), Qos, MQTT_SUB_OPT_NO_LOCAL, nullptr);
    else
      mosquitto_subscribe(FMosq, nullptr, topic.c_str(), Qos);
  }
  // The broker sends this keeper's hello after the retained messages of the subscriptions made
  // before it (they go through the same queue to this client): its return tells that all of them
  // have come.
  const std::string hello = FBase + "/hello";
  mosquitto_subscribe(FMosq, nullptr, hello.c_str(), Qos);
  mosquitto_publish(FMosq, nullptr, hello.c_str(), static_cast<int>(FHello.size()), FHello.data(),
                    Qos, false);
}

void TMqttBridge::PublishAll() {
  FPublished.clear();
  FWatchdogKey.clear();
  FClockAt.reset();
  FDiscovered.reset();
  Publish(FBase + "/availability", "online", true);
  Publish(FBase + "/instance", FSelf.Json(), true);
}

void TMqttBridge::Run() {
  std::unique_lock lock(FMutex);
  const bool idKnown = !FSettings.Id.empty();
  for (;;) {
    FWake.wait_for(lock, LinkLook, [&] {
      return FStop || !FPollsNew.empty() || FFreshConnection || FPublishAll || FPublishState ||
             (!FStarted && idKnown);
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
    if (std::exchange(FFreshConnection, false)) {
      FHeld = true;  // until the hello has come back
      FInputs.reset();
      lock.unlock();
      Subscribe();
      lock.lock();
    }
    if (FHeld) {
      // Nothing published until this keeper knows the base is its own.
      FInputs.reset();
      FPollsNew.clear();
      FPublishAll = false;
      continue;
    }
    const bool all = std::exchange(FPublishAll, false);
    FPublishState = false;
    // Every poll in turn, so that a state the board held for one poll only (a watchdog that fell
    // back and was armed again at once) is published too; a connection starts from the newest.
    std::deque<TPollSnapshot> polls;
    polls.swap(FPollsNew);
    if (all && polls.empty() && FPoll) polls.push_back(*FPoll);
    const auto now = std::chrono::steady_clock::now();
    const bool linkUp = FAnswered && !FLineGone && now - *FAnswered < LinkSilence;
    // The link is told once the first poll is in (or has failed to come): a start does not flip
    // every entity to unavailable for the moment before it.
    const bool linkKnown = FAnswered || FLineGone || now - FAttachedAt >= LinkSilence;
    const std::string pulse = std::to_string(FPulseLength.count());
    lock.unlock();

    if (all) PublishAll();
    for (const TPollSnapshot& poll : polls) {
      if (FSettings.Discovery && (!FDiscovered || !SameEntities(*FDiscovered, poll.Info))) {
        TDiscoveryContext context;
        context.Prefix = FSettings.DiscoveryPrefix;
        context.Base = FBase;
        context.Id = FId;
        context.Version = DOVRIXD_VERSION;
        context.Qualifier = FSettings.Id.empty() ? FSelf.Host + " " + FPortName : FSettings.Id;
        context.KeptRelay = FKeeper().WatchdogRelay;
        context.Names = FNames;
        context.ConfigurationUrl = FConfigurationUrl;
        PublishChanged(DiscoveryMessages(context, poll.Info), true);
        FDiscovered = poll.Info;
      }
      PublishChanged(Due(StateMessages(FBase, poll, FKeeper()), poll.Info.DateTime), true);
      // An input's change is an event, each as it comes (not retained: no news at a connection).
      if (poll.Inputs) {
        if (FInputs)
          for (const auto& [topic, payload] :
               InputEvents(FBase, *FInputs, *poll.Inputs, poll.Info.InputsCount))
            Publish(topic, payload, false);
        FInputs = poll.Inputs;
      }
    }
    PublishChanged({{FBase + "/pulse", pulse}}, true);
    if (linkKnown) PublishChanged({{FBase + "/link", linkUp ? "online" : "offline"}}, true);
    TellCounts(false);
    lock.lock();
  }
}

void TMqttBridge::OnConnect(mosquitto*, void* self, int rc) {
  auto* b = static_cast<TMqttBridge*>(self);
  if (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION && b->FProtocolV5) {
    // The next attempt speaks 3.1.1, at once.
    b->FProtocolV5 = false;
    mosquitto_int_option(b->FMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    b->FLog.Write(TLevel::Notice,
                  "MQTT: the broker speaks MQTT 3.1.1 only; retained commands and big messages "
                  "are refused as they come");
    std::lock_guard lock(b->FMutex);
    b->FRetryNow = true;
    return;
  }
  if (rc != 0) {
    std::lock_guard lock(b->FMutex);
    b->FRefusal = b->FProtocolV5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
    return;
  }
  b->FLog.Write(TLevel::Notice, "MQTT: connected to " + b->FSettings.Host + ":" +
                                    std::to_string(b->FSettings.Port));
  {
    std::lock_guard lock(b->FMutex);
    b->FConnected = true;
    b->FCameUp = true;
    b->FFreshConnection = true;
    b->FHeld = true;
  }
  b->FSeenInstance.reset();
  b->FSeenOnline = false;
  mosquitto_log_callback_set(b->FMosq, nullptr);
  b->FWake.notify_all();
}

void TMqttBridge::OnDisconnect(mosquitto*, void* self, int) {
  auto* b = static_cast<TMqttBridge*>(self);
  {
    std::lock_guard lock(b->FMutex);
    b->FConnected = false;
  }
  b->FWake.notify_all();
}

void TMqttBridge::OnLog(mosquitto*, void* self, int level, const char* text) {
  if (level != MOSQ_LOG_ERR || !text) return;
  auto* b = static_cast<TMqttBridge*>(self);
  std::lock_guard lock(b->FMutex);
  if (b->FLibError.size() < 300)
    b->FLibError += (b->FLibError.empty() ? "" : "; ") + OutsideText(text, 200);
}

void TMqttBridge::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* b = static_cast<TMqttBridge*>(self);
  const size_t size = static_cast<size_t>(std::max(0, m->payloadlen));
  const std::string topic = OutsideText(b->Relative(m->topic));
  if (size + std::strlen(m->topic) > MaxPacketBytes) {
    b->Refuse(b->KindOf(m->topic, "too big"), topic + ": a message of " + std::to_string(size) +
                                                  " bytes is refused (at most " +
                                                  std::to_string(MaxPacketBytes) + ")");
    return;
  }
  const std::string payload(static_cast<const char*>(m->payload), size);
  const std::string name = m->topic;
  if (name == b->FBase + "/hello") {
    if (payload == b->FHello) b->Judge();
    return;
  }
  if (name == b->FBase + "/pulse") {
    // The length this base held before, at connecting (this keeper's own come back without the
    // retain flag): a pulse length set in Home Assistant outlives a restart.
    if (const auto length = PulseLengthOf(payload); length && m->retain) {
      std::lock_guard lock(b->FMutex);
      b->FPulseLength = *length;
    }
    return;
  }
  if (name == b->FBase + "/instance" || name == b->FBase + "/availability") {
    if (m->retain) return b->Retained(name, payload);
    // Another dovrixd on the base went offline (its stop or its last will): this one takes over.
    bool held;
    {
      std::lock_guard lock(b->FMutex);
      held = b->FHeld && !b->FFreshConnection;
    }
    if (held && name == b->FBase + "/availability" && payload == "offline") {
      b->FLog.Write(TLevel::Notice, "MQTT: the other dovrixd on " + b->FBase +
                                        " went offline; publishing the board there now");
      b->FSeenOnline = false;
      b->Judge();
    }
    return;
  }
  if (b->FSettings.Discovery && name == b->FSettings.DiscoveryPrefix + "/status") {
    if (payload == "online") {
      std::lock_guard lock(b->FMutex);
      b->FPublishAll = true;
    }
    b->FWake.notify_all();
    return;
  }
  {
    std::lock_guard lock(b->FMutex);
    if (b->FHeld || b->FClosed) return;
  }
  if (m->retain) {
    // A command left retained on the broker would run again at every connection. Clearing one
    // (an empty retained message) is what should be done, and is no command.
    if (size > 0)
      b->Refuse(b->KindOf(m->topic, "retained"),
                topic +
                    ": a retained command is not carried out (it would run again at every "
                    "connection); publish it without the retain flag, and clear the retained one");
    return;
  }
  std::string why;
  const auto command = MqttCommand(b->FBase, m->topic, payload, why);
  if (!command) return b->Refuse(b->KindOf(m->topic, "no such command"), why);
  if (command->Kind == TMqttCommand::PulseLength) {
    // No board operation: the next pulse holds it, and <base>/pulse tells it.
    {
      std::lock_guard lock(b->FMutex);
      b->FPulseLength = *command->Hold;
      b->FPublishState = true;
    }
    b->FWake.notify_all();
    return;
  }
  {
    std::unique_lock lock(b->FMutex);
    if (b->FCommands.size() >= MaxQueuedCommands) {
      lock.unlock();
      // Refused at once: the broker's queue for this client never fills behind a busy board.
      b->Refuse(b->KindOf(m->topic, "queue full"), topic + ": refused, " +
                                                       std::to_string(MaxQueuedCommands) +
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
    if (!FSeenInstance && !payload.empty()) FSeenInstance = TInstance{"", 0};  // not who
    return;
  }
  FSeenOnline = payload == "online";
}

void TMqttBridge::Judge() {
  bool quiet = false;
  if (FSeenOnline) {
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
        // A dovrixd that says who it is is taken to run while its "online" stands: its last
        // will takes it back. One that does not say is warned of only.
        quiet = seen.has_value();
        FLog.Write(
            TLevel::Warning,
            "MQTT: another dovrixd may be publishing on " + FBase + ": " +
                (seen ? "dovrixd " + std::to_string(seen->Pid) + " on " +
                            OutsideText(seen->Host, 64) +
                            " left it online; this one publishes nothing there (no discovery, no "
                            "availability) and takes no commands until it goes offline"
                      : std::string("it was left online by a publisher that did not say who "
                                    "it is")) +
                "; give each board an id of its own (--id or id =)");
        break;
    }
  }
  {
    std::lock_guard lock(FMutex);
    FHeld = quiet;
    FPublishAll = !quiet;
  }
  FWake.notify_all();
}

void TMqttBridge::OnPublish(mosquitto*, void* self, int mid) {
  auto* b = static_cast<TMqttBridge*>(self);
  {
    std::lock_guard lock(b->FMutex);
    b->FAcked = mid;
  }
  b->FWake.notify_all();
}
