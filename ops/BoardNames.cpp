// The names and classes of relays and inputs, and the rule of what they take.
#include "BoardNames.h"

#include <algorithm>

#include "Decimal.h"
#include "Utf8.h"

// Turns setting keys into a kind and a number, and stores checked values under them. BoardNameKey
// yields the 1-based n that SetBoardName expects and turns into an array index. Names are checked
// by their characters and length, classes by lookup in the list returned here, which is built on
// the first call and shared by later ones.
const std::vector<std::string>& BinarySensorClasses() {
  static const std::vector<std::string> classes = {"battery",
                                                   "battery_charging",
                                                   "carbon_monoxide",
                                                   "cold",
                                                   "connectivity",
                                                   "door",
                                                   "garage_door",
                                                   "gas",
                                                   "heat",
                                                   "light",
                                                   "lock",
                                                   "moisture",
                                                   "motion",
                                                   "moving",
                                                   "occupancy",
                                                   "opening",
                                                   "plug",
                                                   "power",
                                                   "presence",
                                                   "problem",
                                                   "running",
                                                   "safety",
                                                   "smoke",
                                                   "sound",
                                                   "tamper",
                                                   "update",
                                                   "vibration",
                                                   "window"};
  return classes;
}

// Writes kind and n only when the whole key fits; on false both keep their old values. For
// input-10-class the prefix takes 6 characters, the next dash is at 8, so the number is "10" and
// the rest "class".
bool BoardNameKey(const std::string& key, TBoardNameKind& kind, int& n) {
  for (const auto& [prefix, count] :
       {std::pair<std::string, int>{"relay-", 8}, std::pair<std::string, int>{"input-", 10}}) {
    if (key.rfind(prefix, 0) != 0) continue;
    const size_t dash = key.find('-', prefix.size());
    if (dash == std::string::npos) return false;
    const auto number = ParseDecimal(key.substr(prefix.size(), dash - prefix.size()), 1, count);
    const std::string what = key.substr(dash + 1);
    // A leading zero is refused, so relay-03-name is no second spelling of relay-3-name.
    if (!number || key[prefix.size()] == '0') return false;
    const bool relay = prefix == "relay-";
    // The rest must match whole: relay-3-name-x is refused, and so is relay-3-class, since only
    // inputs have classes.
    if (what == "name")
      kind = relay ? TBoardNameKind::RelayName : TBoardNameKind::InputName;
    else if (what == "class" && !relay)
      kind = TBoardNameKind::InputClass;
    else
      return false;
    n = static_cast<int>(*number);
    return true;
  }
  return false;
}

TBoardNameProblem SetBoardName(TBoardNames& names, TBoardNameKind kind, int n,
                               const std::string& value) {
  // n must be at least 1: 0 would wrap to a huge index and make at() throw.
  const auto at = static_cast<size_t>(n - 1);
  if (kind == TBoardNameKind::InputClass) {
    const auto& classes = BinarySensorClasses();
    // The match is exact, so "Door" or an empty value is refused and the class set before stays.
    if (std::find(classes.begin(), classes.end(), value) == classes.end())
      return TBoardNameProblem::NotAClass;
    names.InputClasses.at(at) = value;
    return TBoardNameProblem::None;
  }
  size_t characters = 0;
  // Counts characters, not bytes: i moves on by each sequence's length. A length of 0 ends the
  // check, as i would otherwise never advance.
  for (size_t i = 0; i < value.size(); ++characters) {
    const size_t length = Utf8Length(value, i);
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (length == 0 || c < 0x20 || c == 0x7f) return TBoardNameProblem::NotAName;
    i += length;
  }
  // 64 two-byte characters, 128 bytes, still pass. An empty value is refused, so it cannot clear a
  // name.
  if (characters == 0 || characters > 64) return TBoardNameProblem::NotAName;
  (kind == TBoardNameKind::RelayName ? names.Relays.at(at) : names.Inputs.at(at)) = value;
  return TBoardNameProblem::None;
}
