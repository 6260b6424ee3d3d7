// The steady clock a simulated board runs on unless it is given another.
#include "SimClock.h"

std::shared_ptr<TSimClock> TSteadySimClock::Shared() {
  static const std::shared_ptr<TSimClock> clock = std::make_shared<TSteadySimClock>();
  return clock;
}
