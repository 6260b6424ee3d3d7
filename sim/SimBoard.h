// TSimBoard: a simulated relay board that speaks the board's protocol on the master side of a
// pseudo-terminal, in a thread of its own. Programs and tests open the slave side (SlavePath) as
// they would open a real board. Every request is recorded; fault modes let tests break the line.
// A board may have a second line: another pseudo-terminal serving the same relays, inputs,
// watchdog, clock and channels, so two clients can each hold a line of their own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class TSimFault {
  None,
  Silence,        // reads requests, answers nothing
  Noise,          // "xx" noise before every answer frame
  WrongMarker,    // answers with marker 0x34 instead of 0x33
  BadHex,         // one pair in the answer is not hexadecimal ("3G")
  LowerCase,      // hexadecimal digits of answers in lower case
  SlowDrip,       // answer characters sent one at a time, 20 ms apart
  EndlessStream,  // after a request, characters without end and without ";"
  HangUp,         // closes its side of the line
};

struct TSimConfig {
  int Relays = 4;
  int Inputs = 8;
  std::string Name = "Dovrix-SIM";  // sent as Windows-1251
  bool HasClock = true;
  bool HasWDT = true;
  std::vector<int8_t> Temps = {25, 24, -128};  // empty: no temperature record
  int Channels = 2;                            // 0: no channel record
  int Lines = 1;  // 1 or 2 pseudo-terminals; fixed when the board is made (SetConfig keeps it)
};

struct TSimRequest {
  uint8_t Cmd = 0;
  std::vector<uint8_t> Data;
  std::string Raw;  // the request exactly as it came over the line, ":" … ";"
  std::chrono::steady_clock::time_point At;
  int Line = 0;  // the line it came over: 0 or 1
};

struct TSimWDTState {
  bool Armed = false;
  uint16_t Period = 0;
  uint16_t Count = 0;  // seconds left
  uint8_t Relay = 0;
  bool LoadOffMode = false;
  int Restarts = 0;  // command 91 received
  int Fired = 0;     // times the count ran out
};

class TSimBoard {
 public:
  // Throws std::invalid_argument when config.Lines is not 1 or 2, std::runtime_error when a
  // pseudo-terminal cannot be opened.
  explicit TSimBoard(TSimConfig config = {});
  ~TSimBoard();
  TSimBoard(const TSimBoard&) = delete;
  TSimBoard& operator=(const TSimBoard&) = delete;

  // A line's slave device (/dev/pts/N); line 0 or, on a board with two lines, 1.
  // Throws std::out_of_range for a line the board does not have.
  const std::string& SlavePath(int line = 0) const;

  // Everything below is safe to call from any thread while the board runs.
  void SetFault(TSimFault f);
  void SetConfig(const TSimConfig& c);  // relay/input counts, name, records present
  TSimConfig Config() const;

  std::vector<TSimRequest> Requests() const;
  void ClearRequests();
  // Requests of one command code, oldest first.
  std::vector<TSimRequest> RequestsOf(uint8_t cmd) const;

  std::array<bool, 8> Relays() const;
  void SetRelays(const std::array<bool, 8>& r);
  std::array<bool, 10> Inputs() const;
  void SetInputs(const std::array<bool, 10>& in);
  TSimWDTState WDT() const;
  // Puts the watchdog into the given state directly (as if armed earlier).
  void SetWDT(bool armed, uint16_t period, uint16_t count, uint8_t relay);

  // The board's clock: day, month, year-2000, hour, minute, second as the board would report it.
  std::array<uint8_t, 6> Clock() const;
  void SetClock(const std::array<uint8_t, 6>& c);

  // A board channel (1-based): its receive buffer and rate code.
  std::vector<uint8_t> ChannelRx(int channel) const;
  void SetChannelRx(int channel, const std::vector<uint8_t>& bytes);
  uint8_t ChannelRate(int channel) const;

  // Called (from the board's thread) for every request it executes and for watchdog events;
  // dovrix-sim prints these.
  void SetLog(std::function<void(const std::string&)> log);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
