// Who holds a device and what rights it takes, from what Linux shows of it: every process's open
// files under /proc, the UUCP lock files, the device's owner group and mode. Whatever cannot be
// read is passed over quietly.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PortAccess.h"

namespace {

std::string ProcessName(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool Listed(const std::vector<TPortHolder>& holders, long pid) {
  return std::any_of(holders.begin(), holders.end(),
                     [pid](const TPortHolder& h) { return h.Pid == pid; });
}

// The number of the pseudo-terminal whose master side a descriptor is (from its fdinfo), or -1.
long PtyIndexOfMaster(const std::string& fdInfo) {
  std::ifstream in(fdInfo);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tty-index:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10);
  return -1;
}

// Processes with a descriptor on the device (path: its real path). The owner of a
// pseudo-terminal's master side (the simulated board, a terminal window) keeps its slave side
// open as well, to hold the line up between clients; that is no use of the line, and is not
// counted. ptyIndex: the pseudo-terminal's number when the device is one's slave side, else -1.
// The descriptors' links are read, never followed, so a file on a hung mount cannot stop the scan.
void ScanOpenFiles(const std::string& path, long ptyIndex, std::vector<TPortHolder>& holders) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;  // another user's process: not ours to see
    bool uses = false, owns = false;
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char target[PATH_MAX];
      const ssize_t n = ::readlink((base + "/fd/" + f->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string link(target, static_cast<size_t>(n));
      if (link == path) uses = true;
      if (ptyIndex >= 0 && (link == "/dev/ptmx" || link == "/dev/pts/ptmx") &&
          PtyIndexOfMaster(base + "/fdinfo/" + f->d_name) == ptyIndex)
        owns = true;
    }
    ::closedir(fds);
    if (uses && !owns && !Listed(holders, pid)) holders.push_back({pid, ProcessName(pid)});
  }
  ::closedir(proc);
}

// A UUCP lock file (LCK..ttyUSB0) names the process that claims the line, as text or as a binary
// number; one whose process is gone is stale.
void ScanLockFiles(const std::string& device, std::vector<TPortHolder>& holders) {
  const std::string base = device.substr(device.find_last_of('/') + 1);
  for (const char* dir : {"/run/lock/", "/var/lock/"}) {
    std::ifstream in(dir + ("LCK.." + base), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.empty()) continue;
    long pid = std::strtol(text.c_str(), nullptr, 10);
    if (pid <= 0 && text.size() == sizeof(int)) pid = *reinterpret_cast<const int*>(text.data());
    if (pid > 0 && ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0 &&
        !Listed(holders, pid))
      holders.push_back({pid, ProcessName(pid)});
  }
}

bool InGroups(gid_t gid, const std::vector<gid_t>& groups) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace

std::vector<TPortHolder> PortHolders(const std::string& device) {
  std::vector<TPortHolder> holders;
  struct stat st {};
  if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return holders;
  char real[PATH_MAX];
  const std::string path = ::realpath(device.c_str(), real) ? real : device;
  const std::string ptsDir = "/dev/pts/";
  long ptyIndex = -1;
  if (path.rfind(ptsDir, 0) == 0) ptyIndex = std::strtol(path.c_str() + ptsDir.size(), nullptr, 10);
  ScanOpenFiles(path, ptyIndex, holders);
  ScanLockFiles(path, holders);
  return holders;
}

// The device's group helps only where it has read and write rights and is no system group that
// nobody should join (root's). A user who is a member on paper but not in this login needs to log
// in again; one who has the group already gains nothing by it.
void ExplainPermission(const std::string& device, TOpenFailure& f) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return;
  const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (st.st_gid == 0 || !groupMayUse) return;
  std::vector<gid_t> now(::getgroups(0, nullptr) + 1);
  now.resize(std::max(0, ::getgroups(static_cast<int>(now.size()), now.data())));
  if (InGroups(st.st_gid, now) || ::getegid() == st.st_gid) return;
  const group* g = ::getgrgid(st.st_gid);
  f.Group = g ? g->gr_name : std::to_string(st.st_gid);
  if (const passwd* pw = ::getpwuid(::getuid())) {
    int n = 64;
    std::vector<gid_t> listed(n);
    if (::getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &n) < 0) {
      listed.resize(n);
      ::getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &n);
    }
    listed.resize(std::max(0, n));
    f.InGroupAlready = InGroups(st.st_gid, listed);
  }
}
