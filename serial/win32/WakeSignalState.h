// TWakeSignalState: what a TWakeSignal is on Windows, a manual-reset event (the header of this
// folder is the one the build uses there).
#pragma once

class TWakeSignalState {
 public:
  // The event, as a HANDLE.
  void* Native() const { return FEvent; }

 protected:
  void* FEvent = nullptr;
};
