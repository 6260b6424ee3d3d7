// The keeper record's system parts on Linux: the kernel's boot id, the state folder systemd gives
// (or the user's), and the atomic save (a new file fsynced, renamed over the old, the folder
// fsynced).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "KeeperRecord.h"

namespace fs = std::filesystem;

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (!std::getline(in, id) || id.empty()) return "unknown";
  return id;
}

bool SameBoot(const std::string& a, const std::string& b) {
  return a == b && a != "unknown";
}

// The option, else systemd's StateDirectory= (the first of its folders), else /var/lib/dovrix for
// root and $XDG_STATE_HOME/dovrix or ~/.local/state/dovrix for others.
fs::path StateFolder(const fs::path& given) {
  if (!given.empty()) return given;
  if (const char* s = std::getenv("STATE_DIRECTORY"); s && *s) {
    const std::string dirs = s;
    return fs::path(dirs.substr(0, dirs.find(':')));
  }
  if (::geteuid() == 0) return "/var/lib/dovrix";
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') return fs::path(x) / "dovrix";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local" / "state" / "dovrix";
}

namespace {

bool Fail(const std::string& what, const fs::path& p, std::string& why) {
  why = what + " " + p.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool SaveRecord(const fs::path& folder, const TKeeperRecord& r, std::string& why) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = RecordFile(folder);
  const fs::path temp = folder / "record.new";
  const std::string text = EncodeRecord(r);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("cannot write", temp, why);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("cannot write", temp, why);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    Fail("cannot write", temp, why);
    ::close(fd);
    return false;
  }
  ::close(fd);
  if (::rename(temp.c_str(), file.c_str()) != 0) return Fail("cannot replace", file, why);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Fail("cannot open", folder, why);
  const bool synced = ::fsync(dir) == 0;
  if (!synced) Fail("cannot write", folder, why);
  ::close(dir);
  return synced;
}
