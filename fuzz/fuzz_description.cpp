// Fuzz target: the board's self-description from arbitrary bytes, alone, twice into the same
// board info, and after another description.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Description.h"
#include "FuzzCheck.h"

namespace {

bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TBoardInfo Decoded(std::span<const uint8_t> bytes, TBoardInfo info = {}) {
  DecodeDescription(bytes, info);
  return info;
}

void CheckFresh(const TBoardInfo& info) {
  FUZZ_CHECK(info.Temps.size() <= 255);
  // At most 255 Windows-1251 characters, each at most three bytes of UTF-8.
  FUZZ_CHECK(info.Info.size() <= 3 * 255 && IsUtf8(info.Info));
  // The clock is 0 or a date the board's year byte can give.
  if (info.DateTime != 0) {
    const TDateTimeParts p = DecodeDateTime(info.DateTime);
    FUZZ_CHECK(p.Year >= 2000 && p.Year <= 2255);
  }
  // Nothing in front: whatever no record set stays at its start value.
  if (info.NoDateTime) FUZZ_CHECK(info.DateTime == 0);
  if (!info.WDT.Enabled) FUZZ_CHECK(info.WDT == TWDT{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is a length byte, a description of that length and a second one to the end.
  if (size == 0) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const std::span<const uint8_t> first = bytes.first(std::min<size_t>(data[0], bytes.size()));
  const std::span<const uint8_t> second = bytes.subspan(first.size());
  const TBoardInfo before = Decoded(first);
  const TBoardInfo alone = Decoded(second);
  CheckFresh(before);
  CheckFresh(alone);
  // The same description twice in a row says what it said once.
  FUZZ_CHECK(Decoded(second, alone) == alone);

  // A description after another one: the fields every description carries come from the second
  // alone; the records it lacks keep what the first said.
  const TBoardInfo after = Decoded(second, before);
  FUZZ_CHECK(after.RelaysCount == alone.RelaysCount && after.InputsCount == alone.InputsCount);
  FUZZ_CHECK(after.Info == alone.Info && after.COMCount == alone.COMCount);
  FUZZ_CHECK(after.NoDateTime == alone.NoDateTime && after.WDT.Enabled == alone.WDT.Enabled);
  FUZZ_CHECK(after.DateTime == (alone.NoDateTime ? before.DateTime : alone.DateTime));
  TWDT kept = before.WDT;
  kept.Enabled = false;
  FUZZ_CHECK(after.WDT == (alone.WDT.Enabled ? alone.WDT : kept));
  // Without temperatures in the second, or with an empty record, the list stays or empties.
  if (alone.Temps.empty())
    FUZZ_CHECK(after.Temps == before.Temps || after.Temps.empty());
  else
    FUZZ_CHECK(after.Temps == alone.Temps);
  return 0;
}
