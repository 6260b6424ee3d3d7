// The tests' child processes end within their bound: a program that hangs, or one that leaves
// something behind holding its output, fails its test instead of stopping the suite.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "ChildProcess.h"

namespace {

TEST(ChildProcess, AProgramThatEndsGivesItsExitAndOutput) {
  const TRun r = TChildProcess("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}).Finish();
  EXPECT_EQ(r.Exit, 3);
  EXPECT_EQ(r.Out, "out\n");
  EXPECT_EQ(r.Err, "err\n");
}

TEST(ChildProcess, AProgramStillRunningAfterTheBoundIsKilledAndFailsTheTest) {
  TChildProcess sleeper("/bin/sleep", {"1000"});
  TRun r;
  EXPECT_NONFATAL_FAILURE(r = sleeper.Finish(0, 200ms), "had not ended after 200 ms: killed");
  EXPECT_EQ(r.Exit, -1);
}

// The shell ends at once; the sleep it started keeps its standard output open.
TEST(ChildProcess, OutputHeldByWhatTheProgramLeftEndsAfterTheBound) {
  TChildProcess shell("/bin/sh", {"-c", "sleep 1000 & echo $! >&2"});
  ASSERT_TRUE(WaitUntil([&] { return !shell.Err().empty(); }));
  const pid_t left = std::stoi(shell.Err());
  TRun r;
  EXPECT_NONFATAL_FAILURE(r = shell.Finish(0, 200ms), "something it left holds it");
  EXPECT_EQ(r.Exit, 0);
  ::kill(left, SIGKILL);
}

}  // namespace
