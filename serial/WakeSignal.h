// TWakeSignal: a one-way signal that ends a port's read wait early (its owner's stop). Raised
// once, it stays raised. Over a pipe on POSIX systems, a manual-reset event on Windows.
#pragma once

class TWakeSignal {
 public:
  TWakeSignal();
  ~TWakeSignal();
  TWakeSignal(const TWakeSignal&) = delete;
  TWakeSignal& operator=(const TWakeSignal&) = delete;

  void Raise();
  // Whether Raise has been called; never waits.
  bool Raised() const;

#ifdef _WIN32
  // The event, as a HANDLE.
  void* Native() const {
    return FEvent;
  }
#else
  // The pipe's read end: readable once raised. Never read from.
  int Native() const {
    return FPipe[0];
  }
#endif

 private:
#ifdef _WIN32
  void* FEvent = nullptr;
#else
  int FPipe[2] = {-1, -1};
#endif
};
