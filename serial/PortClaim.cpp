// The owner record of a port entry, held under an exclusive flock. Every file of the port folder
// is reached through the folder's descriptor (the *at calls) and never through a link of its own.
#include "PortClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "PortNames.h"

namespace fs = std::filesystem;

namespace {

// Where the link `name` in the folder leads; nothing when it is no link.
std::optional<std::string> LinkTarget(int folder, const std::string& name) {
  char buf[4096];
  const ssize_t n = ::readlinkat(folder, name.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

bool TPortClaim::Take(const fs::path& portFolder, int n, std::string& why) {
  const int folder = ::open(portFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    why = "cannot open " + portFolder.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool taken = Take(folder, portFolder, n, why);
  ::close(folder);
  return taken;
}

bool TPortClaim::Take(int folder, const fs::path& portFolder, int n, std::string& why) {
  Release();
  FEntryName = "COM" + std::to_string(n);
  FEntry = portFolder / FEntryName;
  FRecord = TPortMap::OwnerRecordOf(portFolder, n);
  FRecordName = FRecord.filename().string();
  FFolder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (FFolder < 0) {
    why = "cannot keep " + portFolder.string() + " open: " + std::strerror(errno);
    return false;
  }
  // Port lookups hold the lock shared for a moment, so a refusal is tried again for a while
  // before it is taken for a running owner.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    const int fd =
        ::openat(FFolder, FRecordName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      why = "cannot make " + FRecord.string() + ": " + std::strerror(errno);
      Release();
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // An owner that ended removed its record, perhaps after this open: the lock then holds a
      // file nobody else finds, and the claim starts over.
      struct stat held {
      }, named{};
      if (::fstat(fd, &held) == 0 &&
          ::fstatat(FFolder, FRecordName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        // Readable by every program that looks the number up, whatever the umask.
        if (held.st_uid == ::geteuid()) ::fchmod(fd, 0644);
        FFd = fd;
        FEarlier = TPortMap::ReadOwnerRecord(fd).Devices;
        return true;
      }
      ::close(fd);
      continue;
    }
    const int err = errno;
    const long pid = TPortMap::ReadOwnerRecord(fd).Pid;
    ::close(fd);
    if (err != EWOULDBLOCK) {
      why = "cannot lock " + FRecord.string() + ": " + std::strerror(err);
      Release();
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) {
      why = "COM" + std::to_string(n) + " is held by a running program" +
            (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string());
      Release();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TPortClaim::EntryLeftBehind() const {
  if (FFolder < 0) return false;
  const auto target = LinkTarget(FFolder, FEntryName);
  return target && std::find(FEarlier.begin(), FEarlier.end(), *target) != FEarlier.end();
}

bool TPortClaim::Record(const std::vector<std::string>& devices, std::string& why) {
  if (FFd < 0) {
    why = "no claim on " + FEntry.string();
    return false;
  }
  const std::string text = TPortMap::OwnerRecordText({static_cast<long>(::getpid()), devices});
  // Truncating first drops the tail of a longer old record; pwrite at offset 0 does not depend on
  // where an earlier read left the file position.
  if (::ftruncate(FFd, 0) != 0 ||
      ::pwrite(FFd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    why = "cannot write " + FRecord.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void TPortClaim::Release() {
  if (FFd >= 0) {
    // Still under the lock, so no new owner has it yet.
    ::unlinkat(FFolder, FRecordName.c_str(), 0);
    ::close(FFd);
    FFd = -1;
  }
  if (FFolder >= 0) ::close(FFolder);
  FFolder = -1;
  FEarlier.clear();
}

bool TPortClaim::ClearStaleEntry(const std::string& option, bool& replaced,
                                 std::string& why) const {
  replaced = false;
  if (FFolder < 0) {
    why = "no claim on " + FEntry.string();
    return false;
  }
  struct stat own {};
  if (::fstatat(FFolder, FEntryName.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return true;
  const bool link = S_ISLNK(own.st_mode);
  struct stat led {};
  const bool dangling = link && ::fstatat(FFolder, FEntryName.c_str(), &led, 0) != 0;
  const bool leftBehind = EntryLeftBehind();
  if (leftBehind || dangling) {
    if (::unlinkat(FFolder, FEntryName.c_str(), 0) != 0) {
      why = "cannot remove the stale entry " + FEntry.string() + ": " + std::strerror(errno);
      return false;
    }
    replaced = leftBehind;
    return true;
  }
  if (link)
    why = FEntry.string() + " already leads to " + LinkTarget(FFolder, FEntryName).value_or("?");
  else
    why = FEntry.string() + " already exists";
  why += "; remove it or choose another " + option;
  return false;
}

bool TPortClaim::LinkEntry(const std::string& device, std::string& why) {
  if (!Record({device}, why)) return false;
  if (::symlinkat(device.c_str(), FFolder, FEntryName.c_str()) != 0) {
    why = "cannot register " + FEntry.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void TPortClaim::RemoveEntry(const std::string& device) const {
  if (FFolder >= 0 && LinkTarget(FFolder, FEntryName) == device)
    ::unlinkat(FFolder, FEntryName.c_str(), 0);
}
