// The user's request to stop a command that runs until interrupted (Ctrl-C; on POSIX systems
// SIGINT or SIGTERM): armed once, then waited for by one thread.
#pragma once

#include <chrono>

// Call before any other thread starts: on POSIX systems the signals are then blocked in every
// thread (new threads inherit the mask) and taken only by WaitForStopRequest.
void ArmStopRequest();
// Returns once the request has come; at once when it came before.
void WaitForStopRequest();
// Waits for the request at most this long: true when it has come (now or before).
bool WaitForStopRequest(std::chrono::milliseconds bound);
