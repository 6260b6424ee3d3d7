// Port numbers on Linux: maps the COM numbers users know (COM1 … COM127) to serial devices.
// A number resolves first through the port folder (ports/COMn, usually a symbolic link that a
// user or the simulated board put there), then through the kernel's fixed device names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class TPortMap {
 public:
  // portFolder: the folder holding COMn entries (the config folder's ports/). devDir: where the
  // kernel's devices live; only tests point it elsewhere.
  explicit TPortMap(std::filesystem::path portFolder = {}, std::filesystem::path devDir = "/dev");

  // The device that COM number n stands for now, or nothing when it does not resolve.
  std::optional<std::string> DevicePath(int n) const;

  const std::filesystem::path& PortFolder() const { return FPortFolder; }

  // The port folder of a config folder: <configDir>/ports.
  static std::filesystem::path PortFolderOf(const std::filesystem::path& configDir);

  // $XDG_CONFIG_HOME/Dovrix, or ~/.config/Dovrix.
  static std::filesystem::path DefaultConfigDir();

  static constexpr int MaxPortNumber = 127;

 private:
  std::optional<std::string> KernelDevice(int n) const;

  std::filesystem::path FPortFolder;
  std::filesystem::path FDevDir;
};
