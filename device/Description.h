// The board's self-description (answer to command 3) and the answer-queue reading rule it is
// decoded by, as pure functions: bytes in, fields out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "DateTimeValue.h"

struct TWDT {
  bool Enabled = false;  // the last description carried a watchdog record
  uint16_t Timeout = 0;  // period in seconds
  uint16_t Cnt = 0;      // current count in seconds
  uint8_t Relay = 0;     // relay the watchdog drives
  bool operator==(const TWDT&) const = default;
};

enum TDescriptionRecord : uint8_t {
  drDateTime = 2,
  drWDT = 5,
  drTemps = 10,
  drCOMCount = 11,
};

// What the board says of itself.
struct TBoardInfo {
  uint8_t RelaysCount = 0;
  uint8_t InputsCount = 0;
  std::string Info;  // UTF-8, decoded from the board's Windows-1251 bytes
  TWDT WDT;
  TDateTime DateTime = 0;
  bool NoDateTime = false;
  std::vector<int8_t> Temps;
  uint8_t COMCount = 0;
  bool operator==(const TBoardInfo&) const = default;
};

// Takes an answer's data bytes oldest first. Past the end it repeats the byte taken last (at the
// start: lastTaken) and never fails, as the board object's answer queue does.
class TAnswerReader {
 public:
  explicit TAnswerReader(std::span<const uint8_t> data, uint8_t lastTaken = 0)
      : FData(data), FLast(lastTaken) {}
  uint8_t Byte() {
    if (FPos < FData.size()) FLast = FData[FPos++];
    return FLast;
  }
  uint16_t Word() {
    const uint16_t hi = Byte();
    return static_cast<uint16_t>(hi * 256 + Byte());
  }
  bool Empty() const { return FPos >= FData.size(); }
  size_t Left() const { return FData.size() - FPos; }

 private:
  std::span<const uint8_t> FData;
  size_t FPos = 0;
  uint8_t FLast;
};

// Decodes a description into info. Counts, name, WDT.Enabled, NoDateTime and COMCount are always
// overwritten; the clock, the other watchdog figures and the temperatures only by their records,
// so a description without them keeps what the previous one said.
void DecodeDescription(TAnswerReader& in, TBoardInfo& info);
void DecodeDescription(std::span<const uint8_t> data, TBoardInfo& info);

// True when a description's header and records take up its bytes exactly: the name and every
// record whole (a clock record its 6 bytes, a watchdog record 5, a channel record 1, any other its
// length byte's worth) and nothing left over. A description cut short or run on is not the board's
// answer to the request at hand.
bool DescriptionWhole(std::span<const uint8_t> data);

// Six clock bytes (day, month, year − 2000, hour, minute, second); 0 for an invalid date.
TDateTime DecodeClock(TAnswerReader& in);
