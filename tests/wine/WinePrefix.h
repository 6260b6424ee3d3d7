// What the Wine harnesses (tests/wine) share: running a Windows program under Wine, Wine's own
// commands run quietly, and TWinePrefix, a throwaway Wine prefix with the simulator's
// pseudo-terminals as COM ports, registered the way Wine lists ports through QueryDosDevice
// (values of the registry key HKLM\Software\Wine\Ports, read when the Wine server starts). The
// Wine server it starts is kept until the prefix ends, away from the pipes of the programs tested.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PtyPeer.h"

// A Windows program's text output ends its lines with CR LF; the tests compare LF lines.
inline std::string WithoutCR(std::string text) {
  std::erase(text, '\r');
  return text;
}

inline TRun Wine(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  TRun r = TChildProcess(WINE_PATH, args, env).Finish();
  r.Out = WithoutCR(r.Out);
  r.Err = WithoutCR(r.Err);
  return r;
}

// Runs a program with its standard streams on /dev/null and waits for it; its exit code. For Wine's
// own commands that leave a server or system processes behind: those would hold a pipe open.
inline int Quiet(const char* program, std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  int status = 0;
  // Wine's first start in a new prefix takes a while.
  if (pid < 0 || !WaitChild(pid, status, program, 4 * ChildBound)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The device a symbolic link leads to; empty when there is none.
inline std::string PtyOf(const std::filesystem::path& link) {
  std::error_code ec;
  return std::filesystem::read_symlink(link, ec).string();
}

// A Wine prefix of its own in a temporary folder (WINEPREFIX and Wine's quiet settings are set
// for this process and its children) with the given COM numbers standing for the given devices.
// Made in Start (seconds), which fails the test with a fatal failure when a step fails.
class TWinePrefix {
 public:
  TWinePrefix() : Dir(std::make_unique<TTempConfig>()) {}
  ~TWinePrefix() { Quiet(WINESERVER_PATH, {"-k"}); }

  void Start(const std::map<int, std::string>& ports) {
    ::setenv("WINEPREFIX", (Dir->Dir() / "prefix").c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);  // no Mono or Gecko installer
    ASSERT_EQ(Quiet(WINE_PATH, {"wineboot", "-i"}), 0);
    for (const auto& [n, device] : ports)
      ASSERT_EQ(Quiet(WINE_PATH, {"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v",
                                  "COM" + std::to_string(n), "/d", device, "/f"}),
                0);
    // The ports are read when the server starts: a new one, with Wine's system processes.
    Quiet(WINESERVER_PATH, {"-k"});
    Quiet(WINESERVER_PATH, {"-w"});
    ASSERT_EQ(Quiet(WINESERVER_PATH, {"-p"}), 0);
    ASSERT_EQ(Quiet(WINE_PATH, {"wineboot"}), 0);
  }
  static std::filesystem::path DosDevices() {
    return std::filesystem::path(::getenv("WINEPREFIX")) / "dosdevices";
  }

  std::unique_ptr<TTempConfig> Dir;  // the prefix is its folder "prefix"
};
