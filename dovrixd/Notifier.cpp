// sd_notify from libsystemd behind TNotifier; without libsystemd the calls are no-ops.
#include "Notifier.h"

#include <cstdint>

#ifdef DOVRIXD_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

TNotifier::TNotifier() {
#ifdef DOVRIXD_HAVE_SYSTEMD
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) FWatchdog = std::chrono::microseconds(usec);
#endif
}

void TNotifier::Send([[maybe_unused]] const std::string& state) {
#ifdef DOVRIXD_HAVE_SYSTEMD
  sd_notify(0, state.c_str());
#endif
}

void TNotifier::Ready(const std::string& status) {
  Send("READY=1\nSTATUS=" + status);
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
