// TDovrix: framed request/answer exchange with the board and the decoding of its answers.
#include "Device.h"

#include <cstring>

#include "CommandSet.h"
#include "Frame.h"

TDovrix::TDovrix(uint8_t n, const TPortMap& map) : TCOMPort(n, LineParams, ReadTimeOutMs, map) {
  Init();
}

TDovrix::TDovrix(const std::string& devicePath) : TCOMPort(devicePath, LineParams, ReadTimeOutMs) {
  Init();
}

void TDovrix::Init() {
  SetBuffer(TxBufferSize);
  DataCnt = 0;
  RelaysCount = 0;
  InputsCount = 0;
}

TExchangeResult TDovrix::Exchange(uint8_t cmd, std::span<const uint8_t> b,
                                  std::chrono::milliseconds bound) {
  TExchangeResult r;
  // A request that does not fit the transmit buffer is not sent at all: a frame cut short would
  // reach the board as garbage.
  if (!FBuffer.empty() && 4 + 2 * b.size() > FBuffer.size()) {
    FError = errBufOverflow;
    return r;
  }
  if (Gone()) {
    r.Status = TExchangeStatus::Gone;
    return r;
  }
  DiscardPending();
  PutUART(EncodeRequest(cmd, b));
  FlushBuffer();

  SetReadDeadline(std::chrono::steady_clock::now() + bound);
  char text[MaxAnswerChars];
  int len = 0;
  while (len < MaxAnswerChars) {
    char c = static_cast<char>(GetUART());
    // After a time-out every further read gives 0 at once: nothing more comes for this answer.
    if (FError != errNoError) break;
    text[len++] = c;
    if (c == ';') break;
  }
  SetReadDeadline(std::nullopt);
  r.Answer.assign(text, static_cast<size_t>(len));

  TDecodedAnswer a = DecodeAnswer(std::string_view(text, static_cast<size_t>(len)));
  switch (a.Status) {
    case TAnswerStatus::Accepted:
      r.Status = TExchangeStatus::Done;
      FillQueue(a.Data);
      r.Data = std::move(a.Data);
      break;
    case TAnswerStatus::Malformed:
      // The bytes before the bad pair replace the queue once the marker has been read.
      if (a.MarkerRead) FillQueue(a.Data);
      r.Status = TExchangeStatus::Malformed;
      r.Data = std::move(a.Data);
      r.Error = std::move(a.Error);
      break;
    case TAnswerStatus::Rejected:
      r.Status = Gone() ? TExchangeStatus::Gone : TExchangeStatus::NoAnswer;
      break;
  }
  return r;
}

void TDovrix::FillQueue(const std::vector<uint8_t>& bytes) {
  DataCnt = static_cast<uint8_t>(std::min<size_t>(bytes.size(), 255));
  std::memcpy(Data, bytes.data(), DataCnt);
}

bool TDovrix::SendCmd(uint8_t cmd, std::span<const uint8_t> b) {
  TExchangeResult r = Exchange(cmd, b);
  if (r.Status == TExchangeStatus::Malformed) throw EConvertError(r.Error);
  return r.Ok();
}

uint8_t TDovrix::ReadByte() {
  uint8_t v = Data[0];
  if (DataCnt > 0) {
    --DataCnt;
    std::memmove(Data, Data + 1, DataCnt);
  }
  return v;
}

uint16_t TDovrix::ReadWord() {
  uint16_t hi = ReadByte();
  return static_cast<uint16_t>(hi * 256 + ReadByte());
}

bool TDovrix::GetInfo() {
  if (!SendCmd(cmdGetInfo)) return false;
  TakeInfo();
  return true;
}

void TDovrix::TakeInfo() {
  TAnswerReader in(std::span<const uint8_t>(Data, DataCnt), Data[0]);
  DecodeDescription(in, *this);
  DataCnt = 0;
  Data[0] = in.Byte();  // the byte taken last, as the queue keeps it
}

TDateTime TDovrix::GetDateTime() {
  if (!SendCmd(cmdGetDateTime) || DataCnt != 6) return 0;
  TAnswerReader in(std::span<const uint8_t>(Data, DataCnt), Data[0]);
  const TDateTime t = DecodeClock(in);
  DataCnt = 0;
  Data[0] = in.Byte();
  return t;
}
