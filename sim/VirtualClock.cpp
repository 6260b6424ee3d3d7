// A clock that moves only when told, and tells its watchers when it did.
#include "VirtualClock.h"

#include <utility>
#include <vector>

TSimClock::TimePoint TVirtualClock::Now() const {
  std::lock_guard lock(FM);
  return FNow;
}

int TVirtualClock::Watch(std::function<void()> moved) {
  std::lock_guard lock(FM);
  const int id = FNextId++;
  FWatchers.emplace(id, std::move(moved));
  return id;
}

void TVirtualClock::Unwatch(int id) {
  // Taken before FM, in the same order as in Advance, so the two cannot deadlock; a watcher must
  // not call Unwatch or Advance itself, since its caller holds FCalling.
  std::lock_guard calling(FCalling);
  std::lock_guard lock(FM);
  FWatchers.erase(id);
}

void TVirtualClock::Advance(std::chrono::milliseconds by) {
  std::lock_guard calling(FCalling);
  std::vector<std::function<void()>> watchers;
  {
    std::lock_guard lock(FM);
    if (by.count() > 0) FNow += by;
    for (const auto& [id, moved] : FWatchers) watchers.push_back(moved);
  }
  // FM is free again here, so a watcher can read Now().
  for (const auto& moved : watchers) moved();
}
