// Opening a board line's pseudo-terminal: posix_openpt, grantpt, unlockpt, the slave's name, and
// the slave kept open in raw mode.
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

// Builds the pair in the local `made` and moves it into `pty` only after the last step has
// succeeded, so a failure leaves the caller's struct untouched. Each failing step returns through
// `fail`, which closes whatever was opened so far.
bool OpenPseudoTerminal(TPseudoTerminal& pty, std::string& why, bool blockingMaster) {
  TPseudoTerminal made;
  auto fail = [&](const std::string& step) {
    // Taken first, because building the text and closing descriptors may change errno.
    const int saved = errno;
    why = step + ": " + std::strerror(saved);
    for (int fd : {made.Slave, made.Master})
      if (fd >= 0) ::close(fd);
    errno = saved;
    return false;
  };
  made.Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (made.Master < 0) return fail("posix_openpt");
  if (::grantpt(made.Master) != 0 || ::unlockpt(made.Master) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(made.Master, name, sizeof name) != 0) return fail("ptsname");
  made.SlavePath = name;
  if (!blockingMaster &&
      ::fcntl(made.Master, F_SETFL, ::fcntl(made.Master, F_GETFL) | O_NONBLOCK) != 0)
    return fail("fcntl");
  // The slave can be opened only after unlockpt. O_NOCTTY keeps it from becoming the process's
  // controlling terminal.
  made.Slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (made.Slave < 0) return fail("open " + made.SlavePath);
  termios tio{};
  if (::tcgetattr(made.Slave, &tio) != 0) return fail("tcgetattr " + made.SlavePath);
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  if (::tcsetattr(made.Slave, TCSANOW, &tio) != 0) return fail("tcsetattr " + made.SlavePath);
  pty = std::move(made);
  return true;
}
