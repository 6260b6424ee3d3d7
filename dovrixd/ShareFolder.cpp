// The shared lines' port folder: made and opened without following links, its owner checked on
// the descriptor opened, its mode set on that descriptor.
#include "ShareFolder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SettingsFile.h"

namespace fs = std::filesystem;

namespace {

std::string UserText(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  char buf[1024];
  const bool named = ::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found;
  return (named ? std::string(found->pw_name) + " " : std::string()) + "(uid " +
         std::to_string(uid) + ")";
}

// Opens the folder `name` in `at` (AT_FDCWD: name is a path) without following a link, making it
// (0700 at first) when absent; made says whether it was made here. -1 with the reason when it
// cannot be opened, is a link (linkAdvice: what to do then) or belongs to another user than root
// or dovrixd's.
int OpenOwnFolder(int at, const std::string& name, const std::string& path,
                  const std::string& linkAdvice, bool& made, struct stat& st, std::string& why) {
  made = ::mkdirat(at, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    why = "cannot make " + path + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat own {};
    if (::fstatat(at, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode))
      why = path + " is a symbolic link: dovrixd registers shared lines in a real folder only (" +
            linkAdvice + ")";
    else
      why = "cannot open the folder " + path + ": " + std::strerror(err);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    why = "cannot look at " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    why = path + " belongs to user " + UserText(st.st_uid) + ", neither root nor dovrixd's user " +
          UserText(::geteuid()) + ": dovrixd registers shared lines in its own folders only";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether members of the group lose their way at a folder of this mode and group.
bool KeepsOut(const struct stat& st, const group* dialout) {
  return !(st.st_mode & S_IXOTH) && !((st.st_mode & S_IXGRP) && st.st_gid == dialout->gr_gid);
}

// Whether dovrixd may give its files to the group: as root, or as one of its members.
bool MayGiveTo(gid_t gid) {
  if (::geteuid() == 0 || ::getegid() == gid) return true;
  gid_t groups[256];
  const int n = ::getgroups(256, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] == gid) return true;
  return false;
}

}  // namespace

TShareFolder::~TShareFolder() {
  if (FFd >= 0) ::close(FFd);
}

bool TShareFolder::Open(const fs::path& portFolder, std::string& why) {
  FAdvice.clear();
  const fs::path configDir =
      portFolder.parent_path().empty() ? fs::path(".") : portFolder.parent_path();
  std::error_code ec;
  if (!configDir.parent_path().empty()) fs::create_directories(configDir.parent_path(), ec);
  bool made = false;
  struct stat config {};
  const int top = OpenOwnFolder(AT_FDCWD, configDir.string(), configDir.string(),
                                "give the folder it leads to as --config-dir", made, config, why);
  if (top < 0) return false;
  // Only the ports/ folder in it decides who reaches the lines.
  if (made) {
    ::fchmod(top, 0755);
    config.st_mode = S_IFDIR | 0755;
  }
  struct stat ports {};
  FFd = OpenOwnFolder(top, portFolder.filename().string(), portFolder.string(),
                      "make it a folder of its own", made, ports, why);
  ::close(top);
  if (FFd < 0) return false;
  const group* dialout = ::getgrnam("dialout");
  const bool madePorts = made;
  if (madePorts) {
    const bool grouped = dialout && ::fchown(FFd, static_cast<uid_t>(-1), dialout->gr_gid) == 0;
    ::fchmod(FFd, grouped ? 0750 : 0700);
  }
  // The lines are the group's only where dovrixd may give them to it.
  if (!dialout || !MayGiveTo(dialout->gr_gid)) return true;
  if (KeepsOut(config, dialout))
    FAdvice = configDir.string() + " (mode " + OctalMode(config.st_mode) +
              ") keeps the group dialout from the shared lines: chmod o+x " + configDir.string();
  else if (!madePorts && KeepsOut(ports, dialout))
    FAdvice = portFolder.string() + " (mode " + OctalMode(ports.st_mode) +
              ") keeps the group dialout from the shared lines: chgrp dialout " +
              portFolder.string() + " && chmod 0750 " + portFolder.string();
  return true;
}
