// TCOMPort, the parts every system shares: the line-parameter text, the constructors' choice of
// device, the transmit buffer and the byte-wise read with its sticky time-out.
#include "TxRx.h"

#include <cerrno>
#include <climits>
#include <cstdint>

#include "Decimal.h"

// With fewer than four fields the defaults stand as a whole: 9600,7,E gives 115200 baud, 8 bits,
// no parity and one stop bit, not a partly read setting.
TLineParams ParseLineParams(const std::string& params) {
  std::string text;
  for (char c : params)
    if (c != ' ') text += c;

  // At most four fields; empty fields between commas count, nothing follows a final comma.
  std::vector<std::string> fields;
  std::string cur;
  for (char c : text) {
    if (c != ',') {
      cur += c;
      continue;
    }
    fields.push_back(cur);
    cur.clear();
    if (fields.size() == 4) break;
  }
  if (fields.size() < 4 && !cur.empty()) fields.push_back(cur);

  TLineParams p;
  if (fields.size() != 4) return p;
  // A rate that does not fit 32 bits is no valid number, not one cut to its low bits.
  p.Rate = static_cast<uint32_t>(ParseSignedDecimal(fields[0], 0, UINT32_MAX).value_or(115200));
  switch (ParseSignedDecimal(fields[1], LLONG_MIN, LLONG_MAX).value_or(8)) {
    case 5:
      p.Bits = db5;
      break;
    case 6:
      p.Bits = db6;
      break;
    case 7:
      p.Bits = db7;
      break;
    default:
      p.Bits = db8;
  }
  if (fields[2] == "E" || fields[2] == "e")
    p.Parity = prEven;
  else if (fields[2] == "O" || fields[2] == "o")
    p.Parity = prOdd;
  // Whatever is not exactly 2 means one stop bit, 1.5 included.
  p.StopBits = fields[3] == "2" ? sbTwo : sbOne;
  return p;
}

TCOMPort::TCOMPort(uint8_t n, uint32_t Rate, TComDataBits Bits, TComParity Parity,
                   TComStopBits StopBits, uint16_t TimeOut, const TPortMap& map)
    : nCOM(n), FRate(Rate), FTimeOut(TimeOut) {
  auto path = map.DevicePath(n);
  if (!path) {
    FError = errNotOpenPort;
    FOpenErrno = ENOENT;
    return;
  }
  Open(*path, {Rate, Bits, Parity, StopBits});
}

TCOMPort::TCOMPort(uint8_t n, const std::string& Params, uint16_t TimeOut, const TPortMap& map)
    : TCOMPort(n, ParseLineParams(Params), TimeOut, map) {}

TCOMPort::TCOMPort(uint8_t n, const TLineParams& p, uint16_t TimeOut, const TPortMap& map)
    : TCOMPort(n, p.Rate, p.Bits, p.Parity, p.StopBits, TimeOut, map) {}

TCOMPort::TCOMPort(const std::string& devicePath, const std::string& Params, uint16_t TimeOut)
    : FTimeOut(TimeOut) {
  TLineParams p = ParseLineParams(Params);
  FRate = p.Rate;
  Open(devicePath, p);
}

// Bytes still waiting in the buffer are dropped; a size of 0 makes PutUART send each byte at once.
void TCOMPort::SetBuffer(uint16_t size) {
  FBuffer.assign(size, 0);
  FBufferCnt = 0;
}

void TCOMPort::MarkGone() {
  FGone = true;
}

void TCOMPort::NoteFailure(int code) {
  ++FFailures;
  FLastFailure = code;
}

uint32_t TCOMPort::DrainInput(std::chrono::milliseconds bound) {
  if (!IsOpen()) return 0;
  // The drain's own bound replaces the caller's read deadline for the loop, and the caller's is
  // put back afterwards.
  const TDeadline before = FReadDeadline;
  SetReadDeadline(std::chrono::steady_clock::now() + bound);
  uint32_t dropped = 0;
  uint8_t b = 0;
  for (uint32_t got = 1; got == 1 && !FGone;) {
    RxData(&b, 1, got);  // waits the per-byte time-out at most
    dropped += got;
  }
  FReadDeadline = before;
  if (!FGone) DiscardPending();
  return dropped;
}

void TCOMPort::FlushBuffer() {
  if (FBufferCnt > 0) TxData(FBuffer.data(), FBufferCnt);
  // The count goes back to 0 whatever TxData achieved, so an unsent message is not kept for a
  // second try.
  FBufferCnt = 0;
}

void TCOMPort::PutUART(uint8_t b) {
  if (FBuffer.empty()) {
    TxData(&b, 1);
    FError = errNoError;
  } else if (FBufferCnt < FBuffer.size()) {
    FBuffer[FBufferCnt++] = b;
    // A stored byte also clears an earlier time-out, which lets GetUART read again.
    FError = errNoError;
  } else {
    FError = errBufOverflow;
  }
}

void TCOMPort::PutUART(const std::string& s) {
  // Once the buffer is full every further character fails as well, so Error still shows the
  // overflow at the end: an empty buffer of size 4 given ABCDEF keeps ABCD.
  for (char c : s) PutUART(c);
}

uint8_t TCOMPort::GetUART() {
  // After one time-out the following calls return 0 without waiting, so a lost 20-byte answer
  // costs one time-out, not 20. A 0 may also be a real byte; only Error tells the two apart.
  if (FError != errNoError) return 0;
  uint8_t b = 0;
  uint32_t got = 0;
  RxData(&b, 1, got);
  if (got == 1) return b;
  FError = errTimeOut;
  return 0;
}
