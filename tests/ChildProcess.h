// A program of this project run as a child process by the tests: its standard output and error
// are gathered as they come, so a test can wait for a line while the program goes on, then end
// it with a signal and read its exit code. With the small waiting and matching helpers such
// tests share.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
                const std::vector<std::string>& env = {}) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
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

  // Sends the signal (0: none), then waits for the end.
  TRun Finish(int signal = 0) {
    if (signal) ::kill(FPid, signal);
    FOutReader.join();
    FErrReader.join();
    if (::waitpid(FPid, &FStatus, 0) < 0 && errno != ECHILD) FStatus = -1;
    FPid = -1;
    TRun r;
    r.Exit = WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
    r.Out = FOut;
    r.Err = FErr;
    return r;
  }

 private:
  void Gather(int fd, std::string& into) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      std::lock_guard lock(FMutex);
      into.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  }

  pid_t FPid = -1;
  int FStatus = 0;
  mutable std::mutex FMutex;
  std::string FOut, FErr;
  std::thread FOutReader, FErrReader;
};
