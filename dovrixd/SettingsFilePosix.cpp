// The settings file on Linux: looked at before it is opened (a device or a FIFO is never opened,
// which could raise a modem line or wait for a writer), opened without blocking and looked at
// again through the descriptor, so that what is read is the regular file judged; its owners and
// modes up to the root for TrustProblem.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "SettingsFile.h"

namespace fs = std::filesystem;

namespace {

// What a file that is no regular file is, for the message.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

std::string UserName(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  char buf[1024];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found) return {};
  return found->pw_name;
}

TSettingsFile::TNode NodeOf(const std::string& path, const struct stat& st) {
  return {path, static_cast<uint32_t>(st.st_uid), UserName(st.st_uid),
          static_cast<uint32_t>(st.st_mode & 07777), S_ISDIR(st.st_mode)};
}

bool IsNullDevice(const struct stat& st) {
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         st.st_rdev == null.st_rdev;
}

// The file's own node and its folders', from the path the links lead to; false when that path is
// no longer the file that was opened.
bool Trail(const fs::path& file, const struct stat& opened, std::vector<TSettingsFile::TNode>& out,
           std::string& why) {
  char real[PATH_MAX];
  struct stat named {};
  if (!::realpath(file.c_str(), real) || ::stat(real, &named) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    why = "config file " + file.string() + " was replaced while it was read: try again";
    return false;
  }
  out.push_back(NodeOf(real, opened));
  for (fs::path folder = fs::path(real).parent_path();; folder = folder.parent_path()) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      why = "cannot look at " + folder.string() + ": " + std::strerror(errno);
      return false;
    }
    out.push_back(NodeOf(folder.string(), st));
    if (folder == folder.parent_path()) return true;
  }
}

}  // namespace

bool ReadSettingsFile(const fs::path& file, TSettingsFile& out, std::string& why) {
  const std::string name = file.string();
  auto failed = [&](const std::string& step) {
    why = step + " config file " + name + ": " + std::strerror(errno);
    return false;
  };
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return failed("cannot read");
  if (IsNullDevice(st)) {
    out = {};
    return true;
  }
  auto notRegular = [&](mode_t mode) {
    why = "config file " + name + " is " + KindOf(mode) + ", not a regular file";
    return false;
  };
  if (!S_ISREG(st.st_mode)) return notRegular(st.st_mode);
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed("cannot read");
  struct Closer {
    int Fd;
    ~Closer() { ::close(Fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return failed("cannot read");
  if (!S_ISREG(st.st_mode)) return notRegular(st.st_mode);
  auto tooBig = [&] {
    why = "config file " + name + " is larger than " + std::to_string(MaxSettingsBytes >> 20) +
          " MiB: no settings file";
    return false;
  };
  if (static_cast<size_t>(st.st_size) > MaxSettingsBytes) return tooBig();
  std::string bytes;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("cannot read");
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > MaxSettingsBytes) return tooBig();
  }
  TSettingsFile read;
  if (!SettingsText(std::move(bytes), name, read.Text, why) || !Trail(file, st, read.Trail, why))
    return false;
  out = std::move(read);
  return true;
}

std::optional<std::string> TrustProblem(const TSettingsFile& file, bool namesChecks) {
  const uid_t euid = ::geteuid();
  if (euid == 0)
    return UntrustedSettings(
        file, 0, namesChecks ? "dovrixd runs its checks as root" : "dovrixd runs as root");
  if (namesChecks) return UntrustedSettings(file, euid, "it names checks that dovrixd runs");
  return std::nullopt;
}
