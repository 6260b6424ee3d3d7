// The owner record of a port entry, held under an exclusive flock.
#include "PortClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "PortNames.h"

namespace fs = std::filesystem;

// Claims the entry COMn by holding an exclusive flock on its owner record; the open descriptor FFd
// is the claim, and a negative one means there is none. Take comes first and keeps the devices the
// earlier owner recorded. ClearStaleEntry uses them to tell a leftover link from an entry in use,
// and must run before LinkEntry, which cannot create a link over an existing entry. RemoveEntry
// belongs before Release, while the lock still keeps other claimants out.
bool TPortClaim::Take(const fs::path& portFolder, int n, std::string& why) {
  Release();
  FEntry = portFolder / ("COM" + std::to_string(n));
  FRecord = TPortMap::OwnerRecordOf(portFolder, n);
  // Port lookups hold the lock shared for a moment, so a refusal is tried again for a while
  // before it is taken for a running owner.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    // Opened without O_TRUNC, since the earlier owner's devices are still to be read from it.
    // O_CLOEXEC keeps a started program from inheriting the descriptor and, with it, the lock.
    const int fd = ::open(FRecord.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      why = "cannot make " + FRecord.string() + ": " + std::strerror(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // An owner that ended removed its record, perhaps after this open: the lock then holds a
      // file nobody else finds, and the claim starts over.
      struct stat held {
      }, named{};
      if (::fstat(fd, &held) == 0 && ::stat(FRecord.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        FFd = fd;
        // Read now, because Record overwrites the file.
        FEarlier = TPortMap::ReadOwnerRecord(fd).Devices;
        return true;
      }
      ::close(fd);
      continue;
    }
    // Saved at once: reading the record and closing the descriptor may both change errno.
    const int err = errno;
    const long pid = TPortMap::ReadOwnerRecord(fd).Pid;
    ::close(fd);
    if (err != EWOULDBLOCK) {
      why = "cannot lock " + FRecord.string() + ": " + std::strerror(err);
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) {
      why = "COM" + std::to_string(n) + " is held by a running program" +
            (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TPortClaim::EntryLeftBehind() const {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose device is gone still counts as a
  // link.
  if (!fs::is_symlink(fs::symlink_status(FEntry, ec))) return false;
  const std::string target = fs::read_symlink(FEntry, ec).string();
  return !ec && std::find(FEarlier.begin(), FEarlier.end(), target) != FEarlier.end();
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
  // Without a claim the record may be another process's, so it must not be unlinked.
  if (FFd < 0) return;
  ::unlink(FRecord.c_str());  // still under the lock, so no new owner has it yet
  ::close(FFd);
  FFd = -1;
  FEarlier.clear();
}

bool TPortClaim::ClearStaleEntry(const std::string& option, bool& replaced, std::string& why) const {
  replaced = false;
  std::error_code ec;
  auto own = fs::symlink_status(FEntry, ec);
  if (ec || !fs::exists(own)) return true;
  const bool leftBehind = EntryLeftBehind();
  // Two kinds of link go: one to a device the earlier owner recorded, even if that device exists
  // again, and one that leads nowhere. A link to an existing device that is not in the record
  // stays, and so does anything that is no link.
  if (leftBehind || (fs::is_symlink(own) && !fs::exists(fs::status(FEntry, ec)))) {
    fs::remove(FEntry, ec);
    if (ec) {
      why = "cannot remove the stale entry " + FEntry.string() + ": " + ec.message();
      return false;
    }
    // A dangling link the earlier record does not name is removed too, but not reported as
    // replaced.
    replaced = leftBehind;
    return true;
  }
  if (fs::is_symlink(own))
    why = FEntry.string() + " already leads to " + fs::read_symlink(FEntry, ec).string();
  else
    why = FEntry.string() + " already exists";
  why += "; remove it or choose another " + option;
  return false;
}

bool TPortClaim::LinkEntry(const std::string& device, std::string& why) {
  // The record goes first: if the program dies after making the link, the next claim finds the
  // device in the record and knows the link as left behind.
  if (!Record({device}, why)) return false;
  std::error_code ec;
  fs::create_symlink(device, FEntry, ec);
  if (ec) why = "cannot register " + FEntry.string() + ": " + ec.message();
  return !ec;
}

void TPortClaim::RemoveEntry(const std::string& device) const {
  std::error_code ec;
  // An entry that now leads elsewhere is kept; a missing one, or one that is no link, reads as an
  // empty path and does not match a device name.
  if (fs::read_symlink(FEntry, ec) == fs::path(device)) fs::remove(FEntry, ec);
}
