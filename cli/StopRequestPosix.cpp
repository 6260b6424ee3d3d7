// The stop request through blocked signals taken with sigwait.
#include <pthread.h>

#include <csignal>

#include "StopRequest.h"

namespace {
sigset_t StopSignals;
}

void ArmStopRequest() {
  sigemptyset(&StopSignals);
  sigaddset(&StopSignals, SIGINT);
  sigaddset(&StopSignals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &StopSignals, nullptr);
}

void WaitForStopRequest() {
  int signal = 0;
  while (::sigwait(&StopSignals, &signal) != 0) {
  }
}
