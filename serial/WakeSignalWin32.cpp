// TWakeSignal over a manual-reset event.
#include <windows.h>

#include "WakeSignal.h"

TWakeSignal::TWakeSignal() {
  FEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TWakeSignal::~TWakeSignal() {
  if (FEvent) ::CloseHandle(FEvent);
}

void TWakeSignal::Raise() {
  if (FEvent) ::SetEvent(FEvent);
}

bool TWakeSignal::Raised() const {
  // The zero timeout only tests the event; as it is manual-reset, a successful wait leaves it
  // signalled for later waits.
  return FEvent && ::WaitForSingleObject(FEvent, 0) == WAIT_OBJECT_0;
}
