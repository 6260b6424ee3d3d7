// TReplayScript: the answers of a captured board, looked up by request. A request (command and
// data) that the capture holds gets the answers captured for it in their order, each exactly as
// it came over the line (noise, case and faults alike: a captured silence is silence again); once
// they are used up, the last one the board gave (the last without a fault, if any) again and
// again, so the board stays as it was at the end of the capture. The board's clock runs on: in
// every answer that carries it (the description's clock record, command 97) it reads the first
// valid clock the capture holds plus the time since the replay began. A request the capture
// never holds gets the clock from the description for 97, and no answer otherwise: a command
// that would change the board is never confirmed. No I/O happens here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CaptureFile.h"

class TReplayScript {
 public:
  explicit TReplayScript(const TCapture& capture);

  struct TReply {
    std::string Text;  // the characters to send; empty: nothing
    // How long the board took over this answer in the capture (for a replay at its pace).
    std::chrono::milliseconds Took{0};
    std::string Why;  // for the log: "captured", "held", "never captured", …
  };
  // The reply to a request, `elapsed` after the replay began. Moves on in the capture.
  TReply Answer(uint8_t cmd, const std::vector<uint8_t>& data, std::chrono::milliseconds elapsed);

 private:
  struct TEntry {
    std::string Text;
    TCaptureFault Fault = TCaptureFault::None;
    std::chrono::milliseconds Took{0};
  };
  struct TSequence {
    std::vector<TEntry> Answers;
    size_t Next = 0;
  };
  // The answer text with its clock bytes (if it has any) set to the running clock.
  std::string WithClock(uint8_t cmd, const std::string& text,
                        std::chrono::milliseconds elapsed) const;
  std::optional<std::array<uint8_t, 6>> ClockAt(std::chrono::milliseconds elapsed) const;

  std::map<std::pair<uint8_t, std::vector<uint8_t>>, TSequence> FSequences;
  std::optional<std::chrono::sys_seconds> FClockBase;  // the first valid clock captured
  bool FHasClock = false;  // a description captured carries a clock record
};
