// TDovrix: the relay board as the program sees it. A TCOMPort at 115200,8,N,1 with a 120 ms
// per-byte time-out, plus the framed request/answer exchange (SendCmd) and the decoding of the
// board's self-description (GetInfo) and clock (GetDateTime).
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "DateTimeValue.h"
#include "Description.h"
#include "TxRx.h"

// Raised when an otherwise well-framed answer holds a pair that is not a hexadecimal number.
// The only exception the serial and device layers let out.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Outcome of one exchange as a value.
enum class TExchangeStatus {
  Done,       // an answer was accepted; its data bytes are in Data (and in the queue)
  NoAnswer,   // nothing, nothing framed, a wrong marker, or not complete within the bound
  Malformed,  // a framed answer with a pair that is not hexadecimal; Error says which
  Gone,       // the line hung up or failed: reopen the port
};
struct TExchangeResult {
  TExchangeStatus Status = TExchangeStatus::NoAnswer;
  std::vector<uint8_t> Data;
  std::string Error;
  // The characters that came for the answer, as they came (noise, a cut-short frame), up to the
  // first ";", a time-out or a hang-up: what a capture of the line records.
  std::string Answer;
  bool Ok() const { return Status == TExchangeStatus::Done; }
};

// The description fields (RelaysCount, InputsCount, Info, WDT, DateTime, NoDateTime, Temps,
// COMCount) come from TBoardInfo.
class TDovrix : public TCOMPort, public TBoardInfo {
 public:
  static constexpr uint8_t AnswerMarker = 0x33;
  static constexpr int MaxAnswerChars = 512;
  static constexpr uint16_t TxBufferSize = 1024;
  static constexpr uint16_t ReadTimeOutMs = 120;
  static constexpr const char* LineParams = "115200,8,N,1";
  // A whole answer must have come within this time of its request, however it trickles in.
  static constexpr std::chrono::milliseconds AnswerBound{500};

  explicit TDovrix(uint8_t nCOM, const TPortMap& map = TPortMap());
  explicit TDovrix(const std::string& devicePath);

  // One exchange as a value, never throwing: the request goes out, the answer is read (each byte
  // within the per-byte time-out, all of it within bound) and decoded. Done and Malformed fill
  // the answer queue as SendCmd does.
  TExchangeResult Exchange(uint8_t cmd, std::span<const uint8_t> b = {},
                           std::chrono::milliseconds bound = AnswerBound);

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

 private:
  void Init();
  // Decodes the description now in the answer queue into the fields (GetInfo's second half).
  void TakeInfo();
  void FillQueue(const std::vector<uint8_t>& bytes);
};
