// The rate limit of refusals and warnings.
#include "TellLimit.h"

// Tell opens a kind's window or counts into it; Due and Flush hand those counts over and zero
// them.
bool TTellLimit::Tell(const std::string& kind, TTime now) {
  auto [it, fresh] = FKinds.try_emplace(kind, TKind{now, 0});
  TKind& k = it->second;
  // With counts pending, even an expired window tells nothing until Due or Flush takes them.
  if (fresh || (k.Held == 0 && now - k.Since >= FWindow)) {
    k.Since = now;
    return true;
  }
  ++k.Held;
  return false;
}

TTellLimit::TCounts TTellLimit::Due(TTime now) {
  TCounts due;
  for (auto& [kind, k] : FKinds)
    if (k.Held > 0 && now - k.Since >= FWindow) {
      due.push_back({kind, k.Held});
      k.Held = 0;
      k.Since = now;
    }
  return due;
}

// Since is left alone, so a kind flushed mid-window stays held until that window ends.
TTellLimit::TCounts TTellLimit::Flush() {
  TCounts all;
  for (auto& [kind, k] : FKinds)
    if (k.Held > 0) all.push_back({kind, std::exchange(k.Held, 0)});
  return all;
}
