// The board's line format: requests and answers to and from their text.
#include "Frame.h"

namespace {

constexpr char UpperDigits[] = "0123456789ABCDEF";
constexpr char LowerDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One byte from two hexadecimal digits of either case; nothing when either is not a digit.
std::optional<uint8_t> PairValue(const char* p) {
  const int hi = HexValue(p[0]), lo = HexValue(p[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

// Used in messages, so bytes outside printable ASCII are shown as '?'.
std::string PairError(const char* p) {
  std::string pair(p, 2);
  for (char& c : pair)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  return "'" + pair + "' is not a valid hexadecimal number";
}

void AppendPair(std::string& s, uint8_t v, const char* digits) {
  s += digits[v >> 4];
  s += digits[v & 0x0F];
}

// ":" + the first byte and the data as hexadecimal pairs + ";".
std::string Framed(uint8_t first, std::span<const uint8_t> data, const char* digits) {
  std::string s;
  s.reserve(4 + 2 * data.size());
  s += ':';
  AppendPair(s, first, digits);
  for (uint8_t v : data) AppendPair(s, v, digits);
  s += ';';
  return s;
}

}  // namespace

std::string EncodeRequest(uint8_t cmd, std::span<const uint8_t> data) {
  return Framed(cmd, data, UpperDigits);
}

std::optional<TDecodedRequest> DecodeRequest(std::string_view frame) {
  // The shortest frame is ':', one pair and ';', four characters. Whole pairs between the two
  // delimiters always make the length even.
  if (frame.size() < 4 || frame.front() != ':' || frame.back() != ';' || frame.size() % 2 != 0)
    return std::nullopt;
  TDecodedRequest r;
  // Leaves out the delimiters and the command pair: ":01FF;" has 6 characters, and 6 / 2 - 2 is
  // one data byte.
  r.Data.reserve(frame.size() / 2 - 2);
  for (size_t i = 1; i + 1 < frame.size(); i += 2) {
    const auto v = PairValue(frame.data() + i);
    if (!v) return std::nullopt;
    if (i == 1)
      r.Cmd = *v;
    else
      r.Data.push_back(*v);
  }
  return r;
}

std::string EncodeAnswer(std::span<const uint8_t> data, uint8_t marker, bool lowerCase) {
  return Framed(marker, data, lowerCase ? LowerDigits : UpperDigits);
}

// Text before the first ':' and after the last ';' is ignored. An answer whose framing or marker
// does not fit comes back with the result's initial Status; Malformed is kept for a bad pair
// inside a well-formed frame.
TDecodedAnswer DecodeAnswer(std::string_view text) {
  TDecodedAnswer a;
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return a;
  const size_t last = text.rfind(';');
  // A ';' that stands only before the ':' closes nothing.
  if (last == std::string_view::npos || last < first) return a;
  const size_t frameLen = last - first + 1;
  if (frameLen < 4 || frameLen % 2 != 0) return a;

  const char* p = text.data() + first + 1;
  const char* const end = text.data() + last;
  const auto marker = PairValue(p);
  // MarkerRead is not set here, so TDovrix::Exchange leaves its answer queue as it was.
  if (!marker) {
    a.Status = TAnswerStatus::Malformed;
    a.Error = PairError(p);
    return a;
  }
  if (*marker != FrameAnswerMarker) return a;
  a.MarkerRead = true;
  a.Data.reserve(static_cast<size_t>(end - p) / 2);
  // p starts at the marker and steps over it first. The even frame length checked above makes p
  // land exactly on end, so PairValue does not take the ';' as a digit.
  for (p += 2; p < end; p += 2) {
    const auto v = PairValue(p);
    if (!v) {
      // Data keeps the bytes decoded before the bad pair, and with MarkerRead set the caller can
      // still use them.
      a.Status = TAnswerStatus::Malformed;
      a.Error = PairError(p);
      return a;
    }
    a.Data.push_back(*v);
  }
  a.Status = TAnswerStatus::Accepted;
  return a;
}
