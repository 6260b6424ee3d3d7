// TMqttBridge: dovrixd's link to an MQTT broker through libmosquitto. Publishes the board's state
// (retained, on change, in full at every connection) and Home Assistant's discovery entries, and
// runs the relay and clock commands that come on the command topics as the board's operations
// (TBoardOps), one after another on a thread of their own (a pulse holds the next command, not the
// publishing; a stop ends it at once, the relay set back). The session's thread only hands it each
// poll, so a slow or lost broker never holds up an exchange or a watchdog restart. The network
// thread is the bridge's own around libmosquitto's loop: every refusal, TLS failure or loss is
// told once with its reason and tried again with back-off for as long as dovrixd runs. A
// connection first learns who publishes on the base (another live dovrixd there: this one keeps
// quiet until it goes), then publishes everything anew; nothing sent on the connection before it
// comes after. The broker is told the largest message taken; refusals are told at a bounded rate.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BoardSession.h"
#include "Instance.h"
#include "Journal.h"
#include "MqttTopics.h"
#include "Options.h"
#include "TellLimit.h"

struct mosquitto;
struct mosquitto_message;

class TMqttBridge {
 public:
  // The broker and the board's names from options.Mqtt and options.Names; the device's web page
  // from options.Http. portName names the board's line in its default id (COM1). keeper tells the
  // watchdog's mode, whether the checks pass and the last reset; called from the bridge's thread.
  TMqttBridge(const TKeeperOptions& options, std::string portName, TJournal& log,
              std::function<TKeeperView()> keeper);
  // Publishes "offline", disconnects and stops.
  ~TMqttBridge();
  TMqttBridge(const TMqttBridge&) = delete;
  TMqttBridge& operator=(const TMqttBridge&) = delete;

  // False with the reason when the client could not be set up (a CA file it cannot use).
  bool Usable(std::string& why) const;
  // Starts the bridge's threads. It connects once the board's id is known: at once with --id,
  // else after the first answered poll (the board's name is part of the id).
  void Attach(TBoardSession* session);
  // From the session's thread: keeps the poll and wakes the bridge's thread; never waits on it.
  void Polled(const TPollSnapshot& poll);
  // From the session's thread: a line gone is told on <base>/link at once.
  void Noted(const TSessionNote& note);
  // The board's description as read after the stop's disarming: published before "offline".
  void Final(const std::vector<uint8_t>& description);
  // Takes no more commands: those waiting are dropped, a running pulse ends now (its relay set
  // back to its state before the pulse). Publishing goes on until destruction.
  void CloseCommands();

 private:
  void Run();
  void RunCommands();
  // The network thread: connects, runs libmosquitto's loop, and after a refusal or a loss waits
  // out the back-off and connects again, until the stop.
  void RunNetwork();
  // The reason a connection attempt or a connection ended, for the log.
  std::string Ended(int rc, int error, bool cameUp);
  void Connect(const TBoardInfo& info);
  // At every connection: the subscriptions, then the hello that tells when the retained
  // messages on them have come.
  void Subscribe();
  // Everything published anew: availability, instance, discovery, the newest state.
  void PublishAll();
  void PublishChanged(const std::vector<TMqttMessage>& messages, bool retain);
  bool Publish(const std::string& topic, const std::string& payload, bool retain);
  // The state messages that go out now: the watchdog's count and the clock are held back in
  // steady state (see the bounds in the file); clock is the board's, in days.
  std::vector<TMqttMessage> Due(std::vector<TMqttMessage> messages, double clock);
  // A command and the topic it came on, under the base ("relay/3/set"), as its errors name it.
  struct TQueued {
    TMqttCommand Command;
    std::string Topic;
  };
  // Runs one command as the board's operations; a failure is told on <base>/error.
  void RunCommand(const TQueued& queued);
  // A refusal, told in the log and on <base>/error if it is the first of its kind this minute.
  void Refuse(const std::string& kind, const std::string& text);
  // The counts of refusals not told (all: at the end).
  void TellCounts(bool all);
  // The kind of a refusal on a topic: the command topic (another as one kind) and what is wrong.
  std::string KindOf(const std::string& topic, const std::string& what) const;
  // A topic under the board's base without the base ("relay/3/set"), others whole.
  std::string Relative(const std::string& topic) const;

  // A retained message on <base>/instance or <base>/availability, at subscribing (network thread).
  void Retained(const std::string& topic, const std::string& payload);
  // Once the retained messages have come: whether another live dovrixd publishes on the base
  // (this one then keeps quiet), or the base is this one's (network thread).
  void Judge();

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* m);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnLog(mosquitto*, void* self, int level, const char* text);

  const TMqttSettings FSettings;
  const std::string FPortName;
  TJournal& FLog;
  const std::function<TKeeperView()> FKeeper;
  const TInstance FSelf;  // this host and process, published on <base>/instance
  const TBoardNames FNames;
  const std::string FConfigurationUrl;
  mosquitto* FMosq = nullptr;
  std::string FSetupError;
  TBoardSession* FSession = nullptr;

  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStop = false;
  bool FClosed = false;                 // commands are no longer taken
  std::optional<TPollSnapshot> FPoll;   // the newest answered poll
  std::deque<TPollSnapshot> FPollsNew;  // answered polls not yet published, oldest first
  std::optional<std::chrono::steady_clock::time_point> FAnswered;  // the last answered poll
  bool FLineGone = false;
  bool FConnected = false;
  bool FFreshConnection = false;  // subscribe anew
  bool FPublishAll = false;       // publish everything anew
  bool FPublishState = false;     // publish what changed (the pulse length)
  bool FHeld = true;              // another dovrixd publishes on the base, or not judged yet
  bool FCameUp = false;           // the attempt under way got a connection
  std::string FRefusal;           // the broker's reason for refusing the attempt under way
  std::string FLibError;          // what the library (TLS) said of the attempt under way
  bool FRetryNow = false;         // the next attempt at once (another protocol)
  bool FQuitting = false;         // the network thread ends with the connection
  bool FNetStop = false;          // the network thread ends now
  bool FNetEnded = false;
  std::chrono::steady_clock::time_point FAttachedAt;
  TTellLimit FLimit;
  std::deque<TQueued> FCommands;
  // What a PULSE without a length holds: set on pulse/set, or read back from the retained
  // <base>/pulse at connecting, and published there.
  std::chrono::milliseconds FPulseLength = DefaultPulse;
  int FLastPublished = -1;  // mid of the "offline" message at the end
  int FAcked = -1;

  // The bridge's thread only.
  std::string FId, FBase;
  bool FStarted = false;
  std::map<std::string, std::string> FPublished;
  std::optional<TBoardInfo> FDiscovered;  // the description the discovery entries were made for
  std::string FWatchdogKey;               // the watchdog last published, without its count
  std::chrono::steady_clock::time_point FWatchdogAt;
  double FClock = 0;  // the clock last published, and when
  std::optional<std::chrono::steady_clock::time_point> FClockAt;
  std::optional<TInputStates> FInputs;  // the inputs of the last poll, for their events
  std::thread FThread, FCommandThread, FNetThread;

  // The network thread only (and the bridge's thread reads the protocol at subscribing).
  std::atomic<bool> FProtocolV5 = true;
  std::optional<TInstance> FSeenInstance;  // the retained <base>/instance at this connection
  bool FSeenOnline = false;                // the retained <base>/availability said online
  std::string FHello;                      // the payload of this connection's hello
};
