// TSimClock: the time a simulated board lives by. The board reads it for its watchdog, its clock,
// the time stamps of requests and the pace of late and slow answers. The default runs with the
// steady clock; a test hands a board a clock it moves itself (TVirtualClock).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class TSimClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TSimClock() = default;

  virtual TimePoint Now() const = 0;
  // True when the time runs by itself, so a board can wait for its next deadline; false when it
  // moves only when told, so a board waits to be called through Watch() instead.
  virtual bool Runs() const = 0;
  // `moved` is called after every move of the time, from the thread that moved it, until
  // Unwatch(the number returned); once Unwatch returns it is not called any more. A clock that
  // runs by itself calls nobody.
  virtual int Watch(std::function<void()> moved) = 0;
  virtual void Unwatch(int id) = 0;
};

// The steady clock, as a board without a clock of its own uses it.
class TSteadySimClock final : public TSimClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool Runs() const override { return true; }
  int Watch(std::function<void()>) override { return 0; }
  void Unwatch(int) override {}

  // The one every board shares by default.
  static std::shared_ptr<TSimClock> Shared();
};
