// Waiting for a child process's end, always with a bound: past it the child is killed, reaped and
// named in a test failure, so a program that hangs fails its test instead of stopping the suite.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "WaitUntil.h"

// Longer than any program a test runs should take, shorter than a test's own time-out.
inline constexpr std::chrono::milliseconds ChildBound = 60s;

// Waits for pid to end and stores its wait status in status (-1 when it cannot be had). True when
// it ended within bound; false when it had to be killed, which fails the test. A child reaped
// already elsewhere (a WNOHANG poll) counts as ended, its status as it was.
inline bool WaitChild(pid_t pid, int& status, const std::string& what,
                      std::chrono::milliseconds bound = ChildBound) {
  if (pid <= 0) return true;
  auto reaped = [&] {
    int s = 0;
    const pid_t r = ::waitpid(pid, &s, WNOHANG);
    if (r == pid) status = s;
    return r == pid || (r < 0 && errno == ECHILD);
  };
  if (WaitUntil(reaped, bound)) return true;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ADD_FAILURE() << what << " (pid " << pid << ") had not ended after " << bound.count()
                << " ms: killed";
  return false;
}
