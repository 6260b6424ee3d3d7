// The one way tests wait: poll a condition until it holds, with a bound that only stops a test
// that would otherwise hang. Tests wait for the state they need (a request count, a result, a log
// line), never for a fixed time; a slow machine makes them slower, not red.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

// Generous on purpose: a condition that is coming is met long before it.
inline constexpr std::chrono::milliseconds WaitBound = 10s;

// Checks `done` until it holds; between checks runs `between` (a UI test pumps its event loop
// there) or else sleeps a few milliseconds. False when it still does not hold after `bound`.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = WaitBound,
                      const std::function<void()>& between = {}) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    if (between)
      between();
    else
      std::this_thread::sleep_for(5ms);
  }
  return true;
}
