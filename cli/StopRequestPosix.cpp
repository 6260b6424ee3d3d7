// The stop request through blocked signals taken with sigwait, and SIGPIPE ignored where a broken
// output must not stop the program. A request taken by the timed wait is remembered, so a later
// wait returns at once.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "StopRequest.h"

namespace {
sigset_t StopSignals;
bool Requested = false;  // only the one waiting thread reads and writes it
}  // namespace

void ArmStopRequest() {
  sigemptyset(&StopSignals);
  sigaddset(&StopSignals, SIGINT);
  sigaddset(&StopSignals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &StopSignals, nullptr);
}

void WaitForStopRequest() {
  int signal = 0;
  while (!Requested && ::sigwait(&StopSignals, &signal) != 0) {
  }
  Requested = true;
}

void IgnoreBrokenOutput() {
  ::signal(SIGPIPE, SIG_IGN);
}

bool WaitForStopRequest(std::chrono::milliseconds bound) {
  if (Requested) return true;
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::max(std::chrono::nanoseconds(0), end - std::chrono::steady_clock::now());
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(s.count()), static_cast<long>((left - s).count())};
    if (::sigtimedwait(&StopSignals, nullptr, &wait) >= 0) return Requested = true;
    if (errno != EINTR) return false;  // EAGAIN: the time is up
  }
}
