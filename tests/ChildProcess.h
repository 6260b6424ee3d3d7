// A program of this project run as a child process by the tests: its standard output and error
// are gathered as they come, so a test can wait for a line while the program goes on, then end
// it with a signal and read its exit code. With the small waiting and matching helpers such
// tests share.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildWait.h"
#include "WaitUntil.h"

extern char** environ;

using namespace std::chrono_literals;

struct TRun {
  int Exit = -1;
  std::string Out, Err;
};

// Lines of the text that match the pattern as a whole.
inline int CountLines(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += std::regex_match(line, re);
  return n;
}

// execve's vectors: the program and its arguments, and this environment with env entries
// (NAME=value) added. They point into program, args and env, which must outlive them.
struct TExecVectors {
  std::vector<char*> Argv, Envp;
  TExecVectors(const char* program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
    Argv.push_back(const_cast<char*>(program));
    for (const auto& a : args) Argv.push_back(const_cast<char*>(a.c_str()));
    Argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) Envp.push_back(*e);
    for (const auto& e : env) Envp.push_back(const_cast<char*>(e.c_str()));
    Envp.push_back(nullptr);
  }
};

class TChildProcess {
 public:
  // Runs the program with the arguments; env entries (NAME=value) are added to this environment.
  TChildProcess(const char* program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {})
      : FProgram(program) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(FStop, O_CLOEXEC), 0);
    TExecVectors exec(program, args, env);
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(program, exec.Argv.data(), exec.Envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    FOutReader = std::thread([this, fd = out[0]] { Gather(fd, FOut); });
    FErrReader = std::thread([this, fd = err[0]] { Gather(fd, FErr); });
  }
  ~TChildProcess() {
    if (FPid > 0) Finish(SIGKILL);
    for (int fd : FStop) ::close(fd);
  }

  std::string Err() const {
    std::lock_guard lock(FMutex);
    return FErr;
  }
  // The standard output gathered so far, the process going on.
  std::string Out() const {
    std::lock_guard lock(FMutex);
    return FOut;
  }
  // Waits until a line of stderr matches the pattern.
  bool Says(const std::string& pattern, std::chrono::milliseconds bound = 10s) {
    return WaitUntil([&] { return CountLines(Err(), pattern) > 0; }, bound);
  }
  bool Running() { return FPid > 0 && ::waitpid(FPid, &FStatus, WNOHANG) == 0; }
  void Signal(int signal) { ::kill(FPid, signal); }
  pid_t Pid() const { return FPid; }

  // Sends the signal (0: none), then waits for the end, for bound at most: a program still
  // running then is killed and the test fails. Its output is gathered until the pipes close, which
  // a process it left behind may put off: that wait has the same bound.
  TRun Finish(int signal = 0, std::chrono::milliseconds bound = ChildBound) {
    if (signal) ::kill(FPid, signal);
    WaitChild(FPid, FStatus, FProgram, bound);
    FPid = -1;
    if (!WaitUntil([&] { return FReadersDone == 2; }, bound))
      ADD_FAILURE() << FProgram << " ended, but its output did not: something it left holds it";
    (void)!::write(FStop[1], "x", 1);
    FOutReader.join();
    FErrReader.join();
    TRun r;
    r.Exit = WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
    r.Out = FOut;
    r.Err = FErr;
    return r;
  }

 private:
  // Reads fd to its end, or until the stop pipe turns readable.
  void Gather(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {FStop[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) break;  // stopped
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(FMutex);
      into.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    ++FReadersDone;
  }

  std::string FProgram;
  int FStop[2] = {-1, -1};  // written to once the gathering is to end
  std::atomic<int> FReadersDone{0};
  pid_t FPid = -1;
  int FStatus = 0;
  mutable std::mutex FMutex;
  std::string FOut, FErr;
  std::thread FOutReader, FErrReader;
};
