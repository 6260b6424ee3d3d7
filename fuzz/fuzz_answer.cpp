// Fuzz target: the board's answer frames from arbitrary text, and request frames both ways.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Frame.h"
#include "FuzzCheck.h"

namespace {

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// Without the characters in drop.
std::string Without(std::string_view s, char drop) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (c != drop) r += c;
  return r;
}

TDecodedAnswer Decode(std::string_view text) {
  try {
    return DecodeAnswer(text);
  } catch (...) {
    FuzzFail("DecodeAnswer threw", __FILE__, __LINE__);
  }
}

// The input read as the characters of one answer.
void CheckAnswerText(std::string_view text) {
  const TDecodedAnswer a = Decode(text);
  FUZZ_CHECK(a.Data.size() <= text.size() / 2);
  const size_t first = text.find(':');
  switch (a.Status) {
    case TAnswerStatus::Accepted: {
      // The frame from the first ":" to the last ";" is exactly this answer's encoding.
      const size_t last = text.rfind(';');
      FUZZ_CHECK(first != std::string_view::npos && last != std::string_view::npos);
      FUZZ_CHECK(Upper(text.substr(first, last - first + 1)) == EncodeAnswer(a.Data));
      for (bool lower : {false, true}) {
        const TDecodedAnswer again = Decode(EncodeAnswer(a.Data, FrameAnswerMarker, lower));
        FUZZ_CHECK(again.Status == TAnswerStatus::Accepted && again.Data == a.Data);
      }
      FUZZ_CHECK(a.Error.empty());
      break;
    }
    case TAnswerStatus::Rejected:
      FUZZ_CHECK(a.Data.empty() && !a.MarkerRead);
      break;
    case TAnswerStatus::Malformed: {
      // Only a frame can be malformed: ":" … ";", at least four characters, an even count.
      const size_t last = text.rfind(';');
      FUZZ_CHECK(first != std::string_view::npos && last != std::string_view::npos);
      FUZZ_CHECK(last > first && (last - first + 1) >= 4 && (last - first + 1) % 2 == 0);
      // The user sees the error: plain printable text whatever the line carried.
      FUZZ_CHECK(!a.Error.empty());
      for (char c : a.Error) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
      if (!a.MarkerRead) {
        FUZZ_CHECK(a.Data.empty());
        break;
      }
      // The bytes kept are the pairs that came before the bad one.
      std::string good = EncodeAnswer(a.Data);
      good.pop_back();
      FUZZ_CHECK(Upper(text.substr(first, good.size())) == good);
      break;
    }
  }
}

// The input's bytes after the first two as an answer's data, framed with the first as its marker
// in the case the second chooses, and wrapped in noise that holds no frame marks.
void CheckAnswerData(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return;
  const uint8_t marker = bytes[0];
  const bool lower = bytes[1] & 1;
  const std::span<const uint8_t> data = bytes.subspan(2);
  const std::string_view noise(reinterpret_cast<const char*>(data.data()),
                               (bytes[1] >> 1) % (data.size() + 1));
  const TDecodedAnswer a =
      Decode(Without(noise, ':') + EncodeAnswer(data, marker, lower) + Without(noise, ';'));
  if (marker == FrameAnswerMarker)
    FUZZ_CHECK(a.Status == TAnswerStatus::Accepted &&
               a.Data == std::vector(data.begin(), data.end()));
  else
    FUZZ_CHECK(a.Status == TAnswerStatus::Rejected);
}

// The input's bytes as a request (command, then data) in the case the command's low bit chooses;
// and the input as the text of a request.
void CheckRequest(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) {
    const uint8_t cmd = bytes[0];
    const std::span<const uint8_t> data = bytes.subspan(1);
    std::string frame = EncodeRequest(cmd, data);
    if (cmd & 1)
      for (char& c : frame)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const auto r = DecodeRequest(frame);
    FUZZ_CHECK(r && r->Cmd == cmd && r->Data == std::vector(data.begin(), data.end()));
  }
  // A request read from arbitrary text is that text, digits in upper case.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const auto r = DecodeRequest(text)) FUZZ_CHECK(EncodeRequest(r->Cmd, r->Data) == Upper(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  CheckAnswerText(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckAnswerData(bytes);
  CheckRequest(bytes);
  return 0;
}
