// The sub-commands of dovrixctl: each takes an open board object and the parsed arguments,
// writes what the user sees, and returns the process exit code.
#pragma once

#include <csignal>
#include <iosfwd>
#include <string>
#include <vector>

#include "Device.h"

// Exit codes of dovrixctl.
enum TCtlExit {
  exDone = 0,
  exBoard = 1,   // the board did not answer or did not confirm, or refused the request
  exUsage = 2,   // the command line is wrong
  exNoPort = 3,  // the port could not be opened
};

struct TCtlOutput {
  std::ostream& Out;
  std::ostream& Err;
  const volatile std::sig_atomic_t* Stop;  // set by SIGINT/SIGTERM; ends `wdt keepalive`
};

// Runs one sub-command (args[0] is its name: info, relays, inputs, relay, wdt, clock, com) on
// the board. Usage errors in the arguments give exUsage with a message on Err.
int RunBoardCommand(TDovrix& board, const std::vector<std::string>& args, bool json, TCtlOutput io);

// Text for an open failure: the system's reason and, for a permission error, what to do.
std::string OpenFailureText(const std::string& what, const std::string& device, int err);
