// This host's name and whether a dovrixd runs as a given process id (POSIX; /proc where there is
// one tells the program's name).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "Instance.h"

TInstance ThisInstance() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  std::string host = name;
  if (const size_t dot = host.find('.'); dot != std::string::npos) host.erase(dot);
  return {host.empty() ? "localhost" : host, static_cast<long long>(::getpid())};
}

bool DovrixdRunning(long long pid) {
  if (pid <= 0 || static_cast<long long>(static_cast<pid_t>(pid)) != pid) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string program;
  if (!std::getline(comm, program)) return true;  // no /proc: the process id is all there is
  return program == "dovrixd";
}
