// Fuzz target: hexadecimal text typed by users, the console's lenient reading (UTF-16 text made
// from the input's byte pairs) and the command line's strict one (the input as it is).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CommandSet.h"
#include "FuzzCheck.h"
#include "HexText.h"

namespace {

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

void CheckConsole(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2)
    text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  const std::vector<uint8_t> bytes = ConsoleHexToBytes(text);
  FUZZ_CHECK(bytes.size() == text.size() / 2);
  // Pairs of digits read as the strict reading reads them; any other pair is 0.
  std::string digitPairs;
  std::vector<uint8_t> digitBytes;
  for (size_t k = 0; k < bytes.size(); ++k) {
    const char16_t hi = text[2 * k], lo = text[2 * k + 1];
    if (IsHexDigit(hi) && IsHexDigit(lo)) {
      digitPairs += static_cast<char>(hi);
      digitPairs += static_cast<char>(lo);
      digitBytes.push_back(bytes[k]);
    } else {
      FUZZ_CHECK(bytes[k] == 0);
    }
  }
  FUZZ_CHECK(ParseHexStrict(digitPairs) == digitBytes);
}

void CheckStrict(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool digitsOnly = size % 2 == 0;
  for (char c : text) digitsOnly = digitsOnly && IsHexDigit(static_cast<unsigned char>(c));
  const auto bytes = ParseHexStrict(text);
  FUZZ_CHECK(bytes.has_value() == digitsOnly);
  if (!bytes) return;
  // Written out again it is the text in upper case, and the console reads the text alike.
  std::string upper(text);
  std::u16string wide(text.begin(), text.end());
  for (char& c : upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  FUZZ_CHECK(BytesToHex(*bytes) == upper);
  FUZZ_CHECK(ConsoleHexToBytes(wide) == *bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckConsole(data, size);
  CheckStrict(data, size);
  return 0;
}
