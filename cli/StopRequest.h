// The user's request to stop a command that runs until interrupted (Ctrl-C; on POSIX systems
// SIGINT or SIGTERM): armed once, then waited for by one thread; and a broken output that must not
// stop such a command.
#pragma once

#include <chrono>

// Call before any other thread starts: on POSIX systems the signals are then blocked in every
// thread (new threads inherit the mask) and taken only by WaitForStopRequest.
void ArmStopRequest();
// Returns once the request has come; at once when it came before.
void WaitForStopRequest();
// Waits for the request at most this long: true when it has come (now or before).
bool WaitForStopRequest(std::chrono::milliseconds bound);
// A reader of the output that goes away (a pager quit, a pipe closed) does not stop the program:
// its writes fail instead (on POSIX systems SIGPIPE is ignored). For a command only the user stops.
void IgnoreBrokenOutput();
