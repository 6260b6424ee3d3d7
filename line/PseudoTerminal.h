// The pseudo-terminal of a board's line, opened in one place for the simulated board, dovrixd's
// shared line and the tests' scripted peer: the master end for whoever plays the board, the slave
// device's path for the clients, and one slave descriptor kept open in raw mode (no echo) at
// 115200 baud, so the master sees no hang-up while no client has the line open. POSIX only.
#pragma once

#include <string>

struct TPseudoTerminal {
  int Master = -1;
  int Slave = -1;
  std::string SlavePath;  // /dev/pts/N
};

// Opens a new pseudo-terminal into `pty`; both descriptors close on exec, the master does not
// block unless `blockingMaster`. The caller closes them. False with the failed step and the
// system's reason in `why` (errno kept); nothing is left open then and `pty` is as it was.
bool OpenPseudoTerminal(TPseudoTerminal& pty, std::string& why, bool blockingMaster = false);
