// TDovrix: the relay board as the program sees it. A TCOMPort at 115200,8,N,1 with a 120 ms
// per-byte time-out, plus the framed request/answer exchange (SendCmd) and the decoding of the
// board's self-description (GetInfo) and clock (GetDateTime).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "DateTimeValue.h"
#include "TxRx.h"

// Raised when an otherwise well-framed answer holds a pair that is not a hexadecimal number.
// The only exception the serial and device layers let out.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TWDT {
  bool Enabled = false;  // the last description carried a watchdog record
  uint16_t Timeout = 0;  // period in seconds
  uint16_t Cnt = 0;      // current count in seconds
  uint8_t Relay = 0;     // relay the watchdog drives
};

enum TDescriptionRecord : uint8_t {
  drDateTime = 2,
  drWDT = 5,
  drTemps = 10,
  drCOMCount = 11,
};

class TDovrix : public TCOMPort {
 public:
  static constexpr uint8_t AnswerMarker = 0x33;
  static constexpr int MaxAnswerChars = 512;
  static constexpr uint16_t TxBufferSize = 1024;
  static constexpr uint16_t ReadTimeOutMs = 120;
  static constexpr const char* LineParams = "115200,8,N,1";

  explicit TDovrix(uint8_t nCOM, const TPortMap& map = TPortMap());
  explicit TDovrix(const std::string& devicePath);

  // One exchange. True when an answer was accepted; its data bytes are then in the queue.
  // Throws EConvertError for a non-hexadecimal pair inside an accepted frame.
  bool SendCmd(uint8_t cmd, std::span<const uint8_t> b = {});
  bool SendCmd(uint8_t cmd, std::initializer_list<uint8_t> b) {
    return SendCmd(cmd, std::span<const uint8_t>(b.begin(), b.size()));
  }
  uint8_t ReadByte();
  uint16_t ReadWord();

  bool GetInfo();
  TDateTime GetDateTime();

  // Answer queue.
  uint8_t Data[512] = {};
  uint8_t DataCnt = 0;  // at most 254: an answer is read up to 512 characters

  // Board description.
  uint8_t RelaysCount = 0;
  uint8_t InputsCount = 0;
  std::string Info;  // UTF-8, decoded from the board's Windows-1251 bytes
  TWDT WDT;
  TDateTime DateTime = 0;
  bool NoDateTime = false;
  std::vector<int8_t> Temps;
  uint8_t COMCount = 0;

 private:
  void Init();
  TDateTime ReadClock();
};
