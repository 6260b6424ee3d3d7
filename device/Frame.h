// The board's line format as pure functions over bytes: a request to its text and back, an answer
// to its text and back. The board object, the simulated board and the fuzz targets use these; no
// I/O happens here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr uint8_t FrameAnswerMarker = 0x33;

// ":" + command + data bytes as upper-case hexadecimal pairs + ";".
std::string EncodeRequest(uint8_t cmd, std::span<const uint8_t> data);

struct TDecodedRequest {
  uint8_t Cmd = 0;
  std::vector<uint8_t> Data;
};
// One whole request frame, ":" … ";" and nothing around it; digits of either case. Nothing for an
// empty body, an odd number of digits or a character that is not a hexadecimal digit.
std::optional<TDecodedRequest> DecodeRequest(std::string_view frame);

// ":" + marker + data bytes as hexadecimal pairs (upper case unless lowerCase) + ";".
std::string EncodeAnswer(std::span<const uint8_t> data, uint8_t marker = FrameAnswerMarker,
                         bool lowerCase = false);

enum class TAnswerStatus {
  Accepted,   // framed, marker 0x33, every pair hexadecimal
  Rejected,   // no frame, too short, odd length or another marker: as if nothing came
  Malformed,  // framed, but a pair is not a hexadecimal number
};
struct TDecodedAnswer {
  TAnswerStatus Status = TAnswerStatus::Rejected;
  // Accepted: the data bytes. Malformed: the bytes decoded before the bad pair.
  std::vector<uint8_t> Data;
  // Malformed: true when the marker was read, so the bytes above replace an answer queue.
  bool MarkerRead = false;
  std::string Error;  // Malformed: what was wrong, for the user
};
// The characters read for one answer, as they came (noise before ":" included, at most up to the
// first ";"). Characters before the first ":" and after the last ";" are dropped.
TDecodedAnswer DecodeAnswer(std::string_view text);
