// A program of this project started with its standard streams as a test chooses: left as they
// are, closed, or the write end of a pipe whose read end the test holds and reads only when it
// wants: a pipe filled to the brim first, so the program's next write would wait, or one whose
// reader is gone, so its writes fail.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ChildWait.h"

enum class TStdio {
  Inherited,  // the test's own
  Closed,
  Pipe,     // read by the test when it drains it
  Stalled,  // a pipe already full when the program starts
  Broken,   // a pipe whose read end is closed
};

class TStdioProcess {
 public:
  // streams: what fds 0, 1 and 2 are; env entries (NAME=value) are added to this environment.
  TStdioProcess(const char* program, const std::vector<std::string>& args,
                std::array<TStdio, 3> streams, const std::vector<std::string>& env = {}) {
    std::array<int, 3> writeEnd{-1, -1, -1};
    for (int fd = 1; fd <= 2; ++fd) {
      const TStdio s = streams[fd];
      if (s != TStdio::Pipe && s != TStdio::Stalled && s != TStdio::Broken) continue;
      int p[2];
      EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
      if (s == TStdio::Stalled) Fill(p[1]);
      if (s == TStdio::Broken) {
        ::close(p[0]);
        p[0] = -1;
      } else {
        ::fcntl(p[0], F_SETFL, O_NONBLOCK);
      }
      FRead[fd] = p[0];
      writeEnd[fd] = p[1];
    }
    TExecVectors exec(program, args, env);
    FPid = ::fork();
    if (FPid == 0) {
      for (int fd = 0; fd <= 2; ++fd)
        if (writeEnd[fd] >= 0) ::dup2(writeEnd[fd], fd);
      for (int fd = 0; fd <= 2; ++fd)
        if (streams[fd] == TStdio::Closed) ::close(fd);
      ::execve(program, exec.Argv.data(), exec.Envp.data());
      ::_exit(127);
    }
    for (int fd : writeEnd)
      if (fd >= 0) ::close(fd);
  }
  ~TStdioProcess() {
    if (FPid > 0) Finish(SIGKILL);
    for (int fd : FRead)
      if (fd >= 0) ::close(fd);
  }
  TStdioProcess(const TStdioProcess&) = delete;
  TStdioProcess& operator=(const TStdioProcess&) = delete;

  bool Running() {
    if (FPid > 0 && ::waitpid(FPid, &FStatus, WNOHANG) == FPid) FPid = -1;
    return FPid > 0;
  }
  void Signal(int signal) {
    if (FPid > 0) ::kill(FPid, signal);
  }
  // Sends the signal (0: none), then waits for the end; the exit code, or -1 for a signal.
  int Finish(int signal = 0) {
    if (FPid > 0) {
      if (signal) ::kill(FPid, signal);
      WaitChild(FPid, FStatus, "the program");
      FPid = -1;
    }
    return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
  }

  // Reads what the pipe of fd 1 or 2 holds now, so that writes waiting behind it go on, and
  // returns all that was read from it so far (a filled pipe's filling is empty lines).
  std::string Drain(int fd) {
    char buf[4096];
    for (ssize_t n; FRead[fd] >= 0 && (n = ::read(FRead[fd], buf, sizeof buf)) > 0;)
      FGot[fd].append(buf, static_cast<size_t>(n));
    return FGot[fd];
  }

 private:
  // The pipe at its smallest, then filled until a write would wait.
  static void Fill(int fd) {
    ::fcntl(fd, F_SETPIPE_SZ, 4096);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string lines(4096, '\n');
    while (::write(fd, lines.data(), lines.size()) > 0) {
    }
    EXPECT_EQ(errno, EAGAIN);
    ::fcntl(fd, F_SETFL, 0);
  }

  pid_t FPid = -1;
  int FStatus = 0;
  std::array<int, 3> FRead{-1, -1, -1};
  std::array<std::string, 3> FGot;
};
