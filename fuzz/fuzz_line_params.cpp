// Fuzz target: line settings ("115200,8,N,1") from arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "TxRx.h"

namespace {

bool Same(const TLineParams& a, const TLineParams& b) {
  return a.Rate == b.Rate && a.Bits == b.Bits && a.Parity == b.Parity && a.StopBits == b.StopBits;
}

// The settings written out the way users type them.
std::string Text(const TLineParams& p) {
  static constexpr const char* Bits[] = {"5", "6", "7", "8"};
  static constexpr const char* Parity[] = {"N", "E", "O"};
  return std::to_string(p.Rate) + "," + Bits[p.Bits] + "," + Parity[p.Parity] + "," +
         (p.StopBits == sbTwo ? "2" : "1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TLineParams p = ParseLineParams(text);
  FUZZ_CHECK(p.Bits >= db5 && p.Bits <= db8);
  FUZZ_CHECK(p.Parity >= prNone && p.Parity <= prOdd);
  FUZZ_CHECK(p.StopBits == sbOne || p.StopBits == sbTwo);
  // Spaces mean nothing.
  if (text.find(' ') != std::string::npos) {
    std::string packed;
    for (char c : text)
      if (c != ' ') packed += c;
    FUZZ_CHECK(Same(ParseLineParams(packed), p));
  }
  // What was read, written out, reads back the same.
  FUZZ_CHECK(Same(ParseLineParams(Text(p)), p));
  return 0;
}
