// TWakeSignalState: what a TWakeSignal is on POSIX systems, a pipe whose read end turns readable
// once the signal is raised (the header of this folder is the one the build uses there).
#pragma once

class TWakeSignalState {
 public:
  // The pipe's read end: readable once raised. Never read from.
  int Native() const { return FPipe[0]; }

 protected:
  int FPipe[2] = {-1, -1};
};
