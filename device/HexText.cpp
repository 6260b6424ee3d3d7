// Hexadecimal text typed by users, to bytes.
#include "HexText.h"

namespace {

// Turns pairs of digits into bytes, the first digit worth sixteen times the second, so "2f" gives
// 2 * 16 + 15 = 47. Both parsers share one digit lookup whose -1 marks a bad character: the
// lenient one then stores 0 for that pair, the strict one gives up the whole text.
int Digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  return -1;
}

}  // namespace

std::vector<uint8_t> ConsoleHexToBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  // Written as i + 1 because size() - 1 would wrap round for an empty text.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = Digit(text[i]), lo = Digit(text[i + 1]);
    bytes.push_back(hi >= 0 && lo >= 0 ? static_cast<uint8_t>(hi * 16 + lo) : 0);
  }
  return bytes;
}

std::optional<std::vector<uint8_t>> ParseHexStrict(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = Digit(static_cast<unsigned char>(text[i]));
    const int lo = Digit(static_cast<unsigned char>(text[i + 1]));
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}
