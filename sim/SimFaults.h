// TSimFaults: how a simulated board spoils and paces what it sends back: a fault mode for every
// answer, garbled answers for chosen commands, an answer held back now and then. The board model
// has executed the request already; this decides what of its answer goes over the line, and when.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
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
  HangUp,         // closes its side of the line, for good
  Drip,           // after a request, ":33" and then "0"s, one every DripMs, never a ";"
};

// How the answers of chosen commands are spoilt (SetGarble); the commands are still executed.
enum class TSimGarble {
  None,
  Lost,         // no answer at all
  WrongMarker,  // marker 0x34 instead of 0x33
  BadHex,       // the first data pair (or the only pair) is "3G"
};

// What goes back over the line for one executed request.
struct TSimReply {
  enum class TKind {
    Nothing,  // no answer (silence, a lost answer, a request the board does not answer, hang-up)
    Answer,   // Text, from NotBefore on; with Slow one character every SlowInterval
    Stream,   // the endless stream starts (or goes on)
    Drip,     // the drip starts afresh
  };
  TKind Kind = TKind::Nothing;
  std::string Text;
  bool Slow = false;
  std::chrono::steady_clock::time_point NotBefore{};
  std::string Note;  // what the board's log says about it: "(silent)", "(late) <- :33;", …
};

class TSimFaults {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The pace of the slow drip.
  static constexpr std::chrono::milliseconds SlowInterval{20};

  TSimFault Fault() const { return FFault; }
  void SetFault(TSimFault f) { FFault = f; }
  // The answers of the given command codes are spoilt as `how` says; TSimGarble::None (or no
  // codes) spoils nothing.
  void SetGarble(std::set<uint8_t> cmds, TSimGarble how);
  // Every `every`-th answer is held back by `delay` from the time it is made; every 0: none.
  // Starts the count afresh.
  void SetLate(int every, std::chrono::milliseconds delay);

  // What goes back for request `cmd` executed at `now` with the model's answer `answer` (nothing:
  // the board does not answer it).
  TSimReply Reply(uint8_t cmd, const std::optional<std::vector<uint8_t>>& answer, TimePoint now);

  // The Drip fault's characters: the start of an answer, then a digit for ever; `n` from 0.
  static char DripChar(size_t n);
  // The Drip fault's pace for a board configured with `dripMs`.
  static std::chrono::milliseconds DripInterval(int dripMs);
  // The endless stream's next `size` characters; the first ones start like an answer.
  static std::string StreamChars(bool first, size_t size);

 private:
  TSimFault FFault = TSimFault::None;
  std::set<uint8_t> FGarbleCmds;
  TSimGarble FGarble = TSimGarble::None;
  int FLateEvery = 0;
  std::chrono::milliseconds FLateDelay{0};
  uint64_t FAnswers = 0;  // answers made, for FLateEvery
};
