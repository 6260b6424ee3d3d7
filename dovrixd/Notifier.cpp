// What dovrixd tells the service manager, by the notification protocol itself: one datagram per
// message to the socket named in NOTIFY_SOCKET (a path, or "@name" in the abstract namespace), and
// the service watchdog's time-out from WATCHDOG_USEC when WATCHDOG_PID is unset or this process's.
// No libsystemd (and none of the libraries it loads) is needed. Where there is no such service
// manager (DOVRIXD_NOTIFY_SOCKET unset, as on Windows) every call does nothing.
#include "Notifier.h"

#ifdef DOVRIXD_NOTIFY_SOCKET
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Decimal.h"
#endif

TNotifier::TNotifier() {
#ifdef DOVRIXD_NOTIFY_SOCKET
  const char* usec = std::getenv("WATCHDOG_USEC");
  const char* pid = std::getenv("WATCHDOG_PID");
  if (pid && ParseDecimal(pid, 1, 1LL << 40) != static_cast<long long>(::getpid())) return;
  if (!usec) return;
  if (const auto n = ParseDecimal(usec, 1, 1LL << 50)) FWatchdog = std::chrono::microseconds(*n);
#endif
}

void TNotifier::Send([[maybe_unused]] const std::string& state) {
#ifdef DOVRIXD_NOTIFY_SOCKET
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || (path[0] != '/' && path[0] != '@')) return;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  if (length >= sizeof a.sun_path) return;
  std::memcpy(a.sun_path, path, length);
  if (a.sun_path[0] == '@') a.sun_path[0] = 0;  // the abstract namespace
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A path's address ends at its terminating zero; an abstract name's at its last character.
  const auto size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (path[0] == '/' ? 1 : 0));
  [[maybe_unused]] const ssize_t sent =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), size);
  ::close(fd);
#endif
}

void TNotifier::Ready(const std::string& status) {
  Send(status.empty() ? std::string("READY=1") : "READY=1\nSTATUS=" + status);
}

void TNotifier::Status(const std::string& status) {
  Send("STATUS=" + status);
}

void TNotifier::Reloading() {
  Send("RELOADING=1\nSTATUS=reloading the settings");
}

void TNotifier::Stopping(const std::string& status) {
  Send("STOPPING=1\nSTATUS=" + status);
}

void TNotifier::Alive() {
  Send("WATCHDOG=1");
}
