// The sub-commands of dovrixctl: each runs its exchanges through the board session, writes what
// the user sees, and returns the process exit code.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "BoardSession.h"

// Exit codes of dovrixctl.
enum TCtlExit {
  exDone = 0,
  exBoard = 1,   // the board did not answer or did not confirm, or refused the request
  exUsage = 2,   // the command line is wrong
  exNoPort = 3,  // the port could not be opened
};

// The session's notes are written from its thread (NoteLine, under Lock) until a command closes
// them, so that nothing follows its last words.
struct TNoteGate {
  std::mutex Lock;
  bool Closed = false;
};

struct TCtlOutput {
  std::ostream& Out;
  std::ostream& Err;
  TNoteGate& Notes;
  // Returns once the user asked to stop (SIGINT/SIGTERM); ends `wdt keepalive`.
  std::function<void()> WaitForStop;
};

// Runs one sub-command (args[0] is its name: info, relays, inputs, relay, wdt, clock, com) on
// the board behind the session, which must have opened its port. Usage errors in the arguments
// give exUsage with a message on Err; a malformed answer gives exBoard.
int RunBoardCommand(TBoardSession& board, const std::vector<std::string>& args, bool json,
                    TCtlOutput io);

// The line `wdt keepalive` prints for a note of the session: the local time of the change, then
// what changed. port names the line; its device is resolved anew for a line that came back.
std::string NoteLine(const TSessionNote& note, const TBoardPort& port,
                     std::chrono::milliseconds reopenInterval);

// Text for an open failure: the system's reason and, for a permission error, what to do.
std::string OpenFailureText(const std::string& what, const std::string& device, int err);
