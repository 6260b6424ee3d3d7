// Health checks through posix_spawn: each check is a shell in a process group of its own, waited
// for in short slices so a time-out or a cancel kills the group at once. Whatever the shell leaves
// in its group when it exits is killed too, before the shell is reaped: until then its process id,
// which names the group, cannot go to another process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Checks.h"

// Starts a shell for one check, gathers the tail of its stderr and turns the way it ended into an
// outcome. After the start, RunCheck repeats three steps: empty the pipe, ask whether the shell
// has ended, then look at the deadline and the cancel flag. Emptying the pipe as it goes matters,
// because a shell blocked on a full pipe would never finish.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t OutputKept = 4096;

// Takes what the pipe holds now; false at its end.
bool Drain(int fd, std::string& into) {
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      // Drops the oldest bytes, since the last line is what gets reported: at 5000 bytes the first
      // 904 go.
      if (into.size() > OutputKept) into.erase(0, into.size() - OutputKept);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means empty but still open; this relies on the descriptor being non-blocking, or read
    // would wait past the deadline.
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

std::string StartErrorText(int code) {
  return std::strerror(code);
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

TCheckOutcome RunCheck(const std::string& command, std::chrono::seconds timeout,
                       const std::atomic<bool>& cancel, char* const env[]) {
  TCheckOutcome o;
  o.Timeout = timeout;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) {
    o.Code = errno;
    return o;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, "/bin/sh", &files, &attr, const_cast<char* const*>(argv), env);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(err[0]);
    o.Code = spawned;
    return o;
  }
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);

  std::string output;
  bool pipeOpen = true;
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    if (pipeOpen && ::poll(&p, 1, 50) > 0) pipeOpen = Drain(err[0], output);
    if (!pipeOpen) std::this_thread::sleep_for(50ms);
    siginfo_t exited{};
    const int seen = ::waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOHANG | WNOWAIT);
    if (seen == 0 && exited.si_pid == pid) {
      // Its children go with it (`sleep 60 & true` leaves nothing behind), then it is reaped.
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
          status = -1;
          break;
        }
      break;
    }
    if (seen < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    const bool late = Clock::now() >= deadline;
    if (late || cancel) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      o.Kind = late && !cancel ? TCheckOutcome::TimedOut : TCheckOutcome::Cancelled;
      ::close(err[0]);
      return o;
    }
  }
  if (pipeOpen) Drain(err[0], output);
  ::close(err[0]);
  o.Output = LastOutputLine(output);
  if (status >= 0 && WIFEXITED(status)) {
    o.Code = WEXITSTATUS(status);
    o.Kind = o.Code == 0 ? TCheckOutcome::Passed : TCheckOutcome::Failed;
  } else {
    o.Kind = TCheckOutcome::Killed;
    o.Code = status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return o;
}
