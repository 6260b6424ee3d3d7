// THeldPort: another program holding a serial device, as a port is held exclusively (an flock on
// the open device): a child process of its own, so that the holder can be told by its process id.
// The child keeps none of the test's descriptors (a simulated board's pseudo-terminal master
// among them), so it holds nothing but the device.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ChildWait.h"

class THeldPort {
 public:
  explicit THeldPort(const std::string& device) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      // Only async-signal-safe calls: the test has threads.
      const int keep = ready[1];
      ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
      ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
      const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(keep, &held, 1);
      ::close(keep);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 'n';
    FHeld = FPid > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~THeldPort() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    int status = 0;
    WaitChild(FPid, status, "the port's holder");
  }
  THeldPort(const THeldPort&) = delete;
  THeldPort& operator=(const THeldPort&) = delete;

  // The device is open and locked in the child.
  bool Held() const { return FHeld; }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  bool FHeld = false;
};
