// On Windows the C run-time marks fds 0, 1 and 2 in use at its start even when the process has no
// standard handles (a service), so no file opened later takes them; writes to them fail.
#include "StdStreams.h"

bool OpenClosedStdStreams() {
  return true;
}
