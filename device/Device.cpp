// TDovrix: framed request/answer exchange with the board and the decoding of its answers.
#include "Device.h"

#include <cstring>

#include "CommandSet.h"
#include "Cp1251.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One byte from two hexadecimal digits of either case.
uint8_t PairValue(const char* p) {
  int hi = HexValue(p[0]), lo = HexValue(p[1]);
  if (hi < 0 || lo < 0) {
    std::string pair(p, 2);
    for (char& c : pair)
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    throw EConvertError("'" + pair + "' is not a valid hexadecimal number");
  }
  return static_cast<uint8_t>(hi * 16 + lo);
}

}  // namespace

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

bool TDovrix::SendCmd(uint8_t cmd, std::span<const uint8_t> b) {
  // A request that does not fit the transmit buffer is not sent at all: a frame cut short would
  // reach the board as garbage.
  if (4 + 2 * b.size() > FBuffer.size()) {
    FError = errBufOverflow;
    return false;
  }
  PurgeCOM();
  auto putByte = [this](uint8_t v) {
    PutUART(HexDigits[v >> 4]);
    PutUART(HexDigits[v & 0x0F]);
  };
  PutUART(':');
  putByte(cmd);
  for (uint8_t v : b) putByte(v);
  PutUART(';');
  FlushBuffer();

  char text[MaxAnswerChars];
  int len = 0;
  while (len < MaxAnswerChars) {
    char c = static_cast<char>(GetUART());
    text[len++] = c;
    if (c == ';') break;
  }

  // Noise before ":" and anything after the last ";" are dropped.
  const char* first = static_cast<const char*>(std::memchr(text, ':', len));
  if (!first) return false;
  const char* last = text + len - 1;
  while (last > first && *last != ';') --last;
  if (*last != ';') return false;
  const long frameLen = last - first + 1;
  if (frameLen < 4 || frameLen % 2 != 0) return false;
  if (PairValue(first + 1) != AnswerMarker) return false;

  DataCnt = 0;
  for (const char* p = first + 3; p < last; p += 2) Data[DataCnt++] = PairValue(p);
  return true;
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

// Six clock bytes (day, month, year − 2000, hour, minute, second); 0 for an invalid date.
TDateTime TDovrix::ReadClock() {
  TDateTimeParts p;
  p.Day = ReadByte();
  p.Month = ReadByte();
  p.Year = 2000 + ReadByte();
  p.Hour = ReadByte();
  p.Minute = ReadByte();
  p.Second = ReadByte();
  return EncodeDateTime(p).value_or(0);
}

bool TDovrix::GetInfo() {
  if (!SendCmd(cmdGetInfo)) return false;
  RelaysCount = ReadByte();
  InputsCount = ReadByte();
  std::string name(ReadByte(), '\0');
  for (char& c : name) c = static_cast<char>(ReadByte());
  Info = Cp1251ToUtf8(name);

  WDT.Enabled = false;
  NoDateTime = true;
  COMCount = 0;
  while (DataCnt > 0) {
    const uint8_t type = ReadByte();
    const uint8_t length = ReadByte();
    switch (type) {
      case drDateTime:
        DateTime = ReadClock();
        NoDateTime = false;
        break;
      case drWDT:
        WDT.Enabled = true;
        WDT.Timeout = ReadWord();
        WDT.Cnt = ReadWord();
        WDT.Relay = ReadByte();
        break;
      case drTemps:
        Temps.resize(length);
        for (int8_t& t : Temps) t = static_cast<int8_t>(ReadByte());
        break;
      case drCOMCount:
        COMCount = ReadByte();
        break;
      default:
        for (int i = 0; i < length; ++i) ReadByte();
    }
  }
  return true;
}

TDateTime TDovrix::GetDateTime() {
  if (!SendCmd(cmdGetDateTime) || DataCnt != 6) return 0;
  return ReadClock();
}
