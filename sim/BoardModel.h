// TSimModel: what a simulated relay board is, without a line: relays, inputs, the watchdog, the
// real-time clock, temperature sensors and serial channels, and how the board executes a request.
// No threads, no I/O and no clock of its own: every call that depends on time is given `now`, and
// the watchdog counts down by the times it is given. TSimBoard serves it over pseudo-terminals.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TSimConfig {
  int Relays = 4;
  int Inputs = 8;
  std::string Name = "Dovrix-SIM";  // sent as Windows-1251
  bool HasClock = true;
  bool HasWDT = true;
  std::vector<int8_t> Temps = {25, 24, -128};  // empty: no temperature record
  int Channels = 2;                            // 0: no channel record
  int Lines = 1;     // 1 or 2 pseudo-terminals; fixed when the board is made (SetConfig keeps it)
  int DripMs = 100;  // the Drip fault's pace: one character every this many milliseconds
};

struct TSimWDTState {
  bool Armed = false;
  uint16_t Period = 0;
  uint16_t Count = 0;  // seconds left
  uint8_t Relay = 0;
  bool LoadOffMode = false;
  int Restarts = 0;  // command 91 received
  int Fired = 0;     // times the count ran out
  // The longest time between two restarts of the count (command 91, or 90/92 arming it) while the
  // board was plugged in and armed; a span with an unplugging in it is not counted.
  std::chrono::milliseconds LongestGap{0};
};

class TSimModel {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using TClockBytes = std::array<uint8_t, 6>;  // day, month, year-2000, hour, minute, second

  // The board as it is switched on at `now`: relays off, watchdog disarmed, its clock at `clock`.
  TSimModel(TSimConfig config, TimePoint now, const TClockBytes& clock);

  // Executes one request at `now`, after bringing the watchdog up to it: the answer's data bytes,
  // or nothing when the board does not answer (an unknown command, a feature the board lacks,
  // data of the wrong size, a channel it does not have).
  std::optional<std::vector<uint8_t>> Execute(uint8_t cmd, const std::vector<uint8_t>& data,
                                              TimePoint now);

  // Counts the armed watchdog down to `now`, one step a second since it was last restarted; when
  // the count runs out the watchdog acts (resets the PC, or cuts the load on its relay), notes it
  // and starts over. A time before one already given changes nothing.
  void Advance(TimePoint now);
  // When the count next goes down; nothing while the watchdog is disarmed.
  std::optional<TimePoint> NextTick() const;
  // What the watchdog did since the last call, oldest first, as lines for a log.
  std::vector<std::string> TakeNotes();

  const TSimConfig& Config() const { return FCfg; }
  // Relay and input counts, name, records present; the channels follow the count.
  void SetConfig(const TSimConfig& c);
  // Short answers: the relay states come with one byte per relay the board has (at most 8), the
  // inputs with one per input (at most 10). Off: the full 8 and 10 bytes.
  void SetShortAnswers(bool on) { FShortAnswers = on; }

  const std::array<bool, 8>& Relays() const { return FRelays; }
  void SetRelays(const std::array<bool, 8>& r) { FRelays = r; }
  const std::array<bool, 10>& Inputs() const { return FInputs; }
  void SetInputs(const std::array<bool, 10>& in) { FInputs = in; }

  const TSimWDTState& WDT() const { return FWDT; }
  // Puts the watchdog into the given state directly (as if armed earlier); its next step is a
  // second after `now`.
  void SetWDT(bool armed, uint16_t period, uint16_t count, uint8_t relay, TimePoint now);
  // Back to disarmed (period 0), as after the board's chip reset; its relay is kept.
  void DisarmInPlace();
  // Starts the record of the longest gap between restarts afresh.
  void ResetGapRecord();
  // The span since the last restart is not measured (the board was unplugged in it).
  void ForgetLastRestart() { FLastRestart.reset(); }

  // The real-time clock: a valid date and time ticks on in whole seconds from when it was set;
  // bytes that are no valid date and time are kept as they are and do not tick.
  TClockBytes Clock(TimePoint now) const;
  void SetClock(const TClockBytes& c, TimePoint now);

  // A channel (1-based): its receive buffer and rate code; nothing or 0 for one it lacks.
  std::vector<uint8_t> ChannelRx(int channel) const;
  void SetChannelRx(int channel, const std::vector<uint8_t>& bytes);
  uint8_t ChannelRate(int channel) const;

  // The answer to the description request (command 3) at `now`.
  std::vector<uint8_t> Description(TimePoint now) const;

 private:
  struct TChannel {
    std::vector<uint8_t> Rx;
    uint8_t Rate;
  };

  TChannel* Channel(int number);
  const TChannel* Channel(int number) const;
  ptrdiff_t AnswerBytes(int count, size_t full) const;
  void RecordRestart(TimePoint now);

  TSimConfig FCfg;
  bool FShortAnswers = false;
  std::array<bool, 8> FRelays{};
  std::array<bool, 10> FInputs{};
  TSimWDTState FWDT;
  TimePoint FNextTick{};
  std::optional<TimePoint> FLastRestart;  // of the gap now being measured
  std::vector<std::string> FNotes;
  // The clock: the bytes as set, whether they are a valid date and time, and when.
  TClockBytes FClockRaw{};
  bool FClockValid = false;
  std::chrono::sys_seconds FClockBase{};
  TimePoint FClockSetAt{};
  std::vector<TChannel> FChannels;
};
