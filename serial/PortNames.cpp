// Port numbers on Linux: COM number → serial device.
#include "PortNames.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

bool IsCharDevice(const fs::path& p) {
  std::error_code ec;
  return fs::is_character_file(fs::status(p, ec));  // follows links; a dangling one fails
}

// ttyS devices exist for every possible UART; only those with hardware behind them count.
bool HasRealUart(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return real;
}

}  // namespace

TPortMap::TPortMap(fs::path portFolder, fs::path devDir)
    : FPortFolder(std::move(portFolder)), FDevDir(std::move(devDir)) {}

std::optional<std::string> TPortMap::DevicePath(int n) const {
  if (n < 1 || n > MaxPortNumber) return std::nullopt;
  if (!FPortFolder.empty()) {
    fs::path entry = FPortFolder / ("COM" + std::to_string(n));
    if (IsCharDevice(entry)) {
      std::error_code ec;
      fs::path target = fs::canonical(entry, ec);
      return ec ? entry.string() : target.string();
    }
  }
  return KernelDevice(n);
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
    fs::path dev = FDevDir / (r.name + std::to_string(n - r.first));
    if (!IsCharDevice(dev) || (r.needsUart && !HasRealUart(dev))) return std::nullopt;
    return dev.string();
  }
  return std::nullopt;
}

fs::path TPortMap::PortFolderOf(const fs::path& configDir) {
  return configDir / "ports";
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
