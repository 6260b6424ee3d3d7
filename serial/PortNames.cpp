// Port numbers, the parts every system shares: where the port folder and the owner records live,
// and the owner record's text.
#include "PortNames.h"

#include <charconv>
#include <sstream>

namespace fs = std::filesystem;

std::string TPortEntry::Name() const {
  return "COM" + std::to_string(Number);
}

TPortMap::TPortMap(fs::path portFolder, fs::path devDir, fs::path sysTtyDir)
    : FPortFolder(std::move(portFolder)),
      FDevDir(std::move(devDir)),
      FSysTtyDir(std::move(sysTtyDir)) {}

fs::path TPortMap::PortFolderOf(const fs::path& configDir) {
  return configDir / "ports";
}

fs::path TPortMap::OwnerRecordOf(const fs::path& portFolder, int n) {
  return portFolder / (".COM" + std::to_string(n) + ".lock");
}

TPortMap::TOwnerRecord TPortMap::ParseOwnerRecord(const std::string& text) {
  TOwnerRecord record;
  std::istringstream in(text);
  std::string line;
  // An empty text or a first line that starts with no number leaves Pid at 0, and TPortClaim::Take
  // then names no process in its refusal.
  if (std::getline(in, line)) std::from_chars(line.data(), line.data() + line.size(), record.Pid);
  // Blank lines are skipped, so no empty device name gets into the list that link targets are
  // compared with.
  while (std::getline(in, line))
    if (!line.empty()) record.Devices.push_back(line);
  return record;
}

std::string TPortMap::OwnerRecordText(const TOwnerRecord& record) {
  std::string text = std::to_string(record.Pid) + "\n";
  for (const std::string& d : record.Devices) text += d + "\n";
  return text;
}
