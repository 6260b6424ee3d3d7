// TSimBoard: a simulated relay board that speaks the board's protocol on the master side of a
// pseudo-terminal, in a thread of its own. Programs and tests open the slave side (SlavePath) as
// they would open a real board. Every request is recorded; fault modes let tests break the line.
// A board may have a second line: another pseudo-terminal serving the same relays, inputs,
// watchdog, clock and channels, so two clients can each hold a line of their own.
// The board lives by the clock it is given (the steady clock unless told otherwise); a test gives
// it a TVirtualClock to put it exactly at the moments it checks.
// The board can be unplugged and plugged in again: its lines hang up and come back as new
// pseudo-terminals while the board itself (relays, watchdog, clock) runs on.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BoardModel.h"
#include "SimClock.h"
#include "SimFaults.h"

struct TSimRequest {
  uint8_t Cmd = 0;
  std::vector<uint8_t> Data;
  std::string Raw;  // the request exactly as it came over the line, ":" … ";"
  std::chrono::steady_clock::time_point At;  // by the board's clock
  int Line = 0;                              // the line it came over: 0 or 1
};

class TSimBoard {
 public:
  // Throws std::invalid_argument when config.Lines is not 1 or 2, std::runtime_error when a
  // pseudo-terminal cannot be opened. `clock` (nothing: the steady clock) is the board's time;
  // a clock that does not run by itself wakes the board whenever it moves.
  explicit TSimBoard(TSimConfig config = {}, std::shared_ptr<TSimClock> clock = nullptr);
  ~TSimBoard();
  TSimBoard(const TSimBoard&) = delete;
  TSimBoard& operator=(const TSimBoard&) = delete;

  // Everything below is safe to call from any thread while the board runs, but not from the log
  // callback.

  // A line's slave device (/dev/pts/N); line 0 or, on a board with two lines, 1. A new one after
  // every Replug(); while unplugged, the one the line had. Throws std::out_of_range for a line the
  // board does not have.
  std::string SlavePath(int line = 0) const;

  // Pulls the plug: every line's pseudo-terminal is closed, so clients see a hang-up (POLLHUP,
  // EIO) and the old device is gone. The board runs on: the watchdog counts and fires, relays and
  // clock are kept. Done by the time it returns.
  void Unplug();
  // Plugs the board in again on new pseudo-terminals (see SlavePath), under new names: the
  // number of a line's previous device is not handed out again before the next Unplug. Nothing
  // happens on a board that is plugged in or hung up for good (HangUp). Throws
  // std::runtime_error when a pseudo-terminal cannot be opened; the board then stays unplugged.
  void Replug();
  // Lines up: false while unplugged and after a HangUp.
  bool Plugged() const;

  // A change of fault also drops what is still queued for the lines (the rest of a slow answer, a
  // drip, a stream), so a client gets the next answer whole.
  void SetFault(TSimFault f);
  // The answers of the given command codes are spoilt as `how` says; all other answers are left
  // alone. TSimGarble::None (or no codes) spoils nothing.
  void SetGarble(std::set<uint8_t> cmds, TSimGarble how);
  // Every `every`-th answer (counted over all lines) is held back by `delay` before it goes out,
  // as a board that pauses now and then; the answers after it wait behind it. every 0: none.
  void SetLate(int every, std::chrono::milliseconds delay);
  // Short answers, as from a board that sizes them to what it has: the relay states (command 4)
  // come with one byte per relay the board has (at most 8) instead of 8, the inputs (command 2)
  // with one per input (at most 10) instead of 10. Off: the full 8 and 10 bytes.
  void SetShortAnswers(bool on);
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
  // Starts the record of the longest gap between restarts afresh.
  void ResetGapRecord();
  // Puts the watchdog into the given state directly (as if armed earlier).
  void SetWDT(bool armed, uint16_t period, uint16_t count, uint8_t relay);
  // The watchdog falls back to disarmed (period 0) while the lines stay up, as when the board's
  // chip resets behind a powered converter; its relay is kept.
  void DisarmInPlace();

  // The board's clock: day, month, year-2000, hour, minute, second as the board would report it.
  std::array<uint8_t, 6> Clock() const;
  void SetClock(const std::array<uint8_t, 6>& c);

  // A board channel (1-based): its receive buffer and rate code.
  std::vector<uint8_t> ChannelRx(int channel) const;
  void SetChannelRx(int channel, const std::vector<uint8_t>& bytes);
  uint8_t ChannelRate(int channel) const;

  // Returns once the board's thread has gone through a whole round after the call: whatever the
  // board's time had made due by the call (a late answer, the next slow or dripping character, a
  // watchdog's note) has been written and logged, and what a client wrote before the call has
  // been read and answered, as far as the pseudo-terminal had handed it over. The kernel hands
  // characters across a pseudo-terminal a moment after they are written, so a client still waits
  // for what it expects to come; after a Sync it checks that something did not come.
  void Sync() const;

  // Called (from the board's thread) for every request it executes and for watchdog events;
  // dovrix-sim prints these.
  void SetLog(std::function<void(const std::string&)> log);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
