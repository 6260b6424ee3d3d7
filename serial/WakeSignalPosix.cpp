// TWakeSignal over a pipe: raising writes one byte, and the read end stays readable for good, so
// a poll() on it ends at once.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "WakeSignal.h"

TWakeSignal::TWakeSignal() {
  if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) FPipe[0] = FPipe[1] = -1;
}

TWakeSignal::~TWakeSignal() {
  for (int fd : FPipe)
    if (fd >= 0) ::close(fd);
}

void TWakeSignal::Raise() {
  if (FPipe[1] >= 0) {
    [[maybe_unused]] auto n = ::write(FPipe[1], "x", 1);
  }
}

bool TWakeSignal::Raised() const {
  pollfd p{FPipe[0], POLLIN, 0};
  return FPipe[0] >= 0 && ::poll(&p, 1, 0) > 0;
}
