// A bare keeper: the idle window's traffic with nothing but the system calls it needs, the floor
// scripts/idle-ratios.sh measures the window against. It opens the line raw, arms the watchdog
// once (60 s, relay 1, as the script's window settings ask), then polls (commands 3, 4 and 2)
// every 100 ms and restarts the count every 300 ms, each exchange a write and poll/read until ";".
// Between exchanges it sleeps until the next one is due. Runs until SIGTERM or SIGINT. With
// --polls-only it neither arms nor restarts, as the window that keeps nothing.
//   bench_bare_keeper DEVICE [--polls-only]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t Stop = 0;

void OnSignal(int) {
  Stop = 1;
}

// Writes the request and reads until the answer's ";" (or 500 ms of nothing).
bool Exchange(int fd, const char* request) {
  const size_t n = std::strlen(request);
  if (::write(fd, request, n) != static_cast<ssize_t>(n)) return false;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) return false;
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return false;
    if (std::memchr(buf, ';', static_cast<size_t>(got))) return true;
  }
}

long long NowNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void SleepUntil(long long ns) {
  const timespec t{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
  ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const bool pollsOnly = argc == 3 && std::strcmp(argv[2], "--polls-only") == 0;
  if (argc != 2 && !pollsOnly) {
    std::fprintf(stderr, "usage: bench_bare_keeper DEVICE [--polls-only]\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  if (fd < 0 || ::tcgetattr(fd, &t) != 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 3;
  }
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  constexpr long long PollNs = 100000000LL, RestartNs = 300000000LL;
  unsigned long failed = pollsOnly || Exchange(fd, ":5A003C01;") ? 0 : 1;
  long long nextPoll = NowNs();
  long long nextRestart = pollsOnly ? LLONG_MAX : nextPoll;
  while (!Stop) {
    SleepUntil(nextPoll < nextRestart ? nextPoll : nextRestart);
    const long long now = NowNs();
    // The restart first when both are due, as the window's session sends it.
    if (now >= nextRestart) {
      nextRestart += RestartNs;
      if (!Exchange(fd, ":5B;")) ++failed;
    }
    if (now >= nextPoll) {
      nextPoll += PollNs;
      for (const char* r : {":03;", ":04;", ":02;"})
        if (!Exchange(fd, r)) ++failed;
    }
  }
  ::close(fd);
  if (failed) std::fprintf(stderr, "%lu exchanges were not answered\n", failed);
  return failed ? 1 : 0;
}
