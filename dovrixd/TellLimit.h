// TTellLimit: refusals and warnings told at a bounded rate, so that a flood of bad messages costs
// a few lines and not one each: the first of a kind is told in full, the others of its minute are
// counted and told as one count when the minute is over (or at the end). Pure: the caller gives
// the time and does the telling.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class TTellLimit {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  using TCounts = std::vector<std::pair<std::string, uint64_t>>;  // kind, how many not told

  explicit TTellLimit(std::chrono::seconds window = std::chrono::seconds(60)) : FWindow(window) {}
  // Whether this one of the kind is told now; else it is counted.
  bool Tell(const std::string& kind, TTime now);
  // The kinds whose minute is over with some counted, and their counts; their next minute starts.
  TCounts Due(TTime now);
  // Every count not yet told, as at the end.
  TCounts Flush();

 private:
  struct TKind {
    TTime Since;
    uint64_t Held = 0;
  };
  std::chrono::seconds FWindow;
  std::map<std::string, TKind> FKinds;
};
