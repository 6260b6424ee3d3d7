// TNotifier: what dovrixd tells the service manager (systemd's notification protocol): ready, its
// state in a line, reloading, stopping, and that it is alive (the service watchdog). The one place
// that knows the protocol; where there is none, every call does nothing and no watchdog is asked
// for.
#pragma once

#include <chrono>
#include <optional>
#include <string>

class TNotifier {
 public:
  // Reads the environment the service manager set (NOTIFY_SOCKET, WATCHDOG_USEC, WATCHDOG_PID).
  TNotifier();

  // READY=1 with the status, or alone when status is empty (it was told already).
  void Ready(const std::string& status);
  void Status(const std::string& status);
  void Reloading();
  void Stopping(const std::string& status);
  void Alive();  // WATCHDOG=1

  // The service watchdog's time-out, when the service manager asks for one; Alive() must come
  // more often than this (dovrixd sends it every half).
  std::optional<std::chrono::microseconds> WatchdogTimeout() const { return FWatchdog; }

 private:
  void Send(const std::string& state);
  std::optional<std::chrono::microseconds> FWatchdog;
};
