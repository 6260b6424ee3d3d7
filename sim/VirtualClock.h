// TVirtualClock: a board's time that stands still until a test moves it (Advance), so a test can
// put the board exactly before or at a moment (the last second of a watchdog's count, a late
// answer's time) instead of sleeping and hoping. Safe to use from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "SimClock.h"

class TVirtualClock final : public TSimClock {
 public:
  // The start is arbitrary: a board's times are only ever compared with each other.
  explicit TVirtualClock(TimePoint start = TimePoint{} + std::chrono::hours(1)) : FNow(start) {}

  TimePoint Now() const override;
  bool Runs() const override { return false; }
  int Watch(std::function<void()> moved) override;
  void Unwatch(int id) override;

  // Moves the time on by `by` (negative: not at all) and then tells every watcher.
  void Advance(std::chrono::milliseconds by);

 private:
  mutable std::mutex FM;  // the time and the watchers
  std::mutex FCalling;    // held while watchers are called, so Unwatch waits for them
  TimePoint FNow;
  int FNextId = 1;
  std::map<int, std::function<void()>> FWatchers;
};
