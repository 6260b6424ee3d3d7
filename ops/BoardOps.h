// TBoardOps: the board's operations as typed values over the board session — read the
// description and the states (one poll: description, relays, inputs), switch relays, pulse one, arm
// and disarm the watchdog, restart it, read and set the clock, use the serial channels, keep the
// watchdog alive. Each returns its value or why it failed as a status, never text and never an
// exception; the command line, the MQTT bridge and any other front end only word the results. Relay
// changes follow the window's rule (PlanRelays): the whole state goes out in one frame, built from
// the states just read, the read and the frame one job of the session (no other user's request
// comes between them). Standard library only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BoardSession.h"

enum class TOpStatus {
  Done,
  NoAnswer,       // the board did not answer a read (or the line is closed)
  NotConfirmed,   // the board did not confirm the command
  Malformed,      // an answer was malformed; Detail holds its text
  NoSuchRelay,    // the relay is beyond the board's count
  WatchdogRelay,  // only the armed watchdog's relay was chosen: left alone, nothing sent
  NoRelayFrame,   // the board's relay count has no relay-state command: nothing sent
  NoWatchdog,     // the board has no watchdog
  NotArmed,       // a restart of a watchdog that is not armed (it would do nothing)
  NoClock,        // the board has no clock
  BadClock,       // the board's clock reading is no valid time
  NoSuchChannel,  // the channel is beyond the board's count
};

// An operation's outcome: its value when Status is Done, and the description it was planned on
// (for the counts a failure's text may name; empty when it could not be read).
template <typename T>
struct TOpResult {
  TOpStatus Status = TOpStatus::Done;
  T Value{};
  TBoardInfo Info;
  std::string Detail;       // Malformed: the answer's text
  bool LineClosed = false;  // NoAnswer, NotConfirmed: nothing was sent, the port is closed
  bool Ok() const { return Status == TOpStatus::Done; }
};

// The relays or the inputs as the board reports them: the first Count of On.
struct TStates {
  int Count = 0;
  std::vector<bool> On;
};

// One poll of the board: its relays and inputs as it reports them (the description is the
// result's Info). A part not asked for, or that the board does not have, has Count 0.
struct TBoardState {
  TStates Relays, Inputs;
};

// The outcome of a relay change: the states the board was given and which relays changed.
struct TSwitched {
  int Count = 0;  // 0: the board has no relays and nothing was sent
  TRelayStates States{};
  std::vector<int> Changed;
  int Spared = 0;  // the armed watchdog's relay, left alone by "all off" (0: none)
};

// A pulse: the relays while it lasted and after it.
struct TPulsed {
  TSwitched During, After;
};

// The watchdog as armed or disarmed (period 0).
struct TArmed {
  uint16_t Period = 0;
  uint8_t Relay = 0;
  bool LoadOff = false;
};

class TBoardOps {
 public:
  // The session must outlive the operations; they wait for their results (not from the session's
  // own thread).
  explicit TBoardOps(TBoardSession& session) : FSession(session) {}

  TOpResult<TBoardInfo> Describe();
  // The description, then the relays and the inputs asked for that the board has, as one job of
  // the session; the first failure ends it (NoAnswer, or Malformed with the answer's text).
  TOpResult<TBoardState> ReadState(bool relays = true, bool inputs = true);
  // The relays (relays true) or the inputs, up to the board's count.
  TOpResult<TStates> States(bool relays);
  // relay 0 with acClrAll: all relays off but the armed watchdog's. acSet, acClr, acInv: one relay.
  TOpResult<TSwitched> Switch(int relay, TRelayAction action);
  // Toggles the relay, holds it for `hold`, and sets it back as it was. during(switched) is told
  // once the relay is switched; wait(hold) holds it and may end sooner (a stop); the relay is set
  // back either way.
  TOpResult<TPulsed> Pulse(int relay, std::chrono::milliseconds hold,
                           const std::function<void(const TSwitched&)>& during,
                           const std::function<void(std::chrono::milliseconds)>& wait);
  // Arms the watchdog (period 0: disarms it) with the relay (none: the one the board reports) in
  // the mode. An arming whose answer was lost counts as done when the board reports it so within
  // a second.
  TOpResult<TArmed> Arm(uint16_t period, std::optional<uint8_t> relay, bool loadOff);
  // Restarts the armed watchdog's count; the value is the watchdog as reported before.
  TOpResult<TWDT> RestartWatchdog();
  TOpResult<TDateTime> ReadClock();
  // Sets the board's clock to the time given (seconds; milliseconds dropped); SyncClock to this
  // computer's local time now. The value is the time set.
  TOpResult<TDateTime> SetClock(const TDateTimeParts& time);
  TOpResult<TDateTime> SyncClock();

  // The board's serial channels (1-based): what one received, with its rate code (clear: and
  // empty its buffer); its rate code, read or set (code given); clear its buffer; send bytes.
  TOpResult<TChannelAnswer> ChannelRead(uint8_t channel, bool clear);
  TOpResult<uint8_t> ChannelRate(uint8_t channel, std::optional<uint8_t> code);
  TOpResult<bool> ChannelClear(uint8_t channel);
  TOpResult<size_t> ChannelWrite(uint8_t channel, const std::vector<uint8_t>& bytes);

  // What keeping the watchdog alive means on the board described so: armed with the period and
  // relay given, else with those it reports, in the mode given. A disarmed watchdog is armed
  // (Start ArmNow) only with both period and relay given: nothing else says which the user means;
  // otherwise it is refused as NotArmed (NoWatchdog without one). Nothing is sent.
  static TOpResult<TKeepAlive> PlanKeepAlive(const TBoardInfo& info, std::optional<uint16_t> period,
                                             std::optional<uint8_t> relay, bool loadOff,
                                             std::chrono::milliseconds interval);
  // Hands the session what to keep (On false: nothing, the restarts stop at once). From then on
  // its thread restarts the count, arms the watchdog again when the board reports it otherwise,
  // and opens the line again after a hang-up; each change is its note.
  void Keep(const TKeepAlive& keep);

 private:
  struct TAsked;
  TAsked Ask(uint8_t cmd, std::vector<uint8_t> data = {});
  template <typename T>
  bool Describe(TOpResult<T>& result);
  bool ReportsWatchdog(uint16_t period, uint8_t relay);
  template <typename T>
  TOpResult<T> Channel(uint8_t channel, TOpResult<T> result);

  TBoardSession& FSession;
};
