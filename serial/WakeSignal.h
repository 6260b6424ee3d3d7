// TWakeSignal: a one-way signal that ends a port's read wait early (its owner's stop). Raised
// once, it stays raised. Over a pipe on POSIX systems, a manual-reset event on Windows; what the
// system waits on is its TWakeSignalState (posix/WakeSignalState.h, win32/WakeSignalState.h).
#pragma once

#include "WakeSignalState.h"

class TWakeSignal : private TWakeSignalState {
 public:
  TWakeSignal();
  ~TWakeSignal();
  TWakeSignal(const TWakeSignal&) = delete;
  TWakeSignal& operator=(const TWakeSignal&) = delete;

  void Raise();
  // Whether Raise has been called; never waits.
  bool Raised() const;

  // What the system waits on: the pipe's read end, or the event's HANDLE.
  using TWakeSignalState::Native;
};
