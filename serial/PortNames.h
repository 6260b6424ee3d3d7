// Port numbers: maps the COM numbers users know (COM1 … COM127) to serial devices. On Linux a
// number resolves first through the port folder (ports/COMn, usually a symbolic link that a user
// or the simulated board put there), then through the kernel's fixed device names. On Windows the
// system's own COM numbers are used as they stand (\\.\COMn) and the port folder has no part.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One port the list holds: its COM number and the device that number stands for now.
struct TPortEntry {
  int Number = 0;
  std::string Device;
  // "COM" + the number, as users know the port.
  std::string Name() const;
  bool operator==(const TPortEntry&) const = default;
};

// The ports present now, or why the system's list could not be read (Windows' device names).
struct TPortListing {
  std::vector<TPortEntry> Ports;
  std::optional<std::string> Failure;
};

class TPortMap {
 public:
  // portFolder: the folder holding COMn entries (the config folder's ports/). devDir: where the
  // kernel's devices live; sysTtyDir: the kernel's description of its terminals (which ttyS
  // devices have a UART behind them). Only tests point the last two elsewhere.
  explicit TPortMap(std::filesystem::path portFolder = {}, std::filesystem::path devDir = "/dev",
                    std::filesystem::path sysTtyDir = "/sys/class/tty");

  // The device that COM number n stands for now, or nothing when it does not resolve.
  std::optional<std::string> DevicePath(int n) const;

  // Every number 1 … MaxPortNumber that resolves now, ascending, each with its device.
  TPortListing List() const;

  // The port folder of a config folder: <configDir>/ports.
  static std::filesystem::path PortFolderOf(const std::filesystem::path& configDir);

  // $XDG_CONFIG_HOME/Dovrix, or ~/.config/Dovrix; on Windows %APPDATA%\Dovrix.
  static std::filesystem::path DefaultConfigDir();

  // A program that puts an entry COMn into the port folder for as long as it runs (the simulated
  // board) keeps an owner record beside it, <port folder>/.COMn.lock, and holds an exclusive
  // flock on it while it runs. The record's first line is the owner's process id, every further
  // line a device the entry leads to (the old and the new one while it is led elsewhere). An
  // entry whose record names its target while nobody holds the lock was left behind by an owner
  // that is gone; it counts as absent, since its device may by now be someone else's terminal.
  // Entries without a record (those users make) are not affected.
  static std::filesystem::path OwnerRecordOf(const std::filesystem::path& portFolder, int n);
  struct TOwnerRecord {
    long Pid = 0;
    std::vector<std::string> Devices;
  };
  static TOwnerRecord ParseOwnerRecord(const std::string& text);
  // The record in an open record file, read from its start.
  static TOwnerRecord ReadOwnerRecord(int fd);
  static std::string OwnerRecordText(const TOwnerRecord& record);

  static constexpr int MaxPortNumber = 127;

 private:
  std::optional<std::string> KernelDevice(int n) const;
  bool LeftBehind(int n, const std::filesystem::path& entry) const;

  std::filesystem::path FPortFolder;
  std::filesystem::path FDevDir;
  std::filesystem::path FSysTtyDir;
};
