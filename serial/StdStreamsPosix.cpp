// The closed standard streams opened on /dev/null, each under its own number.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "StdStreams.h"

bool OpenClosedStdStreams() {
  bool all = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Not close-on-exec: a program started from here gets the stream as its own too.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      all = false;
      continue;
    }
    // The lowest free number is fd itself unless a lower one could not be opened.
    if (opened != fd) {
      all = all && ::dup2(opened, fd) == fd;
      ::close(opened);
    }
  }
  return all;
}
