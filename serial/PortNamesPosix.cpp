// Port numbers on Linux: COM number → serial device, through the port folder or the kernel's
// device names.

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "PortNames.h"

namespace fs = std::filesystem;

namespace {

bool IsCharDevice(const fs::path& p) {
  std::error_code ec;
  return fs::is_character_file(fs::status(p, ec));  // follows links; a dangling one fails
}

// ttyS devices exist for every UART the kernel has room for; only those with hardware behind
// them count. Decided from sysfs, without opening the device (an open raises DTR and may wait
// for carrier): the serial core gives each port a "type", 0 (unknown) where no UART answered.
// Without that attribute, a port counts when a driver is bound to its device.
bool HasRealUart(const fs::path& sysEntry) {
  std::ifstream typeFile(sysEntry / "type");
  if (typeFile) {
    int type = 0;
    return (typeFile >> type) && type != 0;
  }
  std::error_code ec;
  return fs::exists(sysEntry / "device" / "driver", ec);
}

// The whole text of an open file, read from its start.
std::string ReadAll(int fd) {
  std::string text;
  char buf[512];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

}  // namespace

std::optional<std::string> TPortMap::DevicePath(int n) const {
  if (n < 1 || n > MaxPortNumber) return std::nullopt;
  if (!FPortFolder.empty()) {
    fs::path entry = FPortFolder / ("COM" + std::to_string(n));
    if (IsCharDevice(entry) && !LeftBehind(n, entry)) {
      std::error_code ec;
      fs::path target = fs::canonical(entry, ec);
      return ec ? entry.string() : target.string();
    }
  }
  return KernelDevice(n);
}

TPortListing TPortMap::List() const {
  TPortListing listing;
  for (int n = 1; n <= MaxPortNumber; ++n)
    if (auto device = DevicePath(n)) listing.Ports.push_back({n, std::move(*device)});
  return listing;
}

// Whether the entry is one its owner left behind: the owner record names the entry's target and
// nobody holds the record's lock. A shared lock taken here for a moment tells; the owner holds an
// exclusive one for as long as it runs.
bool TPortMap::LeftBehind(int n, const fs::path& entry) const {
  const int fd = ::open(OwnerRecordOf(FPortFolder, n).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool gone = false;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    const TOwnerRecord record = ReadOwnerRecord(fd);
    std::error_code ec;
    const std::string target = fs::read_symlink(entry, ec).string();
    gone = !ec &&
           std::find(record.Devices.begin(), record.Devices.end(), target) != record.Devices.end();
  }
  ::close(fd);  // lets go of the lock, if taken
  return gone;
}

// The fixed kernel numbering: ttyACM0… are COM1…, ttyUSB0… COM33…, ttyS0… COM65…
std::optional<std::string> TPortMap::KernelDevice(int n) const {
  struct Range {
    int first;
    const char* name;
    bool needsUart;
  };
  static constexpr Range ranges[] = {
      {1, "ttyACM", false}, {33, "ttyUSB", false}, {65, "ttyS", true}};
  for (const Range& r : ranges) {
    if (n < r.first || n >= r.first + 32) continue;
    const std::string name = r.name + std::to_string(n - r.first);
    fs::path dev = FDevDir / name;
    if (!IsCharDevice(dev) || (r.needsUart && !HasRealUart(FSysTtyDir / name))) return std::nullopt;
    return dev.string();
  }
  return std::nullopt;
}

TPortMap::TOwnerRecord TPortMap::ReadOwnerRecord(int fd) {
  return ParseOwnerRecord(ReadAll(fd));
}

fs::path TPortMap::DefaultConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "Dovrix";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return fs::path(home) / ".config" / "Dovrix";
}
